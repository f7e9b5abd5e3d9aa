// fprintf_listing: the listing written the plain way, one fprintf per
// number, as the speed reference for scanlist.
//
//   fprintf_listing IN OUT [-rng|-pt]
//
// Same layout as scanlist's listing of every scan, but the numbers come
// from the C library's "%d" and "%.3f", which round exact ties to even and
// print a negative zero with its sign: a few digits may differ from
// scanlist's. Expects a well-formed file (the benchmark's inputs).
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr double degree_factor = 0.017453292222222222;
constexpr double half_degree_factor = 0.008726646111111111;

float read_float(const unsigned char* at) {
    float value;
    std::memcpy(&value, at, 4);  // the benchmark runs on little-endian hosts
    return value;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: fprintf_listing IN OUT [-rng|-pt]\n");
        return 2;
    }
    const bool points = argc > 3 && std::strcmp(argv[3], "-pt") == 0;

    std::FILE* in = std::fopen(argv[1], "rb");
    if (in == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    std::fseek(in, 0, SEEK_END);
    const long size = std::ftell(in);
    std::fseek(in, 0, SEEK_SET);
    if (size < 12) {
        std::fprintf(stderr, "fprintf_listing: %s is too short\n", argv[1]);
        return 1;
    }
    auto* data = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(size)));
    if (data == nullptr || std::fread(data, 1, static_cast<size_t>(size), in) != static_cast<size_t>(size)) {
        std::fprintf(stderr, "fprintf_listing: cannot read %s\n", argv[1]);
        return 1;
    }
    std::fclose(in);

    const float range = read_float(data);
    const float resolution = read_float(data + 4);
    const float unit = read_float(data + 8);
    const auto beams = static_cast<int>(static_cast<double>(range) / resolution + 1.0);
    if (beams < 1 || beams > 1440) {
        std::fprintf(stderr, "fprintf_listing: %s has no usable beam count\n", argv[1]);
        return 1;
    }
    const size_t record = 4 + 2 * static_cast<size_t>(beams);
    // Record 0 is not listed.
    const size_t records = (static_cast<size_t>(size) - 12) / record;
    const long scans = records > 0 ? static_cast<long>(records - 1) : 0;

    std::vector<double> cosine(static_cast<size_t>(beams)), sine(static_cast<size_t>(beams));
    const double step = resolution * degree_factor;
    const double start = (180.0 - range) * half_degree_factor;
    for (int i = 0; i < beams; ++i) {
        double angle = i * step;
        angle = angle + start;
        cosine[static_cast<size_t>(i)] = std::cos(angle);
        sine[static_cast<size_t>(i)] = std::sin(angle);
    }

    std::FILE* out = std::fopen(argv[2], "wb");
    if (out == nullptr) {
        std::perror(argv[2]);
        return 1;
    }
    static char buffer[1 << 20];
    std::setvbuf(out, buffer, _IOFBF, sizeof buffer);
    std::fprintf(out, "Angular Range : %d\r\n", static_cast<int>(range));
    std::fprintf(out, "Angular Resolution : %.2f\r\n", static_cast<double>(resolution));
    std::fprintf(out, "Unit : %d\r\n", static_cast<int>(unit));
    const double divisor = unit;
    for (long s = 0; s < scans; ++s) {
        std::fprintf(out, "Scan #%ld\r\n", s);
        const unsigned char* values = data + 12 + record * static_cast<size_t>(s + 1) + 4;
        for (int i = 0; i < beams; ++i) {
            const auto v = static_cast<int16_t>(values[2 * i] | values[2 * i + 1] << 8);
            if (points) {
                const double r = v / divisor;
                std::fprintf(out, "(%.3f,%.3f),", r * cosine[static_cast<size_t>(i)],
                             r * sine[static_cast<size_t>(i)]);
            } else {
                std::fprintf(out, "%d,", v);
            }
        }
        std::fputs("\r\n", out);
    }
    if (std::fclose(out) != 0) {
        std::perror(argv[2]);
        return 1;
    }
    std::free(data);
    return 0;
}
