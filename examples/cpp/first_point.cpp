// Opens a scan file with scanlist's library and prints its scan count and
// the first beam's point of the first scan.
#include <cstdio>

#include <scanlist/scanlist.h>

int main(int argc, char** argv) {
    if (argc != 2) return std::fprintf(stderr, "usage: first_point FILE\n"), 2;
    scanlist::api::recording scans;
    if (scanlist::api::outcome result = scans.open(argv[1]); !result)
        return std::fprintf(stderr, "%s: not loaded (error %d)\n", argv[1], static_cast<int>(result.code)), 1;
    const scanlist::api::point p = scans.beam_point(0, 0);
    std::printf("%d scans, first point (%.3f,%.3f)\n", static_cast<int>(scans.scan_count()), p.x, p.y);
}
