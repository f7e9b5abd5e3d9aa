// The two listing forms of a loaded scan store.
//
// Both start with the header block and then, for each scan s of the run,
// "Scan #s" and one line of items, each item followed by a comma:
//   rng: the raw range value of each beam        230,229,231,
//   pt:  the beam's point (x,y) = r * (cos, sin)  (2.300,0.000),(2.290,0.020),
// Every line ends in CR LF, the last one included.
#pragma once

#include <cstdint>

#include "listing/number_format.h"
#include "output/output_file.h"
#include "platform/file_system.h"
#include "scan/scan_arrival.h"
#include "scan/scan_selection.h"
#include "scan/scan_store.h"

namespace scanlist {

// The three header lines: the range and the unit truncated toward zero,
// the resolution with two decimals. format_listing_header puts them at
// `out` (max_listing_header_length bytes) and returns their length.
constexpr size_t max_listing_header_length =
    16 + max_integer_length + 2 + 21 + max_fixed_length + 2 + 7 + max_integer_length + 2;
size_t format_listing_header(const scan_store& store, char* out);
void write_listing_header(output_file& out, const scan_store& store);

// Write the listing of scans first..last (inclusive; none when first > last)
// to `path`, created or replaced whole (see output_file). Scan numbers
// outside the store are never read: the run is clipped to
// 0 .. scan_count - 1. Return 1 when every byte was written and the file
// closed and put in place; 0, the target left as it was, with the failed
// step (open, write or close) and its error number in `outcome` when given.
// Reports nothing.
int write_range_listing(const scan_store& store, const char* path, int32_t first, int32_t last,
                        const file_system& fs, output_outcome* outcome = nullptr);
int write_point_listing(const scan_store& store, const char* path, int32_t first, int32_t last,
                        const file_system& fs, output_outcome* outcome = nullptr);

// The size of buffer the output of a listing of `run` asks for, as
// write_range_listing and write_point_listing size theirs.
size_t range_listing_size(const scan_store& store, scan_run run);
size_t point_listing_size(const scan_store& store, scan_run run);

// The same listing into an output the caller opened and will finish,
// reporting nothing: for a listing made while its store is still loading,
// each scan formatted once `arrival` says it is there. False when the
// arrival was abandoned first; a failed write shows in out.failed().
bool fill_range_listing(output_file& out, const scan_store& store, scan_run run,
                        scan_arrival* arrival);
bool fill_point_listing(output_file& out, const scan_store& store, scan_run run,
                        scan_arrival* arrival);

// About the size of the listing of `scans`, for a progress meter: the
// header exactly, and the listing's own text of up to 64 scans spread over
// the run, scaled to the whole run.
uint64_t estimate_range_listing_size(const scan_store& store, clipped_run scans);
uint64_t estimate_point_listing_size(const scan_store& store, clipped_run scans);

// The same from the header and the scan count alone, no scan read, for a
// store still loading: the header exactly and each scan at the typical
// size its blocks are cut by.
uint64_t typical_range_listing_size(const scan_store& store, clipped_run scans);
uint64_t typical_point_listing_size(const scan_store& store, clipped_run scans);

}  // namespace scanlist
