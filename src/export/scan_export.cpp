/*
 * Writes scan files from two sources: arrays in memory, encoded value by value, and a loaded
 * store, whose record bytes are copied in one block. Both paths put the header first, then a
 * record 0 of exactly one record's size, then the scans, so the length matches scan_file_size.
 */
#include "export/scan_export.h"

#include <algorithm>
#include <cstring>

#include "export/export_format.h"
#include "scan/little_endian.h"

namespace scanlist {

namespace {

void put_header(output_file& out, const scan_header& header) {
    char* at = out.reserve(scan_header_size);
    at = put_le(at, header.angular_range);
    at = put_le(at, header.angular_resolution);
    out.commit(put_le(at, header.unit));
}

// Record 0: `given` cut or padded with zeros to record_size bytes.
void put_first_record(output_file& out, std::span<const unsigned char> given, size_t record_size) {
    char* at = out.reserve(record_size);
    const size_t kept = std::min(given.size(), record_size);
    // An empty span may hold a null pointer, which memcpy must not be given even for zero bytes.
    if (kept > 0) std::memcpy(at, given.data(), kept);
    std::memset(at + kept, 0, record_size - kept);
    out.commit(at + record_size);
}

}  // namespace

// The extra record is record 0: with 10-byte records and 5 scans, 12 + 10 * 6 = 72 bytes.
uint64_t scan_file_size(size_t record_size, uint64_t scans) {
    return scan_header_size + record_size * (scans + 1);
}

// point_count must be above zero, as it divides the number of values. Prefixes, when given, need
// one entry per scan.
void write_recording(output_file& out, const recording_arrays& recording) {
    const auto beams = static_cast<size_t>(recording.point_count);
    const size_t record_size = record_prefix_size + 2 * beams;
    put_header(out, recording.header);
    put_first_record(out, recording.first_record, record_size);
    const size_t scans = recording.ranges.size() / beams;
    const bool counted = recording.prefixes.empty();
    for (size_t k = 0; k < scans; ++k) {
        const uint32_t prefix = counted ? static_cast<uint32_t>(k + 1) : recording.prefixes[k];
        char* at = put_le(out.reserve(record_size), prefix);
        const int16_t* values = recording.ranges.data() + k * beams;
        for (size_t i = 0; i < beams; ++i) at = put_le(at, values[i]);
        out.commit(at);
    }
}

uint64_t scan_size(const scan_store& store, clipped_run scans, const export_request&, const file_system&) {
    return scan_file_size(store.record_size, static_cast<uint64_t>(scans.count()));
}

bool write_scan(output_file& out, const scan_store& store, clipped_run scans, const export_request&) {
    put_header(out, {store.angular_range, store.angular_resolution, store.unit});
    const size_t r = store.record_size;
    // A clip that starts later takes the scan just before it as record 0: from = 3 uses slot 2.
    // Only a clip from the start uses the stored first record.
    const auto* before = scans.from == 0 ? nullptr : store.slots + static_cast<size_t>(scans.from - 1) * r;
    if (before != nullptr) out.put(reinterpret_cast<const char*>(before), r);
    else put_first_record(out, {store.first_record, store.first_record_size}, r);
    // The slots are the file's records one after another: a padded last
    // scan is written whole, its missing values the zeros it loaded as.
    if (scans.count() > 0)
        out.put_block(reinterpret_cast<const char*>(store.slots) + static_cast<size_t>(scans.from) * r,
                      static_cast<size_t>(scans.count()) * r);
    return true;
}

}  // namespace scanlist
