// What one conversion writes of a loaded run: the output's sizes and its
// bytes, and whether it can be written while the input still loads.
// scantool's list and export and the library's write_listing and
// write_export take their writers from here, so a listing or an export is
// made one way whoever asks for it; each caller opens the output and
// words what failed.
#pragma once

#include <cstdint>
#include <functional>

#include "export/export_check.h"
#include "output/output_file.h"
#include "scan/scan_arrival.h"
#include "scan/scan_selection.h"
#include "scan/scan_store.h"

namespace scanlist {

struct conversion_writer {
    // Before the output is opened: the buffer's size and the progress
    // line's, the output made ready (a picture drawn); false when memory
    // ran out. `arriving`: the load has only begun (may_write_arriving),
    // `store` has no scan yet, and nothing here may read one.
    std::function<bool(const scan_store& store, clipped_run run, bool arriving, uint64_t* buffer,
                       uint64_t* expected)>
        prepare;
    // Writes the whole output, scan s once `arrival` has it (nullptr: the
    // store is loaded); false when memory ran out (a failed write shows
    // in out.failed()).
    std::function<bool(output_file& out, const scan_store& store, clipped_run run, scan_arrival* arrival)>
        write;
    // Whether the output may be written while the input loads, told at the
    // load's start (`early`: header, geometry and slots; `expected` scans
    // promised); empty: it is written after the load.
    std::function<bool(const scan_store& early, int32_t expected)> may_write_arriving;
};

// The writer of an export job that check_export passed: the format's
// size and writer; it writes while loading where the format can and the
// run it will have passes. It points into `job`, which must outlive it.
conversion_writer export_writer(const export_job& job, const file_system& fs);

// The writer of a listing, the range values or the points (scanlist's
// bytes); `estimate`: the progress line's size is worked out too. It
// writes while loading wherever the run it will have can be listed.
conversion_writer listing_writer(bool points, bool estimate);

// Writes `run` of `store` by `writer` into `file` (opened; owned from
// here) through a buffer of `buffer` bytes, closes it and puts it in
// place. True when all of it is; false otherwise, nothing then left of
// it, with `no_memory` set when memory ran out and the failed step in
// `failure` when a write or the close failed.
bool write_converted(const file_system& fs, file_handle* file, uint64_t buffer,
                     const conversion_writer& writer, const scan_store& store, clipped_run run,
                     bool* no_memory, output_outcome* failure);

}  // namespace scanlist
