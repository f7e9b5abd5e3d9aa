// A whole conversion: load a scan file, then list a run of it. Where the
// listing is staged beside its target (nothing of it is seen before it is
// put in place), its scans are formatted and written as they arrive, while
// later records are still being read; what is seen, in which order, and
// every byte are those of a load followed by a listing.
#pragma once

#include <cstdint>

#include "output/output_file.h"
#include "platform/file_system.h"
#include "scan/scan_selection.h"
#include "scan/scan_store.h"

namespace scanlist {

enum class conversion_result {
    load_failed,  // the input could not be loaded: why in `load`
    list_failed,  // the listing could not be opened, written or put in place: `output`
    listed,       // the listing is in place
};

struct conversion_outcome {
    conversion_result result = conversion_result::load_failed;
    scan_file_facts load;   // what the load found, its failure's reason included
    output_outcome output;  // list_failed: the failed step and its error number
};

// Told once the input is loaded and the run chosen, before any byte of the
// listing can be seen: a front end says so (and that the run was limited)
// at the moment a load followed by a listing would.
struct conversion_observer {
    void* context;
    void (*loaded)(void* context, const scan_store& store, const run_choice& choice);
};

// Loads `infile`, chooses the run stno..edno (-1: the first and the last
// scan) and writes the point (`points`) or range listing of it to
// `outfile`. A file that shrinks while it is read fails the load, and a
// staged listing is dropped with nothing left of it; where the overlapped
// listing could not be made (no thread, no memory), it is made again from
// the loaded store. Reports nothing.
conversion_outcome load_and_list(const char* infile, const char* outfile, bool points,
                                 int32_t stno, int32_t edno, const file_system& fs,
                                 const conversion_observer& observer);

}  // namespace scanlist
