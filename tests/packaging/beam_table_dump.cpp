// Prints the beam table, every sine and cosine as the bits of the double,
// for a set of scan headers, through the core's own geometry and table code
// (linked from the build's scanlist_core). The point listing is byte for
// byte the same across builds only while the maths libraries agree, so the
// other builds' tables are compared with the Linux build's:
//
//   beam_table_dump                  print the table of every header below
//   beam_table_dump --compare FILE   compare with another build's print:
//                                    each differing value, then a summary;
//                                    status 1 when any value differs
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "scan/beam_table.h"
#include "scan/scan_store.h"

namespace {

struct entry {
    float range, resolution;
    int beam;
    uint64_t sine, cosine;
};

// The fans of the common scanners (180 and 100 degrees at 1, 0.5 and 0.25;
// 270, 240 and 190 degrees) within a sweep of ranges and resolutions.
std::vector<entry> table_entries() {
    const float ranges[] = {45,  90,  100, 120, 135, 150, 180, 190, 200,
                            210, 220, 240, 250, 270, 300, 330, 359, 360};
    const float resolutions[] = {0.1f, 0.125f, 0.1667f, 0.2f, 0.25f, 0.3333f, 0.35f, 0.36f,
                                 0.5f, 0.75f,  1,       2,    5,     10,      90};
    std::vector<entry> entries;
    static scanlist::beam_table table;
    for (float range : ranges) {
        for (float resolution : resolutions) {
            scanlist::scan_geometry g = scanlist::derive_geometry({range, resolution, 100});
            if (!g.valid) continue;
            scanlist::scan_store store;
            store.angle_step = g.angle_step;
            store.start_angle = g.start_angle;
            scanlist::build_beam_table(table, store);
            for (int i = 0; i < g.point_count; ++i) {
                entry e{range, resolution, i, 0, 0};
                std::memcpy(&e.sine, &table.sine[static_cast<size_t>(i)], 8);
                std::memcpy(&e.cosine, &table.cosine[static_cast<size_t>(i)], 8);
                entries.push_back(e);
            }
        }
    }
    return entries;
}

// Units in the last place between two doubles of the same sign.
uint64_t ulps(uint64_t a, uint64_t b) { return a > b ? a - b : b - a; }

double as_double(uint64_t bits) {
    double d;
    std::memcpy(&d, &bits, 8);
    return d;
}

int compare(const char* path) {
    std::FILE* in = std::fopen(path, "rb");
    if (in == nullptr) {
        std::fprintf(stderr, "beam_table_dump: cannot read %s\n", path);
        return 2;
    }
    const std::vector<entry> mine = table_entries();
    size_t count = 0, differ = 0, beyond_one = 0;
    uint64_t worst = 0;
    float range, resolution;
    int beam;
    uint64_t sine, cosine;
    // The other build may end its lines in CR LF; white space skips the CR.
    while (std::fscanf(in, "%f %f %d %" SCNx64 " %" SCNx64, &range, &resolution, &beam, &sine,
                       &cosine) == 5) {
        if (count >= mine.size() || mine[count].range != range ||
            mine[count].resolution != resolution || mine[count].beam != beam) {
            std::fprintf(stderr, "beam_table_dump: %s does not list the same beams\n", path);
            std::fclose(in);
            return 2;
        }
        const entry& e = mine[count++];
        const struct {
            const char* name;
            uint64_t here, there;
        } values[] = {{"sin", e.sine, sine}, {"cos", e.cosine, cosine}};
        for (const auto& v : values) {
            if (v.here == v.there) continue;
            ++differ;
            uint64_t u = ulps(v.here, v.there);
            if (u > 1) ++beyond_one;
            if (u > worst) worst = u;
            std::printf("range %g resolution %g beam %d %s: %.17g here, %.17g there (%" PRIu64
                        " ulp)\n",
                        static_cast<double>(range), static_cast<double>(resolution), beam, v.name,
                        as_double(v.here), as_double(v.there), u);
        }
    }
    std::fclose(in);
    if (count != mine.size()) {
        std::fprintf(stderr, "beam_table_dump: %s has %zu of %zu beams\n", path, count,
                     mine.size());
        return 2;
    }
    std::printf("beam tables: %zu of %zu values differ (%zu by more than 1 ulp, at most %" PRIu64
                " ulp)\n",
                differ, 2 * count, beyond_one, worst);
    return differ == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--compare") == 0) return compare(argv[2]);
    if (argc != 1) {
        std::fprintf(stderr, "usage: beam_table_dump [--compare FILE]\n");
        return 2;
    }
    for (const entry& e : table_entries())
        std::printf("%g %g %d %016" PRIx64 " %016" PRIx64 "\n", static_cast<double>(e.range),
                    static_cast<double>(e.resolution), e.beam, e.sine, e.cosine);
    return 0;
}
