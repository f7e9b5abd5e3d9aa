// What scantool's tests share: scan file bytes built by hand (the header
// of three little-endian floats, record 0, then one record a scan), and a
// whole command line run on the in-memory file system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace scantool_test {

std::string header_bytes(float range, float resolution, float unit);
// A 4-byte prefix, then `beams` int16 values (missing ones 0).
std::string record_bytes(uint32_t prefix, const std::vector<int16_t>& values, size_t beams);
// Header, record 0 (every value 4444: never listed), then the scans.
std::string scan_file(float range, float resolution, float unit, size_t beams,
                      const std::vector<std::vector<int16_t>>& scans);
// `count` scans of `beams` values spread over the int16 range, zeros and
// negatives among them, from a fixed seed.
std::vector<std::vector<int16_t>> sample_scans(size_t beams, int count, uint32_t seed);

// The three-scan fixture: 180 degrees in steps of 90 (beams at 0, 90 and
// 180 degrees), unit 100.
extern const std::vector<std::vector<int16_t>> three_scans;
std::string three_scan_file();

// Little-endian reads from a byte string.
uint16_t u16_at(const std::string& bytes, size_t at);
uint32_t u32_at(const std::string& bytes, size_t at);
double f64_at(const std::string& bytes, size_t at);
float f32_at(const std::string& bytes, size_t at);

// What every conversion of the bundled example says after it, of its
// no-echo pile, for the input as named.
std::string example_note(const std::string& input);
// `messages` without the notes a conversion says of its input.
std::string without_notes(const std::string& messages);

// Splits on `separator`, keeping empty pieces.
std::vector<std::string> split(const std::string& text, char separator);

}  // namespace scantool_test
