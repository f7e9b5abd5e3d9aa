// Arbitrary bytes as a request of the C++ library against a small
// recording: the format, the run and every export option, then points()
// and no_return_mask() with spans of any size and beam_point() and
// ranges() at any index. Beyond "no crash, no leak, no read or write
// outside a buffer": a refused export gives the sink no byte and has a
// sentence, an accepted one writes bytes; a refused span is left as it
// was; an index outside the recording gives no value.
//
// Input: 1 byte the format (of the library's names, or an unknown one), 2 x
// 4 bytes first and last (little-endian int32), 1 byte of flags (points,
// skip_zero, keep_zero, range_m, no return as zero, ros frame), 4 x 4
// bytes decimals, max_range, compression_level (int32) and the rate's
// bits (float), 8 bytes start_time, 1 byte the compression (none, zstd,
// lz4, "", or an unknown name), 2 x 4 bytes span sizes and an index pair,
// then frame_id and topic: the rest, split at its first 0 byte.
#include <cstdint>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "scanlist/scanlist.h"

namespace {

namespace api = scanlist::api;

void check(bool condition) {
    if (!condition) std::abort();
}

// Reads the input front to back; past its end every value is 0.
struct input {
    const uint8_t* data;
    size_t size;
    size_t at = 0;

    template <class T>
    T next() {
        T value{};
        const size_t n = std::min(sizeof value, size - at);
        std::memcpy(&value, data + at, n);
        at += n;
        return value;
    }
    std::string rest() { return std::string(reinterpret_cast<const char*>(data + at), size - at); }
};

// Twelve scans of 19 beams (a 90-degree fan at 5 degrees, unit 100), each
// record its number then values 0, 50, .., with a no return every few.
std::string small_file() {
    std::string bytes;
    const auto put = [&bytes](const void* p, size_t n) { bytes.append(static_cast<const char*>(p), n); };
    const float header[] = {90.0f, 5.0f, 100.0f};
    put(header, sizeof header);
    for (uint32_t s = 0; s <= 12; ++s) {
        put(&s, sizeof s);
        for (int16_t i = 0; i < 19; ++i) {
            const int16_t v = static_cast<int16_t>((i + s) % 5 == 0 ? 0 : 50 * i + static_cast<int16_t>(s));
            put(&v, sizeof v);
        }
    }
    return bytes;
}

const api::recording& recording() {
    static const std::string bytes = small_file();
    static api::recording r = [] {
        api::recording loaded;
        check(static_cast<bool>(
            loaded.load(std::as_bytes(std::span<const char>(bytes.data(), bytes.size())))));
        return loaded;
    }();
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const api::recording& r = recording();
    input in{data, size};
    const std::vector<std::string_view> names = api::recording::export_formats();
    const uint8_t format_byte = in.next<uint8_t>();
    const std::string format =
        format_byte % (names.size() + 1) < names.size() ? std::string(names[format_byte % (names.size() + 1)])
                                                        : "gif";
    api::scan_range run;
    run.first = in.next<int32_t>();
    run.last = in.next<int32_t>();
    const auto flags = in.next<uint8_t>();
    api::export_options o;
    o.points = (flags & 1) != 0;
    o.skip_zero = (flags & 2) != 0;
    o.keep_zero = (flags & 4) != 0;
    o.range_m = (flags & 8) != 0;
    if ((flags & 16) != 0) o.beams_without_return.kept_as = api::kept_point::zero;
    if ((flags & 32) != 0) o.points_frame = api::frame::ros;
    // A number of 0 is not given, so most inputs give few options.
    const auto given = [](auto value) {
        return value != 0 ? std::optional<std::int64_t>(value) : std::nullopt;
    };
    o.decimals = given(in.next<int32_t>());
    o.beams_without_return.max_range = given(in.next<int32_t>());
    o.compression_level = given(in.next<int32_t>());
    const auto rate = static_cast<double>(in.next<float>());
    if ((flags & 64) != 0) o.rate = rate;  // most inputs keep the default rate
    const auto start_time = in.next<uint64_t>();
    if (start_time != 0) o.start_time = (flags & 128) != 0 ? start_time : start_time % 4000000000000000000ull;
    static const char* const methods[] = {"none", "zstd", "lz4", "", "brotli"};
    if (const char* method = methods[in.next<uint8_t>() % 5]; *method != '\0') o.compression = method;
    const auto values = static_cast<size_t>(in.next<uint32_t>() % 2048);
    const auto index = in.next<int32_t>();
    const std::string names_text = in.rest();
    const size_t zero = names_text.find('\0');
    if (zero != std::string::npos) {
        o.frame_id = names_text.substr(0, zero);
        o.topic = names_text.substr(zero + 1);
    }

    // The export: a refused one gives the sink nothing.
    size_t bytes = 0;
    const api::sink counting = [&bytes](const char*, size_t n) {
        bytes += n;
        return true;
    };
    const api::outcome exported = r.write_export(format, counting, run, o);
    if (exported) {
        check(bytes > 0);
    } else {
        check(bytes == 0);
        check(!to_string(exported).empty());
    }

    // Spans of any size: refused short ones are left as they were.
    std::vector<double> xy(values, 7.0);
    const api::outcome pointed = r.points(xy, run, o.points_frame.value_or(api::frame::listing), o.beams_without_return);
    if (!pointed)
        for (double v : xy) check(v == 7.0);
    else
        check(xy.size() >= r.point_values(run));
    std::unique_ptr<bool[]> mask(new bool[values]());
    const api::outcome masked = r.no_return_mask({mask.get(), values}, run, o.beams_without_return);
    if (!masked)
        for (size_t k = 0; k < values; ++k) check(!mask[k]);

    // Any index: a value inside the recording, none outside.
    const int beam = index % 64;
    const bool inside = run.first >= 0 && run.first < r.scan_count() && beam >= 0 && beam < r.beam_count();
    check(r.beam_point(run.first, beam).has_value() == inside);
    check(r.ranges(run.first).has_value() == (run.first >= 0 && run.first < r.scan_count()));
    check(r.beam_angle(beam).has_value() == (beam >= 0 && beam < r.beam_count()));
    return 0;
}
