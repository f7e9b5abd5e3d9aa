// NPY, format version 1.0: the magic "\x93NUMPY", the version 1 0, the
// header's length (uint16, little-endian), then the header: a Python dict
// literal padded with spaces and ended by LF so the data starts at a
// multiple of 64 bytes.
//   ranges:    {'descr': '<i2', 'fortran_order': False, 'shape': (S, N), }
//              the raw values (the file's units: raw / unit is metres),
//              scan by scan, as the file stores them; with --max-range R
//              the values of at least R are written 0, the file's own no
//              return
//   --points:  {'descr': '<f8', 'fortran_order': False, 'shape': (S, N, 2), }
//              x, y of each beam in metres: point_of's doubles, as
//              `scanlist -pt` has them (in the request's frame); a no-return
//              beam is NaN, NaN, or with --no-return zero the listing's
//              zeros (its own point for a raw 0, 0 for one past the limit)
// S is the number of scans of the run, N point_count.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "export/export_format.h"
#include "export/export_support.h"
#include "scan/beam_table.h"

namespace scanlist {

namespace {

using namespace export_detail;

constexpr size_t max_header = 128;

// The whole preamble (magic to LF); returns its length, a multiple of 64.
size_t npy_preamble(char* out, const scan_store& store, clipped_run scans, bool points) {
    char dict[96];
    const int dict_size = std::snprintf(
        dict, sizeof dict, "{'descr': '%s', 'fortran_order': False, 'shape': (%lld, %d%s), }",
        points ? "<f8" : "<i2", static_cast<long long>(scans.count()), store.point_count,
        points ? ", 2" : "");
    const size_t unpadded = 10 + static_cast<size_t>(dict_size) + 1;
    const size_t total = (unpadded + 63) / 64 * 64;
    const size_t header_length = total - 10;
    std::memcpy(out, "\x93NUMPY\x01\x00", 8);
    put_le(out + 8, static_cast<uint16_t>(header_length));  // version 1.0: a uint16 length
    std::memcpy(out + 10, dict, static_cast<size_t>(dict_size));
    std::memset(out + 10 + dict_size, ' ', total - unpadded);
    out[total - 1] = '\n';
    return total;
}

uint64_t bytes_per_beam(bool points) { return points ? 16 : 2; }

struct point_body {
    const scan_store& store;
    const beam_table& beams;
    const export_request& request;

    template <class Sink>
    void operator()(Sink& out, int32_t s) const {
        const int n = store.point_count;
        const unsigned char* values = store.scan_values(s);
        const double unit = store.unit;
        const beam_table& table = beams;
        const no_return_rule no_return = request.no_return;
        const no_return_point as = request.no_return_as;
        constexpr int beams_per_piece = output_file::max_reserve / 16;
        for (int first = 0; first < n; first += beams_per_piece) {
            const int end = first + beams_per_piece < n ? first + beams_per_piece : n;
            char* at = out.reserve(16 * static_cast<size_t>(end - first));
            for (int i = first; i < end; ++i) {
                const int16_t v = value_at(values, i);
                const beam_point p = exported_point(point_of(table, i, v, unit), v, no_return, as);
                at = put_le(at, p.x);
                at = put_le(at, p.y);
            }
            out.commit(at);
        }
    }
};

// The raw values with every no return written 0.
struct range_body {
    const scan_store& store;
    no_return_rule no_return;

    template <class Sink>
    void operator()(Sink& out, int32_t s) const {
        const int n = store.point_count;
        const unsigned char* values = store.scan_values(s);
        const no_return_rule rule = no_return;
        constexpr int beams_per_piece = output_file::max_reserve / 2;
        for (int first = 0; first < n; first += beams_per_piece) {
            const int end = first + beams_per_piece < n ? first + beams_per_piece : n;
            char* at = out.reserve(2 * static_cast<size_t>(end - first));
            for (int i = first; i < end; ++i) {
                const int16_t v = value_at(values, i);
                at = put_le(at, rule(v) ? int16_t{0} : v);
            }
            out.commit(at);
        }
    }
};

}  // namespace

uint64_t npy_size(const scan_store& store, clipped_run scans, const export_request& request,
                  const file_system&) {
    char preamble[max_header];
    return npy_preamble(preamble, store, scans, request.points) +
           static_cast<uint64_t>(scans.count()) * static_cast<uint64_t>(store.point_count) *
               bytes_per_beam(request.points);
}

namespace {

// The whole file; with `arrival`, scan s once the store has it (false when
// the arrival was abandoned first).
bool write_npy_file(output_file& out, const scan_store& store, clipped_run scans,
                    const export_request& request, scan_arrival* arrival) {
    char preamble[max_header];
    out.put(preamble, npy_preamble(preamble, store, scans, request.points));
    const size_t scan_bytes = 2 * static_cast<size_t>(store.point_count);
    if (!request.points && request.no_return.max_range() == 0) {
        // The stored values already are little-endian int16, as '<i2' wants.
        for (int64_t s = scans.from; s <= scans.to && !out.failed(); ++s) {
            if (arrival != nullptr && !arrival->wait_for(s)) return false;
            out.put(reinterpret_cast<const char*>(store.scan_values(static_cast<int32_t>(s))),
                    scan_bytes);
        }
        return true;
    }
    if (!request.points)
        return write_scan_blocks(out, scans, scan_bytes, range_body{store, request.no_return}, arrival);
    beam_table beams;
    build_beam_table(beams, store, request.frame);
    return write_scan_blocks(out, scans, 8 * scan_bytes, point_body{store, beams, request}, arrival);
}

}  // namespace

bool write_npy(output_file& out, const scan_store& store, clipped_run scans,
               const export_request& request) {
    return write_npy_file(out, store, scans, request, nullptr);
}

bool write_npy_arriving(output_file& out, const scan_store& store, clipped_run scans,
                        const export_request& request, scan_arrival& arrival) {
    return write_npy_file(out, store, scans, request, &arrival);
}

}  // namespace scanlist
