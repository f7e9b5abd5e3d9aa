#include "export/html_view.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include <nlohmann/json.hpp>

#include "export/export_format.h"
#include "export/segmented_deflate.h"
#include "listing/number_format.h"
#include "scan/beam_table.h"
#include "scan/little_endian.h"

namespace scanlist {

// The page, generated from html_view_page.html at build time.
extern const char html_view_page[];
extern const size_t html_view_page_size;

namespace {

constexpr std::string_view data_marker = "/*scan-data*/";

// zlib's level for the values, chosen by measurement on 100 MB recordings
// (bench/run.sh's page row): on 15 cores and on 2 the page took about the
// MCAP export's time, where level 9 takes 6 to 20 times as long for a page
// 2 % smaller, and level 1 half as long for one 16 % larger.
constexpr int page_deflate_level = 6;

// What the writer tells the page about the held values beyond the values
// themselves: beams with and without a return, and the distance that
// 95 % of the returns lie within (the view's first fit and the top of the
// colour scale, in metres): one scan at a time is seen, so the fit follows
// where most of its points are, not the run's farthest few.
struct held_summary {
    uint64_t returns = 0;
    uint64_t no_returns = 0;
    double fit = 0;  // 0: no return to fit, or no finite distance
};

held_summary summarize(const std::vector<unsigned char>& values, no_return_rule no_return,
                       float unit) {
    held_summary summary;
    std::vector<uint64_t> by_magnitude(32769, 0);  // |raw|, -32768 included
    for (size_t k = 0; k + 1 < values.size(); k += 2) {
        const auto v = static_cast<int16_t>(static_cast<uint16_t>(values[k] | values[k + 1] << 8));
        if (no_return(v)) {
            ++summary.no_returns;
            continue;
        }
        ++summary.returns;
        ++by_magnitude[static_cast<size_t>(v < 0 ? -static_cast<int32_t>(v) : v)];
    }
    if (summary.returns == 0) return summary;
    // The smallest magnitude that at least 95 % of the returns reach down to.
    const uint64_t wanted = (summary.returns * 95 + 99) / 100;
    uint64_t seen = 0;
    size_t magnitude = 0;
    for (; magnitude < by_magnitude.size(); ++magnitude) {
        seen += by_magnitude[magnitude];
        if (seen >= wanted) break;
    }
    const double fit = std::fabs(static_cast<double>(magnitude) / static_cast<double>(unit));
    summary.fit = std::isfinite(fit) ? fit : 0;
    return summary;
}

// Each scan's values, beam 1 on, as the difference from the beam before,
// modulo 2^16: neighbouring beams mostly see the same surface, so the
// differences are small and compress about a quarter better. The page adds
// them up again in int16.
void to_differences(std::vector<unsigned char>& values, int point_count) {
    const size_t scan_bytes = 2 * static_cast<size_t>(point_count);
    for (size_t start = 0; start + scan_bytes <= values.size(); start += scan_bytes) {
        unsigned char* v = values.data() + start;
        for (size_t k = scan_bytes - 2; k >= 2; k -= 2) {
            const auto here = static_cast<uint16_t>(v[k] | v[k + 1] << 8);
            const auto before = static_cast<uint16_t>(v[k - 2] | v[k - 1] << 8);
            const auto difference = static_cast<uint16_t>(here - before);
            v[k] = static_cast<unsigned char>(difference & 0xff);
            v[k + 1] = static_cast<unsigned char>(difference >> 8);
        }
    }
}

std::string listing_text(size_t (*format)(float, char*), float value) {
    char text[max_fixed_length];
    return std::string(text, format(value, text));
}

// Inside <script type="application/json">, only "</script" or "<!--" could
// end or change the element; with no '<' at all neither can occur, and
// '<' appears only in strings, where \u003c is the same character.
std::string safe_in_script(const std::string& json) {
    std::string out;
    out.reserve(json.size());
    for (char c : json) {
        if (c == '<') {
            out += "\\u003c";
        } else {
            out += c;
        }
    }
    return out;
}

// Takes the compressed values in order and writes them as base64, the
// odd bytes of a piece carried to the next; tells the progress hook of
// the values written.
struct base64_writer {
    base64_writer(output_file& o, const html_view_request& r) : out(o), request(r) {}

