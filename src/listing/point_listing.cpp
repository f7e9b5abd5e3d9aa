#include <type_traits>

#include "listing/fast_format.h"
#include "listing/listing_writer.h"
#include "scan/beam_table.h"

namespace scanlist {

namespace {

// The typical size of a scan's text: it cuts the run into blocks and
// sizes the output's buffer.
size_t point_bytes_per_scan(const scan_store& store) {
    return 16 * static_cast<size_t>(store.point_count) + 16;
}

// Hands the point listing's body, and the typical size of a scan's text,
// to `use`: the one body serves a whole file and an overlapped listing.
template <class Use>
auto with_point_body(const scan_store& store, const Use& use) {
    beam_table table;
    build_beam_table(table, store);
    const int count = store.point_count;
    const double unit = store.unit;
    return use(point_bytes_per_scan(store), [&](auto& out, int32_t s) {
        // Locals only in the loops: a store through char* may alias anything
        // reached through a pointer, which would force reloads per point.
        const unsigned char* values = store.scan_values(s);
        const beam_table& beams = table;
        const int beam_count = count;
        const double divisor = unit;
        const size_t number_count = 2 * static_cast<size_t>(beam_count);
        double coordinates[2 * max_points_per_scan];
        uint32_t keys[2 * max_points_per_scan];
        points_of_scan(beams, values, beam_count, divisor, coordinates);
        const bool all_keyed = classify_fixed3(coordinates, keys, number_count);

        constexpr size_t item_size = 2 * max_fixed3_length + 4;
        constexpr size_t max_reserve = output_file::max_reserve;
        char* at = out.reserve(max_reserve);
        char* limit = at + max_reserve - item_size;
        // One loop for scans whose numbers all have keys, without a check
        // per number, and one for the rest.
        const auto list = [&](auto keyed_only) {
            for (size_t j = 0; j < number_count; j += 2) {
                if (at > limit) {
                    out.commit(at);
                    at = out.reserve(max_reserve);
                    limit = at + max_reserve - item_size;
                }
                *at++ = '(';
                if constexpr (keyed_only) {
                    at = put_keyed_fixed3(keys[j], at);
                    *at++ = ',';
                    at = put_keyed_fixed3(keys[j + 1], at);
                } else {
                    at = put_keyed_fixed3(coordinates[j], keys[j], at);
                    *at++ = ',';
                    at = put_keyed_fixed3(coordinates[j + 1], keys[j + 1], at);
                }
                *at++ = ')';
                *at++ = ',';
            }
        };
        if (all_keyed) {
            list(std::true_type{});
        } else {
            list(std::false_type{});
        }
        out.commit(at);
    });
}

}  // namespace

int write_point_listing(const scan_store& store, const char* path, int32_t first, int32_t last,
                        const file_system& fs, output_outcome* outcome) {
    return with_point_body(store, [&](size_t bytes_per_scan, const auto& body) {
        return write_listing_file(store, path, scan_run{first, last}, fs, bytes_per_scan, body,
                                  outcome);
    });
}

// Without the body: the beam table it builds is not needed for the size.
size_t point_listing_size(const scan_store& store, scan_run run) {
    return listing_buffer_size(store, run, point_bytes_per_scan(store));
}

bool fill_point_listing(output_file& out, const scan_store& store, scan_run run,
                        scan_arrival* arrival) {
    return with_point_body(store, [&](size_t bytes_per_scan, const auto& body) {
        return fill_listing(out, store, run, bytes_per_scan, body, arrival);
    });
}

uint64_t estimate_point_listing_size(const scan_store& store, clipped_run scans) {
    return with_point_body(store, [&](size_t, const auto& body) {
        return estimate_listing_size(store, scans, body);
    });
}

uint64_t typical_point_listing_size(const scan_store& store, clipped_run scans) {
    return typical_listing_size(store, scans, point_bytes_per_scan(store));
}

}  // namespace scanlist
