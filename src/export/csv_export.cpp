// CSV: a header row, then one row per beam, scan by scan, LF line ends:
//   scan,beam,angle_deg,range,x,y
//   0,0,0,166,1.660,0.000
//   0,1,0.5,0,,
// range is the raw value (the file's units: raw / unit is metres); x and y
// are metres and follow the point listing's number rules (three decimals
// through its fast path, or --decimals D through the exact one), so they
// read as in `scanlist -pt`; angle_deg is the shortest decimal of
// beam_angle_degrees, in the request's frame. A no-return beam keeps its
// range and has x and y empty (pandas reads NaN), or with --no-return zero
// the listing's zeros: its own point for a raw 0, 0.000 for one of at
// least --max-range. With --range-m a last column range_m holds raw / unit
// as the shortest decimal of that double, empty where x and y are.
#include <cstring>
#include <string_view>

#include "export/export_format.h"
#include "export/export_support.h"
#include "listing/fast_format.h"
#include "listing/number_format.h"
#include "scan/beam_table.h"

namespace scanlist {

namespace {

using namespace export_detail;

constexpr char header_row[] = "scan,beam,angle_deg,range,x,y\n";
constexpr char header_row_m[] = "scan,beam,angle_deg,range,x,y,range_m\n";

std::string_view header_of(const export_request& request) {
    return request.range_m ? std::string_view(header_row_m, sizeof header_row_m - 1)
                           : std::string_view(header_row, sizeof header_row - 1);
}

// "i,angle," for every beam, side by side, and where each starts.
constexpr size_t max_beam_text = 8 + max_fixed_length;

const range_item_table& range_items() {
    static const range_item_table items;
    return items;
}

class csv_writer {
public:
    csv_writer(const scan_store& store, const export_request& request, char* beam_text)
        : store_(store), request_(request), beam_text_(beam_text) {
        build_beam_table(beams_, store, request.frame);
        size_t at = 0;
        for (int i = 0; i < store.point_count; ++i) {
            beam_start_[i] = static_cast<uint32_t>(at);
            at += format_int(i, beam_text_ + at);
            beam_text_[at++] = ',';
            at += format_shortest(beam_angle_degrees(store, i, request.frame), beam_text_ + at);
            beam_text_[at++] = ',';
        }
        beam_start_[store.point_count] = static_cast<uint32_t>(at);
    }

    // Bytes of the beam texts of `store`, for the caller's block.
    static size_t beam_text_size(const scan_store& store) {
        return static_cast<size_t>(store.point_count) * max_beam_text;
    }

    template <class Sink>
    void operator()(Sink& out, int32_t s) const {
        // Locals only in the loops: a store through char* may alias
        // anything reached through a pointer (see the point listing).
        const int n = store_.point_count;
        const unsigned char* values = store_.scan_values(s);
        const double unit = store_.unit;
        const int decimals = request_.decimals;
        const bool skip = request_.skip_zero;
        const no_return_rule no_return = request_.no_return;
        const bool as_nan = request_.no_return_as == no_return_point::nan;
        const bool range_m = request_.range_m;
        const char* const beam_text = beam_text_;
        const uint32_t* const beam_start = beam_start_;
        const range_item_table& ranges = range_items();

        double xy[2 * max_points_per_scan];
        uint32_t keys[2 * max_points_per_scan];
        points_of_scan(beams_, values, n, unit, xy);
        if (!as_nan && no_return.max_range() > 0) {
            // The listing's zero for the beams at or past the limit; a raw
            // 0 already has it.
            for (int i = 0; i < n; ++i)
                if (const int16_t v = value_at(values, i); v != 0 && no_return(v))
                    xy[2 * i] = xy[2 * i + 1] = 0;
        }
        if (decimals == 0) classify_fixed3(xy, keys, 2 * static_cast<size_t>(n));

        char prefix[16] = {};
        size_t prefix_size = format_int(s, prefix);
        prefix[prefix_size++] = ',';

        // range_m: a comma and at most 330 bytes of a shortest decimal.
        constexpr size_t row_max = 16 + max_beam_text + 8 + 2 * max_fixed_length + 4 + 332;
        constexpr size_t room = output_file::max_reserve;
        char* at = out.reserve(room);
        char* limit = at + room - row_max;
        for (int i = 0; i < n; ++i) {
            const int16_t v = value_at(values, i);
            const bool none = no_return(v);
            if (skip && none) continue;
            if (at > limit) {
                out.commit(at);
                at = out.reserve(room);
                limit = at + room - row_max;
            }
            std::memcpy(at, prefix, 16);  // the bytes past prefix_size are overwritten
            at += prefix_size;
            const size_t beam_size = beam_start[i + 1] - beam_start[i];
            std::memcpy(at, beam_text + beam_start[i], beam_size);
            at += beam_size;
            at = ranges.put(v, at);
            if (none && as_nan) {
                *at++ = ',';
                if (range_m) *at++ = ',';
                *at++ = '\n';
                continue;
            }
            if (decimals == 0) {
                at = put_keyed_fixed3(xy[2 * i], keys[2 * i], at);
                *at++ = ',';
                at = put_keyed_fixed3(xy[2 * i + 1], keys[2 * i + 1], at);
            } else {
                at += format_fixed(xy[2 * i], decimals, at);
                *at++ = ',';
                at += format_fixed(xy[2 * i + 1], decimals, at);
            }
            if (range_m) {
                *at++ = ',';
                at += format_shortest(none ? 0.0 : v / unit, at);
            }
            *at++ = '\n';
        }
        out.commit(at);
    }

private:
    const scan_store& store_;
    const export_request& request_;
    char* beam_text_;
    uint32_t beam_start_[max_points_per_scan + 1];
    beam_table beams_;
};

}  // namespace

uint64_t csv_size(const scan_store& store, clipped_run scans, const export_request& request,
                  const file_system& fs) {
    // Measured on a sample of the scans, formatted for real.
    const uint64_t header_size = header_of(request).size();
    scoped_block text(fs, csv_writer::beam_text_size(store));
    if (!text) return header_size;
    const csv_writer writer(store, request, text.as<char>());
    return header_size + estimate_run_size(scans, writer);
}

bool write_csv(output_file& out, const scan_store& store, clipped_run scans,
               const export_request& request) {
    scoped_block text(out.fs(), csv_writer::beam_text_size(store));
    if (!text) return false;
    const csv_writer writer(store, request, text.as<char>());
    const std::string_view header = header_of(request);
    out.put(header.data(), header.size());
    const size_t bytes_per_scan = 32 * static_cast<size_t>(store.point_count) + 16;
    write_scan_blocks(out, scans, bytes_per_scan, writer);
    return true;
}

}  // namespace scanlist
