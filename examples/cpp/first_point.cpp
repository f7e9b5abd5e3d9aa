// Opens a scan file with scanlist's library and prints its scan count and
// the first beam's point of the first scan.
#include <cstdio>
#include <optional>

#include <scanlist/scanlist.h>

int main(int argc, char** argv) {
    if (argc != 2) return std::fprintf(stderr, "usage: first_point FILE\n"), 2;
    scanlist::api::recording scans;
    if (scanlist::api::outcome result = scans.open(argv[1]); !result)
        return std::fprintf(stderr, "%s\n", to_string(result).c_str()), 1;
    const std::optional<scanlist::api::point> p = scans.beam_point(0, 0);
    if (!p) return std::fprintf(stderr, "%s: no scan\n", argv[1]), 1;
    std::printf("%d scans, first point (%.3f,%.3f)\n", static_cast<int>(scans.scan_count()), p->x, p->y);
}
