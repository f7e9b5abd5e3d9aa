// A whole conversion: load a scan file, then list a run of it. Where the
// listing is staged beside its target (nothing of it is seen before it is
// put in place), its scans are formatted and written as they arrive, while
// later records are still being read; the messages, their order and every
// byte are those of a load followed by a listing.
#pragma once

#include <cstdint>

#include "platform/file_system.h"

namespace scanlist {

enum class conversion_result {
    load_failed,  // "Invalid input data file : <infile>.\n" was reported
    list_failed,  // "Open data file failure : <outfile>" or "Write data file failure : <outfile>"
    listed,       // the listing is in place
};

// Loads `infile` ("Load LMS data succeeded.\n"), chooses the run stno..edno
// (-1: the first and the last scan; the clip message when it reaches
// outside the store) and writes the point (`points`) or range listing of
// it to `outfile`. A file that shrinks while it is read fails the load,
// and a staged listing is dropped with nothing left of it; where the
// overlapped listing could not be made (no thread, no memory), it is made
// again from the loaded store.
conversion_result load_and_list(const char* infile, const char* outfile, bool points,
                                int32_t stno, int32_t edno, const file_system& fs);

}  // namespace scanlist
