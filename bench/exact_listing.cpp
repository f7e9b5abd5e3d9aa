// exact_listing: the listing written the slow, obvious way, to check
// scanlist's output byte for byte.
//
//   exact_listing IN OUT -rng|-pt [FIRST LAST]
//
// Loads IN with the scan store loader and writes scans FIRST..LAST (all by
// default; clipped to the scans loaded) with every number formatted by the
// exact rules alone: format_fixed for the resolution and the coordinates,
// format_int for the range values and scan numbers, format_truncated for
// the header's range and unit. No fast path is involved, so a faster
// scanlist that gets a digit wrong differs from this file.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "listing/number_format.h"
#include "scan/scan_store.h"

namespace {

char number[scanlist::max_fixed_length];

void put(std::FILE* out, const char* text, size_t size) { std::fwrite(text, 1, size, out); }
void put(std::FILE* out, const char* text) { put(out, text, std::strlen(text)); }

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4 && argc != 6) {
        std::fprintf(stderr, "usage: exact_listing IN OUT -rng|-pt [FIRST LAST]\n");
        return 2;
    }
    const bool points = std::strcmp(argv[3], "-pt") == 0;
    if (!points && std::strcmp(argv[3], "-rng") != 0) {
        std::fprintf(stderr, "exact_listing: unknown form %s\n", argv[3]);
        return 2;
    }

    const scanlist::file_system& fs = scanlist::system_file_system();
    scanlist::scan_store store;
    scanlist::reset_scan_store(store);
    if (scanlist::load_scan_file(store, argv[1], fs) == 0) {
        std::fprintf(stderr, "exact_listing: cannot load %s\n", argv[1]);
        return 1;
    }
    int64_t first = 0;
    int64_t last = int64_t{store.scan_count} - 1;
    if (argc == 6) {
        first = std::max<int64_t>(first, std::strtoll(argv[4], nullptr, 10));
        last = std::min<int64_t>(last, std::strtoll(argv[5], nullptr, 10));
    }

    std::FILE* out = std::fopen(argv[2], "wb");
    if (out == nullptr) {
        std::perror(argv[2]);
        return 1;
    }
    std::vector<char> buffer(size_t{4} << 20);
    std::setvbuf(out, buffer.data(), _IOFBF, buffer.size());

    put(out, "Angular Range : ");
    put(out, number, scanlist::format_truncated(store.angular_range, number));
    put(out, "\r\nAngular Resolution : ");
    put(out, number, scanlist::format_fixed(store.angular_resolution, 2, number));
    put(out, "\r\nUnit : ");
    put(out, number, scanlist::format_truncated(store.unit, number));
    put(out, "\r\n");

    const double unit = store.unit;
    for (int64_t s = first; s <= last; ++s) {
        put(out, "Scan #");
        put(out, number, scanlist::format_int(static_cast<int32_t>(s), number));
        put(out, "\r\n");
        for (int i = 0; i < store.point_count; ++i) {
            const int16_t v = store.range_value(static_cast<int32_t>(s), i);
            if (points) {
                // The angle in two roundings, a product then a sum.
                double angle = i * store.angle_step;
                angle = angle + store.start_angle;
                const double r = v / unit;
                put(out, "(");
                put(out, number, scanlist::format_fixed(r * std::cos(angle), 3, number));
                put(out, ",");
                put(out, number, scanlist::format_fixed(r * std::sin(angle), 3, number));
                put(out, "),");
            } else {
                put(out, number, scanlist::format_int(v, number));
                put(out, ",");
            }
        }
        put(out, "\r\n");
    }
    const bool written = !std::ferror(out);
    if (std::fclose(out) != 0 || !written) {
        std::perror(argv[2]);
        return 1;
    }
    scanlist::release_scan_store(store, fs);
    return 0;
}
