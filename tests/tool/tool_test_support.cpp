#include "tool_test_support.h"

#include <cstring>

#include "scan_file_writer.h"

namespace scantool_test {

std::string header_bytes(float range, float resolution, float unit) {
    std::string out;
    scanlist::scan_file::append_header(out, range, resolution, unit);
    return out;
}

std::string record_bytes(uint32_t prefix, const std::vector<int16_t>& values, size_t beams) {
    std::string out;
    scanlist::scan_file::append_record(out, prefix, values, beams);
    return out;
}

std::string scan_file(float range, float resolution, float unit, size_t beams,
                      const std::vector<std::vector<int16_t>>& scans) {
    std::string out = header_bytes(range, resolution, unit);
    out += record_bytes(0, std::vector<int16_t>(beams, 4444), beams);
    for (size_t k = 0; k < scans.size(); ++k)
        out += record_bytes(static_cast<uint32_t>(k + 1), scans[k], beams);
    return out;
}

std::vector<std::vector<int16_t>> sample_scans(size_t beams, int count, uint32_t seed) {
    std::vector<std::vector<int16_t>> scans(static_cast<size_t>(count), std::vector<int16_t>(beams));
    uint32_t x = seed * 2654435761u + 1;
    for (auto& scan : scans)
        for (int16_t& v : scan) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            switch (x % 8) {
                case 0: v = 0; break;                                          // no return
                case 1: v = static_cast<int16_t>(static_cast<uint16_t>(x >> 16)); break;  // anything
                default: v = static_cast<int16_t>(x >> 8 & 0x1fff); break;     // 0 .. 8191
            }
        }
    return scans;
}

const std::vector<std::vector<int16_t>> three_scans = {
    {100, 200, 300},
    {-100, -100, -300},
    {32767, -32768, 0},
};

std::string three_scan_file() { return scan_file(180, 90, 100, 3, three_scans); }

uint16_t u16_at(const std::string& bytes, size_t at) {
    return static_cast<uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                 static_cast<unsigned char>(bytes[at + 1]) << 8);
}

uint32_t u32_at(const std::string& bytes, size_t at) {
    return uint32_t{u16_at(bytes, at)} | uint32_t{u16_at(bytes, at + 2)} << 16;
}

double f64_at(const std::string& bytes, size_t at) {
    const uint64_t bits = uint64_t{u32_at(bytes, at)} | uint64_t{u32_at(bytes, at + 4)} << 32;
    double d;
    std::memcpy(&d, &bits, 8);
    return d;
}

float f32_at(const std::string& bytes, size_t at) {
    const uint32_t bits = u32_at(bytes, at);
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> pieces;
    size_t start = 0;
    for (;;) {
        const size_t at = text.find(separator, start);
        if (at == std::string::npos) {
            pieces.push_back(text.substr(start));
            return pieces;
        }
        pieces.push_back(text.substr(start, at - start));
        start = at + 1;
    }
}

std::string example_note(const std::string& input) {
    return "scantool: " + input +
           ": note: the greatest reading 8191 is held by 104 beams and is at least twice the next "
           "greatest, 3485: it looks like the sensor's no-echo value; --max-range 8191 sets it aside\n";
}

std::string without_notes(const std::string& messages) {
    std::string kept;
    for (const std::string& line : split(messages, '\n'))
        if (!line.empty() && line.find(": note: ") == std::string::npos) kept += line + "\n";
    return kept;
}

}  // namespace scantool_test