    output_file& out;
    const html_view_request& request;
    std::string text;
    std::array<unsigned char, 3> carry{};
    size_t carried = 0;

    // No exception leaves it: short of memory it refuses the piece.
    static bool take(void* context, const unsigned char* data, size_t size, size_t consumed) {
        try {
            return static_cast<base64_writer*>(context)->write(data, size, consumed);
        } catch (const std::bad_alloc&) {
            return false;
        }
    }

    bool write(const unsigned char* data, size_t size, size_t consumed) {
        text.clear();
        if (carried > 0) {  // 1 or 2 bytes wait for the rest of their group
            const size_t fill = std::min(size, 3 - carried);
            std::memcpy(carry.data() + carried, data, fill);
            carried += fill;
            data += fill;
            size -= fill;
            if (carried == 3) {
                append_base64(text, carry.data(), 3);
                carried = 0;
            }
        }
        const size_t whole = size / 3 * 3;
        append_base64(text, data, whole);
        if (size > whole) {  // nothing is carried now
            std::memcpy(carry.data(), data + whole, size - whole);
            carried = size - whole;
        }
        out.put_block(text.data(), text.size());
        if (request.progress != nullptr && consumed > 0)
            request.progress(request.progress_context, consumed);
        return !out.failed();
    }
    void finish() {
        text.clear();
        append_base64(text, carry.data(), carried);
        out.put_block(text.data(), text.size());
    }
};

bool write_page(output_file& out, const scan_store& store, clipped_run scans,
                std::string_view input_name, const html_view_request& request) {
    const int n = store.point_count;
    const html_thinning thinning = thin_run(scans, n, request.value_limit);

    std::vector<unsigned char> values(static_cast<size_t>(thinning.held) * 2 * static_cast<size_t>(n));
    for (int64_t k = 0; k < thinning.held; ++k)
        std::memcpy(values.data() + static_cast<size_t>(k) * 2 * static_cast<size_t>(n),
                    store.scan_values(static_cast<int32_t>(scans.from + k * thinning.step)),
                    2 * static_cast<size_t>(n));
    const held_summary summary = summarize(values, request.no_return, store.unit);
    to_differences(values, n);

    // The unit, then every cosine, then every sine, as the beam table has them.
    beam_table beams;
    build_beam_table(beams, store);
    std::vector<unsigned char> geometry(8 * (1 + 2 * static_cast<size_t>(n)));
    unsigned char* at = geometry.data();
    at = put_le(at, static_cast<double>(store.unit));
    for (int i = 0; i < n; ++i) at = put_le(at, beams.cosine[static_cast<size_t>(i)]);
    for (int i = 0; i < n; ++i) at = put_le(at, beams.sine[static_cast<size_t>(i)]);

    nlohmann::json angles = nlohmann::json::array();
    for (int i = 0; i < n; ++i) {
        char text[max_fixed_length];
        angles.push_back(std::string(text, format_shortest(beam_angle_degrees(store, i), text)));
    }
    std::string geometry_text;
    append_base64(geometry_text, geometry.data(), geometry.size());

    char resolution[max_fixed_length];
    const size_t resolution_size = format_fixed(store.angular_resolution, 2, resolution);
    // The ranges are written into the empty string left for them, as they
    // are compressed.
    const nlohmann::json data = {
        {"file", std::string(input_name)},
        {"header",
         {{"range", listing_text(format_truncated, store.angular_range)},
          {"resolution", std::string(resolution, resolution_size)},
          {"unit", listing_text(format_truncated, store.unit)}}},
        {"beams", n},
        {"scanCount", store.scan_count},
        {"first", scans.count() > 0 ? scans.from : 0},
        {"last", scans.count() > 0 ? scans.to : -1},
        {"step", thinning.step},
        {"held", thinning.held},
        {"valueLimit", request.value_limit},
        {"maxRange", request.no_return.max_range()},
        {"rate", request.rate},
        {"returns", summary.returns},
        {"noReturns", summary.no_returns},
        {"fit", summary.fit},
        {"angles", angles},
        {"geometry", geometry_text},
        {"ranges", ""},
    };
    const std::string json =
        safe_in_script(data.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    // Within a string every quote is escaped: this is the key.
    constexpr std::string_view ranges_key = "\"ranges\":\"";
    const size_t ranges = json.find(ranges_key);
    const std::string_view templ(html_view_page, html_view_page_size);
    const size_t marker = templ.find(data_marker);
    if (ranges == std::string::npos || marker == std::string_view::npos) return false;
    const size_t split = ranges + ranges_key.size();

    std::string head;
    head.reserve(marker + split);
    head.append(templ.substr(0, marker));
    head.append(json, 0, split);
    out.put_block(head.data(), head.size());
    base64_writer ranges_writer(out, request);
    const bool compressed =
        deflate_in_segments(values.data(), values.size(), page_deflate_level, out.fs(),
                            {&ranges_writer, &base64_writer::take});
    // A failed write is the output's to report (at finish), not a shortage.
    if (out.failed()) return true;
    if (!compressed) return false;
    ranges_writer.finish();
    std::string tail(json, split);
    tail.append(templ.substr(marker + data_marker.size()));
    out.put_block(tail.data(), tail.size());
    return true;
}

}  // namespace

html_thinning thin_run(clipped_run scans, int point_count, uint64_t value_limit) {
    const int64_t count = scans.count();
    if (count <= 0) return {1, 0};
    const auto per_scan = static_cast<uint64_t>(std::max(point_count, 1));
    const uint64_t fits = std::max<uint64_t>(value_limit / per_scan, 1);  // scans a page may hold
    const auto total = static_cast<uint64_t>(count);
    if (total <= fits) return {1, count};
    // The smallest step whose ceil(count / step) scans fit.
    uint64_t step = (total + fits - 1) / fits;
    while ((total + step - 1) / step > fits) ++step;
    return {static_cast<int64_t>(step), static_cast<int64_t>((total + step - 1) / step)};
}

bool html_view_path(std::string_view path) {
    for (std::string_view extension : find_output_format("html")->extensions)
        if (has_extension(path, extension)) return true;
    return false;
}

void append_base64(std::string& out, const unsigned char* data, size_t size) {
    static constexpr char digits[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    out.reserve(out.size() + (size + 2) / 3 * 4);
    size_t k = 0;
    for (; k + 3 <= size; k += 3) {
        const uint32_t word = uint32_t{data[k]} << 16 | uint32_t{data[k + 1]} << 8 | data[k + 2];
        out += digits[word >> 18];
        out += digits[word >> 12 & 63];
        out += digits[word >> 6 & 63];
        out += digits[word & 63];
    }
    if (size - k == 1) {
        const uint32_t word = uint32_t{data[k]} << 16;
        out += digits[word >> 18];
        out += digits[word >> 12 & 63];
        out += "==";
    } else if (size - k == 2) {
        const uint32_t word = uint32_t{data[k]} << 16 | uint32_t{data[k + 1]} << 8;
        out += digits[word >> 18];
        out += digits[word >> 12 & 63];
        out += digits[word >> 6 & 63];
        out += '=';
    }
}

uint64_t html_value_bytes(const scan_store& store, clipped_run scans, uint64_t value_limit) {
    const html_thinning thinning = thin_run(scans, store.point_count, value_limit);
    return static_cast<uint64_t>(thinning.held) * 2 * static_cast<uint64_t>(store.point_count);
}

bool write_html_view(output_file& out, const scan_store& store, clipped_run scans,
                     std::string_view input_name, const html_view_request& request) {
    try {
        return write_page(out, store, scans, input_name, request);
    } catch (const std::bad_alloc&) {
        return false;
    } catch (const nlohmann::json::exception&) {
        return false;
    }
}

}  // namespace scanlist
