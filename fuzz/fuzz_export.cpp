// Arbitrary bytes as a scan file, through every export format.
//
// Input: 2 bytes of options (bit 0 keep_zero, bit 1 skip_zero, bit 2 NPY
// points, bits 3-7 the CSV decimals 0..17 (0: the fast path; above 17 taken
// as 0), bits 8-15 --max-range / 128 (0: none), and of those bit 8 also
// --frame ros, bit 9 --no-return zero), 8 bytes of scan numbers
// (first, last as little-endian int32), then the scan file. On every input
// that loads, each format's shape is checked beyond "no crash, no leak, no
// read outside the store":
//   CSV  a header row and one row per kept beam, six fields each, LF ends;
//   NPY  the magic, a header padded to 64 bytes naming the run's shape, and
//        exactly that many values after it;
//   PLY, PCD  the vertex count of the header is the kept beams', and the
//        data is that many vertices;
// and each binary format's announced size is the size written.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "export/export_format.h"
#include "fuzz_file_system.h"
#include "platform/thread_limit.h"
#include "scan/scan_selection.h"
#include "scan/scan_store.h"

namespace {

using namespace scanlist;
using namespace scanlist_fuzz;

void check(bool condition) {
    if (!condition) std::abort();
}

// Runs one writer into files.output; returns what it wrote.
using writer = bool (*)(output_file&, const scan_store&, clipped_run, const export_request&);
const std::string& run(fuzz_files& f, const file_system& fs, writer write, const scan_store& store,
                       clipped_run scans, const export_request& request) {
    file_handle* file = fs.outputs.open_write(fs.outputs.context, "out");
    {
        output_file out(fs, file, 1 << 16);
        check(write(out, store, scans, request));
        check(out.finish());
    }
    check(f.open == 0);  // the input closed, the output too
    return f.output;
}

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

}  // namespace

// One formatting thread: the same bytes as several (the unit tests compare
// them), and no thread started per input, whose memory would look like a
// leak to the fuzzer and have every input checked for leaks.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    set_thread_limit(1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 10) return 0;
    export_request request;
    request.keep_zero = (data[0] & 1) != 0;
    request.skip_zero = (data[0] & 2) != 0;
    request.points = (data[0] & 4) != 0;
    request.decimals = data[0] >> 3 <= 17 ? data[0] >> 3 : 0;
    request.no_return = no_return_rule(data[1] * 128);
    request.frame = (data[1] & 1) != 0 ? beam_frame::ros : beam_frame::listing;
    request.no_return_as = (data[1] & 2) != 0 ? no_return_point::zero : no_return_point::nan;
    const int32_t first = read_i32(data + 2), last = read_i32(data + 6);
    fuzz_files f;
    f.input = data + 10;
    f.input_size = size - 10;
    const file_system fs = fuzz_file_system(f, false);

    scan_store store;
    reset_scan_store(store);
    if (load_scan_file(store, "in", fs) == 0) return 0;
    const clipped_run scans = clip_scan_run(scan_run{first, last}, store);
    const uint64_t n = static_cast<uint64_t>(store.point_count);
    uint64_t beams = 0, with_return = 0;
    for (int64_t s = scans.from; s <= scans.to; ++s)
        for (int i = 0; i < store.point_count; ++i) {
            ++beams;
            with_return += request.no_return(store.range_value(static_cast<int32_t>(s), i)) ? 0 : 1;
        }

    // CSV
    {
        const std::string& csv = run(f, fs, write_csv, store, scans, request);
        const uint64_t rows = request.skip_zero ? with_return : beams;
        check(csv.rfind("scan,beam,angle_deg,range,x,y\n", 0) == 0);
        check(count(csv, "\n") == rows + 1);
        check(count(csv, ",") == 5 * (rows + 1));
        check(csv.back() == '\n');
        check(csv.find('\r') == std::string::npos);
    }
    // NPY
    {
        const std::string& npy = run(f, fs, write_npy, store, scans, request);
        check(npy.size() >= 10 && npy.compare(0, 8, "\x93NUMPY\x01\x00", 8) == 0);
        const size_t header = static_cast<unsigned char>(npy[8]) | static_cast<unsigned char>(npy[9]) << 8;
        check((10 + header) % 64 == 0 && npy[9 + header] == '\n');
        const std::string shape = "'shape': (" + std::to_string(scans.count()) + ", " + std::to_string(n) +
                                  (request.points ? ", 2)" : ")");
        check(npy.find(shape, 10) < 10 + header);
        check(npy.size() == 10 + header + beams * (request.points ? 16 : 2));
        check(npy.size() == npy_size(store, scans, request, fs));
    }
    // PLY and PCD
    const uint64_t vertices = request.keep_zero ? beams : with_return;
    {
        const std::string& ply = run(f, fs, write_ply, store, scans, request);
        const std::string end = "end_header\n";
        check(ply.find("element vertex " + std::to_string(vertices) + "\n") != std::string::npos);
        check(ply.size() == ply.find(end) + end.size() + 32 * vertices);
        check(ply.size() == ply_size(store, scans, request, fs));
    }
    {
        const std::string& pcd = run(f, fs, write_pcd, store, scans, request);
        const std::string end = "DATA binary\n";
        check(pcd.find("\nPOINTS " + std::to_string(vertices) + "\n") != std::string::npos);
        check(pcd.find("\nWIDTH " + std::to_string(vertices) + "\n") != std::string::npos);
        check(pcd.size() == pcd.find(end) + end.size() + 20 * vertices);
        check(pcd.size() == pcd_size(store, scans, request, fs));
    }
    release_scan_store(store, fs);
    return 0;
}
