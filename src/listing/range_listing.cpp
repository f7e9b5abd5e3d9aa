#include "listing/fast_format.h"
#include "listing/listing_writer.h"
#include "scan/little_endian.h"

namespace scanlist {

namespace {

// The typical size of a scan's text: it cuts the run into blocks and
// sizes the output's buffer.
size_t range_bytes_per_scan(const scan_store& store) {
    return 5 * static_cast<size_t>(store.point_count) + 16;
}

// Hands the range listing's body, and the typical size of a scan's text,
// to `use`: the one body serves a whole file and an overlapped listing.
template <class Use>
auto with_range_body(const scan_store& store, const Use& use) {
    static const range_item_table items;
    const int count = store.point_count;
    return use(range_bytes_per_scan(store), [&](auto& out, int32_t s) {
        // Each item takes at most 8 bytes as written, for at most 1440 beams.
        // Locals only in the loop: see the point listing.
        const int beam_count = count;
        const unsigned char* values = store.scan_values(s);
        char* at = out.reserve(8 * static_cast<size_t>(beam_count));
        for (int i = 0; i < beam_count; ++i)
            at = items.put(value_at(values, i), at);
        out.commit(at);
    });
}

}  // namespace

int write_range_listing(const scan_store& store, const char* path, int32_t first, int32_t last,
                        const file_system& fs, output_outcome* outcome) {
    return with_range_body(store, [&](size_t bytes_per_scan, const auto& body) {
        return write_listing_file(store, path, scan_run{first, last}, fs, bytes_per_scan, body,
                                  outcome);
    });
}

size_t range_listing_size(const scan_store& store, scan_run run) {
    return listing_buffer_size(store, run, range_bytes_per_scan(store));
}

bool fill_range_listing(output_file& out, const scan_store& store, scan_run run,
                        scan_arrival* arrival) {
    return with_range_body(store, [&](size_t bytes_per_scan, const auto& body) {
        return fill_listing(out, store, run, bytes_per_scan, body, arrival);
    });
}

uint64_t estimate_range_listing_size(const scan_store& store, clipped_run scans) {
    return with_range_body(store, [&](size_t, const auto& body) {
        return estimate_listing_size(store, scans, body);
    });
}

uint64_t typical_range_listing_size(const scan_store& store, clipped_run scans) {
    return typical_listing_size(store, scans, range_bytes_per_scan(store));
}

}  // namespace scanlist
