#include "listing/fast_format.h"
#include "listing/listing.h"
#include "listing/scan_run.h"

namespace scanlist {

namespace {

void put_header_line(listing_output& out, const char* label, size_t label_size,
                     const char* value, size_t value_size) {
    out.put(label, label_size);
    out.put(value, value_size);
    out.put_line_end();
}

}  // namespace

void write_listing_header(listing_output& out, const scan_store& store) {
    char number[max_fixed_length];
    put_header_line(out, "Angular Range : ", 16, number,
                    format_truncated(store.angular_range, number));
    put_header_line(out, "Angular Resolution : ", 21, number,
                    format_fixed(store.angular_resolution, 2, number));
    put_header_line(out, "Unit : ", 7, number, format_truncated(store.unit, number));
}

int write_range_listing(const scan_store& store, const char* path, int32_t first, int32_t last,
                        const file_system& fs) {
    static const range_item_table items;
    const int count = store.point_count;
    const size_t bytes_per_scan = 5 * static_cast<size_t>(count) + 16;
    return write_scan_run(store, path, first, last, fs, bytes_per_scan, [&](auto& out, int32_t s) {
        // Each item takes at most 8 bytes as written, for at most 1440 beams.
        // Locals only in the loop: see the point listing.
        const int beam_count = count;
        const unsigned char* values = store.scan_values(s);
        char* at = out.reserve(8 * static_cast<size_t>(beam_count));
        for (int i = 0; i < beam_count; ++i)
            at = items.put(static_cast<int16_t>(values[2 * i] | values[2 * i + 1] << 8), at);
        out.commit(at);
    });
}

}  // namespace scanlist
