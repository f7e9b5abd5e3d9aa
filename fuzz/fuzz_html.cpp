// Arbitrary bytes as a scan file and an input name, through scantool
// view's HTML page (export/html_view.h), and the page read back here.
//
// Input: 3 bytes of options (byte 0 the page's value limit, 1 + 37 * byte
// values, or html_value_limit for 255; byte 1 --max-range / 128, 0: none;
// byte 2 bits 0-4 the name's length, bits 5-7 the rate, 0.25 + bits scans
// a second), 8 bytes of scan numbers (first, last as little-endian int32),
// the name, then the scan file. On every input that loads, the page must
// hold its data in one script element that no byte of the name or the
// data can end early, as JSON that says what was asked for: the clipped
// run, thinned to the fewest steps that fit the limit, the beams with and
// without a return, and the held scans' very values once the base64, the
// zlib stream and the differences are undone (by this file's own code).
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "export/html_view.h"
#include "fuzz_file_system.h"
#include "output/output_file.h"
#include "scan/scan_selection.h"
#include "scan/scan_store.h"

namespace {

using namespace scanlist;
using namespace scanlist_fuzz;

constexpr size_t prefix_size = 11;
constexpr std::string_view data_start = "<script id=\"scan-data\" type=\"application/json\">";

void check(bool condition) {
    if (!condition) std::abort();
}

// RFC 4648 base64 with padding; fails the input on anything else.
std::vector<unsigned char> from_base64(const std::string& text) {
    check(text.size() % 4 == 0);
    auto digit = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    std::vector<unsigned char> out;
    for (size_t k = 0; k < text.size(); k += 4) {
        const bool last = k + 4 == text.size();
        const int pad = last ? (text[k + 3] == '=') + (text[k + 2] == '=') : 0;
        uint32_t word = 0;
        for (int j = 0; j < 4; ++j) {
            const int d = j >= 4 - pad ? 0 : digit(text[k + static_cast<size_t>(j)]);
            check(d >= 0);
            word = word << 6 | static_cast<uint32_t>(d);
        }
        out.push_back(static_cast<unsigned char>(word >> 16));
        if (pad < 2) out.push_back(static_cast<unsigned char>(word >> 8 & 0xff));
        if (pad < 1) out.push_back(static_cast<unsigned char>(word & 0xff));
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < prefix_size) return 0;
    html_view_request request;
    request.value_limit = data[0] == 255 ? html_value_limit : 1 + 37 * uint64_t{data[0]};
    const int32_t max_range = 128 * data[1];
    request.no_return = no_return_rule(max_range);
    request.rate = 0.25 + (data[2] >> 5);
    const size_t name_size = data[2] & 31u;
    const int32_t first = read_i32(data + 3), last = read_i32(data + 7);
    if (size < prefix_size + name_size) return 0;
    const std::string name(reinterpret_cast<const char*>(data + prefix_size), name_size);
    fuzz_files f;
    f.input = data + prefix_size + name_size;
    f.input_size = size - prefix_size - name_size;
    const file_system fs = fuzz_file_system(f, false);

    scan_store store;
    reset_scan_store(store);
    if (load_scan_file(store, "in", fs) == 0) return 0;
    const clipped_run scans = clip_scan_run(scan_run{first, last}, store);
    const int n = store.point_count;
    {
        output_file out(fs, fs.outputs.open_write(fs.outputs.context, "out"), 0);
        check(write_html_view(out, store, scans, name, request));
        check(out.finish());
    }
    const std::string& page = f.output;

    // One data element, its JSON up to the element's end.
    const size_t start = page.find(data_start);
    check(start != std::string::npos && page.find(data_start, start + 1) == std::string::npos);
    const size_t json_start = start + data_start.size();
    const size_t end = page.find("</script>", json_start);
    check(end != std::string::npos);
    const std::string_view json_text(page.data() + json_start, end - json_start);
    check(json_text.find('<') == std::string_view::npos);
    check(page.rfind("<!DOCTYPE html>", 0) == 0 && page.size() >= 8 &&
          page.compare(page.size() - 8, 8, "</html>\n") == 0);
    const nlohmann::json json = nlohmann::json::parse(json_text);

    bool ascii = true;
    for (char c : name) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (ascii) check(json.at("file").get<std::string>() == name);
    check(json.at("beams").get<int>() == n);
    check(json.at("scanCount").get<int64_t>() == store.scan_count);
    const int64_t count = scans.count();
    check(json.at("first").get<int64_t>() == (count > 0 ? scans.from : 0));
    check(json.at("last").get<int64_t>() == (count > 0 ? scans.to : -1));
    check(json.at("valueLimit").get<uint64_t>() == request.value_limit);
    check(json.at("maxRange").get<int32_t>() == max_range);
    check(json.at("rate").get<double>() == request.rate);
    check(json.at("angles").size() == static_cast<size_t>(n));

    // Every step-th scan of the run: the fewest that fit the limit, or one.
    const int64_t step = json.at("step").get<int64_t>();
    const int64_t held = json.at("held").get<int64_t>();
    check(step >= 1);
    const auto fit = [&](int64_t k) {
        return static_cast<uint64_t>((count + k - 1) / k) * static_cast<uint64_t>(n) <= request.value_limit;
    };
    if (count == 0) {
        check(held == 0);
    } else {
        check(held == (count + step - 1) / step);
        check(fit(step) || held == 1);
        check(step == 1 || !fit(step - 1));
    }

    // The held values: base64, zlib, then each beam after the first its
    // difference from the one before.
    const size_t value_bytes = static_cast<size_t>(held) * 2 * static_cast<size_t>(n);
    const std::vector<unsigned char> compressed = from_base64(json.at("ranges").get<std::string>());
    std::vector<unsigned char> values(value_bytes + 1);
    uLongf got = static_cast<uLongf>(values.size());
    check(uncompress(values.data(), &got, compressed.data(), static_cast<uLong>(compressed.size())) == Z_OK);
    check(got == value_bytes);
    uint64_t returns = 0, no_returns = 0;
    for (int64_t k = 0; k < held; ++k) {
        const unsigned char* expected = store.scan_values(static_cast<int32_t>(scans.from + k * step));
        const unsigned char* at = values.data() + static_cast<size_t>(k) * 2 * static_cast<size_t>(n);
        uint16_t sum = 0;
        for (int i = 0; i < n; ++i) {
            const auto stored = static_cast<uint16_t>(at[2 * i] | at[2 * i + 1] << 8);
            sum = static_cast<uint16_t>(i == 0 ? stored : sum + stored);
            check(sum == static_cast<uint16_t>(expected[2 * i] | expected[2 * i + 1] << 8));
            const auto raw = static_cast<int16_t>(sum);
            const bool none = raw == 0 || (max_range > 0 && raw >= max_range);
            (none ? no_returns : returns) += 1;
        }
    }
    check(json.at("returns").get<uint64_t>() == returns);
    check(json.at("noReturns").get<uint64_t>() == no_returns);

    // The unit, then each beam's cosine and sine, as float64.
    const std::vector<unsigned char> geometry = from_base64(json.at("geometry").get<std::string>());
    check(geometry.size() == 8 * (1 + 2 * static_cast<size_t>(n)));
    double unit;
    std::memcpy(&unit, geometry.data(), 8);  // little-endian hosts
    check(unit == static_cast<double>(store.unit) || (unit != unit && store.unit != store.unit));
    release_scan_store(store, fs);
    return 0;
}
