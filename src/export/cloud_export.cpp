// Point clouds, one vertex a beam with a return (every beam with
// --keep-zero), scan by scan:
//   PLY, binary little-endian 1.0: double x, y, z (z = 0; x, y the exact
//        doubles of the point listing, in metres), int scan, ushort beam,
//        short range (raw)
//   PCD v0.7, binary: float x, y, z (the doubles rounded to the nearest
//        float, as a PointXYZ holds them), then the same three fields
// x, y are in the request's frame. A kept no-return beam has x, y NaN, or
// with --no-return zero the listing's zeros (its own point for a raw 0, 0
// for one past the limit); z stays 0.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "export/export_format.h"
#include "export/export_support.h"
#include "scan/beam_table.h"

namespace scanlist {

namespace {

using namespace export_detail;

enum class cloud { ply, pcd };

constexpr size_t max_header = 512;

size_t vertex_size(cloud kind) { return kind == cloud::ply ? 32 : 20; }

size_t cloud_header(char* out, cloud kind, uint64_t vertices) {
    const unsigned long long n = vertices;
    const int size =
        kind == cloud::ply
            ? std::snprintf(out, max_header,
                            "ply\n"
                            "format binary_little_endian 1.0\n"
                            "comment scantool: one vertex a beam, x y z in the unit's length\n"
                            "element vertex %llu\n"
                            "property double x\n"
                            "property double y\n"
                            "property double z\n"
                            "property int scan\n"
                            "property ushort beam\n"
                            "property short range\n"
                            "end_header\n",
                            n)
            : std::snprintf(out, max_header,
                            "# .PCD v0.7 - Point Cloud Data file format\n"
                            "VERSION 0.7\n"
                            "FIELDS x y z scan beam range\n"
                            "SIZE 4 4 4 4 2 2\n"
                            "TYPE F F F I U I\n"
                            "COUNT 1 1 1 1 1 1\n"
                            "WIDTH %llu\n"
                            "HEIGHT 1\n"
                            "VIEWPOINT 0 0 0 1 0 0 0\n"
                            "POINTS %llu\n"
                            "DATA binary\n",
                            n, n);
    return static_cast<size_t>(size);
}

// Held by value: the loops store through char*, which may alias anything
// reached through a reference, and would reload it for every beam.
struct keeps {
    bool keep_zero;
    no_return_rule no_return;
    explicit keeps(const export_request& request)
        : keep_zero(request.keep_zero), no_return(request.no_return) {}
    bool operator()(int16_t v) const { return keep_zero || !no_return(v); }
};

template <cloud kind>
struct cloud_body {
    const scan_store& store;
    const beam_table& beams;
    const export_request& request;

    template <class Sink>
    void operator()(Sink& out, int32_t s) const {
        const int n = store.point_count;
        const unsigned char* values = store.scan_values(s);
        const double unit = store.unit;
        const beam_table& table = beams;
        const keeps keep(request);
        const no_return_point as = request.no_return_as;
        constexpr size_t size = kind == cloud::ply ? 32 : 20;
        constexpr size_t room = output_file::max_reserve;
        char* at = out.reserve(room);
        char* limit = at + room - size;
        for (int i = 0; i < n; ++i) {
            const int16_t v = value_at(values, i);
            if (!keep(v)) continue;
            if (at > limit) {
                out.commit(at);
                at = out.reserve(room);
                limit = at + room - size;
            }
            const beam_point p = exported_point(point_of(table, i, v, unit), v, keep.no_return, as);
            if constexpr (kind == cloud::ply) {
                at = put_le(at, p.x);
                at = put_le(at, p.y);
                at = put_le(at, 0.0);
            } else {
                at = put_le(at, static_cast<float>(p.x));
                at = put_le(at, static_cast<float>(p.y));
                at = put_le(at, 0.0f);
            }
            at = put_le(at, s);
            at = put_le(at, static_cast<uint16_t>(i));
            at = put_le(at, v);
        }
        out.commit(at);
    }
};

uint64_t cloud_size(cloud kind, const scan_store& store, clipped_run scans,
                    const export_request& request, const file_system& fs) {
    const uint64_t vertices = count_kept(store, scans, keeps(request), fs);
    char header[max_header];
    return cloud_header(header, kind, vertices) + vertices * vertex_size(kind);
}

template <cloud kind>
bool write_cloud(output_file& out, const scan_store& store, clipped_run scans,
                 const export_request& request) {
    const uint64_t vertices = count_kept(store, scans, keeps(request), out.fs());
    char header[max_header];
    out.put(header, cloud_header(header, kind, vertices));
    beam_table beams;
    build_beam_table(beams, store, request.frame);
    const size_t bytes_per_scan = vertex_size(kind) * static_cast<size_t>(store.point_count);
    write_scan_blocks(out, scans, bytes_per_scan, cloud_body<kind>{store, beams, request});
    return true;
}

}  // namespace

uint64_t ply_size(const scan_store& store, clipped_run scans, const export_request& request,
                  const file_system& fs) {
    return cloud_size(cloud::ply, store, scans, request, fs);
}

bool write_ply(output_file& out, const scan_store& store, clipped_run scans,
               const export_request& request) {
    return write_cloud<cloud::ply>(out, store, scans, request);
}

uint64_t pcd_size(const scan_store& store, clipped_run scans, const export_request& request,
                  const file_system& fs) {
    return cloud_size(cloud::pcd, store, scans, request, fs);
}

bool write_pcd(output_file& out, const scan_store& store, clipped_run scans,
               const export_request& request) {
    return write_cloud<cloud::pcd>(out, store, scans, request);
}

}  // namespace scanlist
