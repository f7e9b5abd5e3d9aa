// Long recordings: up to a mebibyte of scan file, hundreds of scans of
// 1440 beams, so the listings and the exports go out in many blocks on the
// pipeline's worker threads. libFuzzer's -max_len, which otherwise follows
// the largest seed, is set here.
//
// Input: 1 byte of options (bits 0-2 the writer: the rng listing, the pt
// listing, then the export formats in their table's order but mcap, which
// fuzz_mcap has; bits 3-4 the threads of the parallel run, 2..5; bit 5 the
// CSV's x and y with 6 decimals instead of the fast path's 3, bit 6 its
// range_m column, bit 7 skip_zero), 8 bytes of scan numbers (first, last
// as little-endian int32), then the scan file. On every input that loads:
//   - the bytes written on several threads are those of one thread;
//   - a listing has 3 + 2 * (listed scans) lines, each ending in CR LF;
//   - a binary format writes the size it announces.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "export/export_format.h"
#include "fuzz_file_system.h"
#include "listing/listing.h"
#include "platform/thread_limit.h"
#include "scan/scan_selection.h"
#include "scan/scan_store.h"

namespace {

using namespace scanlist;
using namespace scanlist_fuzz;

// The options, the scan numbers, and a mebibyte of scan file.
constexpr size_t prefix_size = 9;
char max_len_flag[] = "-max_len=1048585";

void check(bool condition) {
    if (!condition) std::abort();
}

// Every export format but mcap.
std::vector<const export_format*> block_formats() {
    std::vector<const export_format*> formats;
    for (const export_format& format : export_formats())
        if (format.name != "mcap") formats.push_back(&format);
    return formats;
}

// What writer `writer` writes of `store` on `threads` threads.
std::string written(fuzz_files& f, const file_system& fs, unsigned writer, unsigned threads,
                    const scan_store& store, int32_t first, int32_t last,
                    const export_request& request) {
    set_thread_limit(threads);
    if (writer < 2) {
        check((writer == 0 ? write_range_listing : write_point_listing)(store, "out", first, last, fs,
                                                                       nullptr) == 1);
    } else {
        const export_format& format = *block_formats()[writer - 2];
        const clipped_run scans = clip_scan_run(scan_run{first, last}, store);
        file_handle* file = fs.outputs.open_write(fs.outputs.context, "out");
        output_file out(fs, file, 1 << 16);
        check(format.write(out, store, scans, request));
        check(out.finish());
        if (format.name != "csv")
            check(f.output.size() == format.expected_size(store, scans, request, fs));
    }
    check(f.open == 0);
    return std::move(f.output);
}

size_t count(std::string_view text, std::string_view what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

}  // namespace

// The flag goes in front of the command line's own, unless it gives one
// (libFuzzer's workers get the command line as changed here).
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    static std::vector<char*> args;
    args.assign(*argv, *argv + *argc);
    for (const char* arg : args)
        if (std::strncmp(arg, "-max_len=", 9) == 0) return 0;
    args.insert(args.begin() + (args.empty() ? 0 : 1), max_len_flag);
    *argc = static_cast<int>(args.size());
    args.push_back(nullptr);
    *argv = args.data();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < prefix_size) return 0;
    static const size_t writers = 2 + block_formats().size();
    const unsigned writer = (data[0] & 7u) % writers;
    const unsigned threads = 2 + (data[0] >> 3 & 3u);
    export_request request;
    request.decimals = (data[0] & 32) != 0 ? 6 : 0;
    request.range_m = (data[0] & 64) != 0;
    request.skip_zero = (data[0] & 128) != 0;
    const int32_t first = read_i32(data + 1), last = read_i32(data + 5);
    fuzz_files f;
    f.input = data + prefix_size;
    f.input_size = size - prefix_size;
    const file_system fs = fuzz_file_system(f, false);

    scan_store store;
    reset_scan_store(store);
    if (load_scan_file(store, "in", fs) == 0) return 0;
    const std::string one = written(f, fs, writer, 1, store, first, last, request);
    const std::string several = written(f, fs, writer, threads, store, first, last, request);
    check(one == several);
    if (writer < 2) {
        const clipped_run scans = clip_scan_run(scan_run{first, last}, store);
        check(count(one, "\r\n") == 3 + 2 * static_cast<size_t>(scans.count()));
        check(one.size() >= 2 && one.compare(one.size() - 2, 2, "\r\n") == 0);
    }
    release_scan_store(store, fs);
    return 0;
}
