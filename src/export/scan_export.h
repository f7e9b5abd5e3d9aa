// Writing a scan file: the 12-byte header, record 0, then a record per
// scan (its 4-byte prefix, then its values), all little-endian, the very
// layout the loader reads (scan/scan_store.h). Record 0 is no scan to any
// reader, yet a file without it would lose its first scan.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "output/output_file.h"
#include "scan/scan_store.h"

namespace scanlist {

// A recording as arrays: its header, record 0 (cut or padded with zeros
// to a record), its scans' point_count values, scan after scan, and each
// scan's prefix (none: 1, 2, 3, ..., the sensor logger's counter after
// record 0's 0).
struct recording_arrays {
    scan_header header{};
    int point_count = 0;
    std::span<const unsigned char> first_record;
    std::span<const uint32_t> prefixes;
    std::span<const int16_t> ranges;
};

// The bytes of a scan file of `scans` records after record 0.
uint64_t scan_file_size(size_t record_size, uint64_t scans);

// Writes the whole file of `recording` into `out` (the caller finishes it).
void write_recording(output_file& out, const recording_arrays& recording);

}  // namespace scanlist
