// replicate_scans: a large scan file from the records of a small one, for
// the benchmark when no text laser logs are at hand.
//
//   replicate_scans IN OUT MIN_BYTES [STRIDE]
//
// Reads every whole record of IN (record 0 included: it is a real sweep)
// and writes OUT with IN's header, then those records over and over until
// OUT has at least MIN_BYTES, each record's prefix holding its index.
// STRIDE > 1 keeps beams 0, STRIDE, 2 * STRIDE, ..., so the beams still span
// the same angular range, and multiplies the header's resolution by STRIDE:
// 361 beams at 0.5 degrees become 181 beams at 1 degree.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

float read_float(const unsigned char* at) {
    float value;
    std::memcpy(&value, at, 4);  // the benchmark runs on little-endian hosts
    return value;
}

void put_float(std::vector<unsigned char>& out, float value) {
    unsigned char bytes[4];
    std::memcpy(bytes, &value, 4);
    out.insert(out.end(), bytes, bytes + 4);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4 && argc != 5) {
        std::fprintf(stderr, "usage: replicate_scans IN OUT MIN_BYTES [STRIDE]\n");
        return 2;
    }
    const unsigned long long min_bytes = std::strtoull(argv[3], nullptr, 10);
    const long stride = argc > 4 ? std::strtol(argv[4], nullptr, 10) : 1;

    std::FILE* in = std::fopen(argv[1], "rb");
    if (in == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    std::vector<unsigned char> data;
    unsigned char block[65536];
    for (size_t got; (got = std::fread(block, 1, sizeof block, in)) > 0;)
        data.insert(data.end(), block, block + got);
    std::fclose(in);
    if (data.size() < 12) {
        std::fprintf(stderr, "replicate_scans: %s is too short\n", argv[1]);
        return 1;
    }

    const float range = read_float(data.data());
    const float resolution = read_float(data.data() + 4);
    const float unit = read_float(data.data() + 8);
    const auto beams = static_cast<long>(static_cast<double>(range) / resolution + 1.0);
    const size_t record = 4 + 2 * static_cast<size_t>(beams > 0 ? beams : 0);
    const size_t records = beams >= 1 && beams <= 1440 ? (data.size() - 12) / record : 0;
    if (records == 0 || stride < 1 || (beams - 1) % stride != 0) {
        std::fprintf(stderr, "replicate_scans: %s has no records of %ld beams to keep every %ld of\n",
                     argv[1], beams, stride);
        return 1;
    }
    const long kept = (beams - 1) / stride + 1;

    std::vector<unsigned char> out;
    put_float(out, range);
    put_float(out, static_cast<float>(resolution * stride));
    put_float(out, unit);
    const size_t out_record = 4 + 2 * static_cast<size_t>(kept);
    std::FILE* file = std::fopen(argv[2], "wb");
    if (file == nullptr) {
        std::perror(argv[2]);
        return 1;
    }
    unsigned long long written = 0;
    bool complete = true;
    for (uint32_t k = 0; k < records || written + out.size() < min_bytes; ++k) {
        const unsigned char* source = data.data() + 12 + (k % records) * record + 4;
        for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<unsigned char>(k >> shift));
        for (long i = 0; i < kept; ++i) {
            out.push_back(source[2 * i * stride]);
            out.push_back(source[2 * i * stride + 1]);
        }
        if (out.size() >= (size_t{1} << 20) - out_record) {
            complete = std::fwrite(out.data(), 1, out.size(), file) == out.size();
            if (!complete) break;
            written += out.size();
            out.clear();
        }
    }
    complete = complete && std::fwrite(out.data(), 1, out.size(), file) == out.size();
    if (std::fclose(file) != 0 || !complete) {
        std::perror(argv[2]);
        return 1;
    }
    return 0;
}
