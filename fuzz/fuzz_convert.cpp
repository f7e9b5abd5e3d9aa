// Arbitrary bytes as a scan file, through the loader and both writers.
//
// Input: 8 bytes of scan numbers (first, last as little-endian int32), then
// the scan file. Properties checked beyond "no crash, no leak, no read
// outside the store":
//   - the load succeeds exactly when the header gives 1..1440 beams, and the
//     scan count follows from the file size;
//   - each listing has 3 + 2 * (listed scans) lines, each ending in CR LF,
//     and each body line holds point_count items;
//   - writing the same listing twice gives the same bytes.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_file_system.h"
#include "listing/listing.h"
#include "scan/scan_store.h"

namespace {

using namespace scanlist;
using namespace scanlist_fuzz;

void check(bool condition) {
    if (!condition) std::abort();
}

void check_listing(const std::string& text, int64_t scans, int point_count, char item_start) {
    int64_t lines = 0;
    size_t line_start = 0;
    for (size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", line_start)) {
        if (lines >= 4 && lines % 2 == 0) {  // a body line: 3 header lines, then title, body
            int64_t items = 0;
            for (size_t i = line_start; i < at; ++i) items += text[i] == item_start;
            check(items == point_count);
            check(at > line_start && text[at - 1] == ',');
        }
        ++lines;
        line_start = at + 2;
    }
    check(line_start == text.size());
    check(lines == 3 + 2 * scans);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 8) return 0;
    const int32_t first = read_i32(data);
    const int32_t last = read_i32(data + 4);
    fuzz_files f;
    f.input = data + 8;
    f.input_size = size - 8;
    const file_system fs = fuzz_file_system(f, false);

    scan_store store;
    reset_scan_store(store);
    const int loaded = load_scan_file(store, "in", fs);
    check(f.open == 0);

    if (f.input_size >= 12) {
        float range, resolution;
        std::memcpy(&range, f.input, 4);
        std::memcpy(&resolution, f.input + 4, 4);
        double quotient = static_cast<double>(range) / resolution + 1.0;
        bool usable = quotient > -2147483649.0 && quotient < 2147483648.0 &&
                      static_cast<int16_t>(static_cast<int32_t>(quotient)) >= 1 &&
                      static_cast<int16_t>(static_cast<int32_t>(quotient)) <= 1440;
        check(loaded == (usable ? 1 : 0));
    } else {
        check(loaded == 0);
    }
    if (loaded == 0) {
        check(store.slots == nullptr && store.scan_count == 0);
        return 0;
    }
    const uint64_t r = store.record_size;
    const uint64_t s = f.input_size;
    const uint64_t capacity = s / r == 0 ? 0 : s / r - 1;
    const uint64_t available = s >= 12 + r ? s - 12 - r : 0;
    const uint64_t expected = std::min(capacity, (available + r - 1) / r);
    check(static_cast<uint64_t>(store.scan_count) == expected);

    const int64_t from = std::max<int64_t>(first, 0);
    const int64_t to = std::min<int64_t>(last, store.scan_count - 1);
    const int64_t listed = to >= from ? to - from + 1 : 0;
    const char* const path = "out";
    for (int pt = 0; pt < 2; ++pt) {
        int (*writer)(const scan_store&, const char*, int32_t, int32_t, const file_system&,
                      output_outcome*) = pt ? write_point_listing : write_range_listing;
        check(writer(store, path, first, last, fs, nullptr) == 1);
        std::string once = f.output;
        check(writer(store, path, first, last, fs, nullptr) == 1);
        check(once == f.output);
        check_listing(once, listed, store.point_count, pt ? '(' : ',');
        check(f.open == 0);
    }
    release_scan_store(store, fs);
    return 0;
}
