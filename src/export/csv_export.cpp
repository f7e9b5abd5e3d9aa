// CSV: a header row, then one row per beam, scan by scan, LF line ends:
//   scan,beam,angle_deg,range,x,y
//   0,0,0,166,1.660,0.000
//   0,1,0.5,0,,
// range is the raw value (the file's units: raw / unit is metres); x and y
// are metres and follow the point listing's number rules (three decimals
// through its fast path, or --decimals D through the exact one), so they
// read as in `scanlist -pt`; angle_deg is the shortest decimal of
// beam_angle_degrees, in the request's frame. A no-return beam keeps its
// range and has x and y empty (pandas reads NaN), or with --no-return zero
// the listing's zeros: its own point for a raw 0, 0.000 for one of at
// least --max-range. With --range-m a last column range_m holds raw / unit
// as the shortest decimal of that double, empty where x and y are.
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string_view>

#include "export/csv_columns.h"
#include "export/export_format.h"
#include "export/export_support.h"
#include "listing/fast_format.h"
#include "listing/number_format.h"
#include "platform/ordered_pipeline.h"
#include "platform/thread_limit.h"
#include "scan/beam_table.h"

namespace scanlist {

namespace {

using namespace export_detail;

// The CSV's columns, those every request has first, in the header's order.
enum column_at : size_t { scan_at, beam_at, angle_at, range_at, x_at, y_at, range_m_at };
constexpr csv_column columns[] = {{"scan", true}, {"beam", true}, {"angle_deg", false}, {"range", true},
                                  {"x", false},   {"y", false},   {"range_m", false}};
constexpr size_t columns_always = range_m_at;

size_t column_count(const export_request& request) { return columns_always + (request.range_m ? 1 : 0); }

// The header line of each count of columns, from columns_always to all.
constexpr size_t header_room = [] {
    size_t size = 0;
    for (const csv_column& c : columns) size += c.name.size() + 1;  // and a comma or the LF
    return size;
}();
struct header_line {
    std::array<char, header_room> text{};
    size_t size = 0;
};
constexpr auto header_lines = [] {
    std::array<header_line, std::size(columns) - columns_always + 1> lines{};
    for (size_t i = 0; i < lines.size(); ++i) {
        header_line& line = lines[i];
        for (size_t c = 0; c < columns_always + i; ++c) {
            if (c > 0) line.text[line.size++] = ',';
            for (const char letter : columns[c].name) line.text[line.size++] = letter;
        }
        line.text[line.size++] = '\n';
    }
    return lines;
}();

}  // namespace

std::span<const csv_column> csv_columns_of(const export_request& request) {
    return std::span(columns).first(column_count(request));
}

std::string_view csv_header(const export_request& request) {
    const header_line& line = header_lines[column_count(request) - columns_always];
    return {line.text.data(), line.size};
}

namespace {


// The row rules the text and the columns (fill_csv_columns) share. A
// beam is a row unless skip_zero leaves out its no return; a kept no
// return has x and y empty (NaN), unless --no-return zero gives it the
// listing's zeros: its own point for a raw 0, (0, 0) past --max-range.
inline bool csv_row_kept(bool skip, bool none) { return !(skip && none); }
inline bool csv_row_blank(bool as_nan, bool none) { return none && as_nan; }
// range_m of a row whose x and y are not empty.
inline double csv_range_m(int16_t v, bool none, double unit) { return none ? 0.0 : v / unit; }

// The points of one scan's `values` as the rows have them: the listing's,
// with the listing's zero for the beams at or past --max-range kept as
// zero (a raw 0 already has it).
void csv_points(const beam_table& beams, const unsigned char* values, int n, double unit,
                const export_request& request, double* xy) {
    points_of_scan(beams, values, n, unit, xy);
    const no_return_rule no_return = request.no_return;
    if (request.no_return_as != no_return_point::nan && no_return.max_range() > 0) {
        for (int i = 0; i < n; ++i)
            if (const int16_t v = value_at(values, i); v != 0 && no_return(v)) xy[2 * i] = xy[2 * i + 1] = 0;
    }
}

// "i,angle," for every beam, side by side, and where each starts.
constexpr size_t max_beam_text = 8 + max_fixed_length;

const range_item_table& range_items() {
    static const range_item_table items;
    return items;
}

class csv_writer {
public:
    csv_writer(const scan_store& store, const export_request& request, char* beam_text)
        : store_(store), request_(request), beam_text_(beam_text) {
        build_beam_table(beams_, store, request.frame);
        size_t at = 0;
        for (int i = 0; i < store.point_count; ++i) {
            beam_start_[i] = static_cast<uint32_t>(at);
            at += format_int(i, beam_text_ + at);
            beam_text_[at++] = ',';
            at += format_shortest(beam_angle_degrees(store, i, request.frame), beam_text_ + at);
            beam_text_[at++] = ',';
        }
        beam_start_[store.point_count] = static_cast<uint32_t>(at);
    }

    // Bytes of the beam texts of `store`, for the caller's block.
    static size_t beam_text_size(const scan_store& store) {
        return static_cast<size_t>(store.point_count) * max_beam_text;
    }

    template <class Sink>
    void operator()(Sink& out, int32_t s) const {
        // Locals only in the loops: a store through char* may alias
        // anything reached through a pointer (see the point listing).
        const int n = store_.point_count;
        const unsigned char* values = store_.scan_values(s);
        const double unit = store_.unit;
        const int decimals = request_.decimals;
        const bool skip = request_.skip_zero;
        const no_return_rule no_return = request_.no_return;
        const bool as_nan = request_.no_return_as == no_return_point::nan;
        const bool range_m = request_.range_m;
        const char* const beam_text = beam_text_;
        const uint32_t* const beam_start = beam_start_;
        const range_item_table& ranges = range_items();

        double xy[2 * max_points_per_scan];
        uint32_t keys[2 * max_points_per_scan];
        csv_points(beams_, values, n, unit, request_, xy);
        if (decimals == 0) classify_fixed3(xy, keys, 2 * static_cast<size_t>(n));

        char prefix[16] = {};
        size_t prefix_size = format_int(s, prefix);
        prefix[prefix_size++] = ',';

        // range_m: a comma and at most 330 bytes of a shortest decimal.
        constexpr size_t row_max = 16 + max_beam_text + 8 + 2 * max_fixed_length + 4 + 332;
        constexpr size_t room = output_file::max_reserve;
        char* at = out.reserve(room);
        char* limit = at + room - row_max;
        for (int i = 0; i < n; ++i) {
            const int16_t v = value_at(values, i);
            const bool none = no_return(v);
            if (!csv_row_kept(skip, none)) continue;
            if (at > limit) {
                out.commit(at);
                at = out.reserve(room);
                limit = at + room - row_max;
            }
            std::memcpy(at, prefix, 16);  // the bytes past prefix_size are overwritten
            at += prefix_size;
            const size_t beam_size = beam_start[i + 1] - beam_start[i];
            std::memcpy(at, beam_text + beam_start[i], beam_size);
            at += beam_size;
            at = ranges.put(v, at);
            if (csv_row_blank(as_nan, none)) {
                *at++ = ',';
                if (range_m) *at++ = ',';
                *at++ = '\n';
                continue;
            }
            if (decimals == 0) {
                at = put_keyed_fixed3(xy[2 * i], keys[2 * i], at);
                *at++ = ',';
                at = put_keyed_fixed3(xy[2 * i + 1], keys[2 * i + 1], at);
            } else {
                at += format_fixed(xy[2 * i], decimals, at);
                *at++ = ',';
                at += format_fixed(xy[2 * i + 1], decimals, at);
            }
            if (range_m) {
                *at++ = ',';
                at += format_shortest(csv_range_m(v, none, unit), at);
            }
            *at++ = '\n';
        }
        out.commit(at);
    }

private:
    const scan_store& store_;
    const export_request& request_;
    char* beam_text_;
    uint32_t beam_start_[max_points_per_scan + 1];
    beam_table beams_;
};

}  // namespace

uint64_t csv_size(const scan_store& store, clipped_run scans, const export_request& request,
                  const file_system& fs) {
    // Measured on a sample of the scans, formatted for real.
    const uint64_t header_size = csv_header(request).size();
    scoped_block text(fs, csv_writer::beam_text_size(store));
    if (!text) return header_size;
    const csv_writer writer(store, request, text.as<char>());
    return header_size + estimate_run_size(scans, writer);
}

bool write_csv(output_file& out, const scan_store& store, clipped_run scans,
               const export_request& request) {
    scoped_block text(out.fs(), csv_writer::beam_text_size(store));
    if (!text) return false;
    const csv_writer writer(store, request, text.as<char>());
    const std::string_view header = csv_header(request);
    out.put(header.data(), header.size());
    const size_t bytes_per_scan = 32 * static_cast<size_t>(store.point_count) + 16;
    write_scan_blocks(out, scans, bytes_per_scan, writer);
    return true;
}

namespace {

// A number as the CSV writes it with `decimals` (the listing's rules:
// reduced to 17 significant digits, rounded half away from zero), read
// back as a reader of the text reads it (the nearest double).
[[gnu::noinline]] double as_written_exactly(double value, int decimals) {
    char text[max_fixed_length + 8];
    const size_t n = format_fixed(value, decimals, text);
    if (text[n - 1] == 'f') return text[0] == '-' ? -INFINITY : INFINITY;
    if (text[n - 1] == 'n') return NAN;
    double back = 0;
    std::from_chars(text, text + n, back);
    return back;
}

// The same, without text where it can: |value| * 10^decimals is k + f
// with f clear of a half (by more than the product's and the 17-digit
// reduction's errors), so the digits are those of k or k + 1, and their
// decimal read back is k / 10^decimals, one correctly rounded division of
// exact numbers. Ties, near-ties and huge values take the text.
inline double as_written(double value, int decimals) {
    static constexpr double scales[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8,
                                        1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17};
    const double scale = scales[decimals];
    const double magnitude = std::fabs(value);
    // 17 significant digits reach no further than `decimals`: the text is
    // the value's 17-digit decimal, which reads back as the value itself.
    if (magnitude >= scales[16 - std::min(decimals, 16)] * (decimals == 17 ? 0.1 : 1.0) &&
        magnitude <= 1.7976931348623157e308)
        return value;
    const double y = magnitude * scale;
    if (!(y < 4e15)) return as_written_exactly(value, decimals);  // also nan
    const double whole = static_cast<double>(static_cast<int64_t>(y));  // y >= 0: the floor
    const double part = y - whole;  // exact below 2^52
    if (!(std::fabs(part - 0.5) > y * 1e-15 + 1e-300)) return as_written_exactly(value, decimals);
    // Without branches: which way a digit rounds is a coin toss the
    // processor cannot predict.
    const double k = whole + static_cast<double>(part > 0.5);
    const double back = std::copysign(k / scale, value);
    // A zero is written 0.000 even when negative; -0.0004 gives -0.000.
    return value == 0 ? 0.0 : back;
}

// Blocks of scans the columns are filled in: enough beams each to be
// worth a thread, and few enough that their first rows fit on the stack.
constexpr uint64_t least_beams_a_block = uint64_t{1} << 17;
constexpr size_t most_column_blocks = 1024;
// The threads of a fill, the calling one included, as the listing's own.
constexpr unsigned own_most_column_threads = 8;

}  // namespace

uint64_t csv_row_count(const scan_store& store, clipped_run scans, const export_request& request) {
    if (scans.count() <= 0) return 0;
    if (!request.skip_zero) return static_cast<uint64_t>(scans.count()) * static_cast<uint64_t>(store.point_count);
    const no_return_rule no_return = request.no_return;
    return count_kept(store, scans, [no_return](int16_t v) { return !no_return(v); });
}

bool fill_csv_columns(std::span<void* const> into, const scan_store& store, clipped_run scans,
                      const export_request& request, const file_system& fs) {
    if (into.size() != column_count(request)) return false;
    const int64_t count = scans.count();
    if (count <= 0) return true;
    const int n = store.point_count;
    const auto beams_a_scan = static_cast<uint64_t>(n);
    const int64_t scans_per_block = std::max<int64_t>(
        {1, static_cast<int64_t>(least_beams_a_block / beams_a_scan),
         (count + static_cast<int64_t>(most_column_blocks) - 1) / static_cast<int64_t>(most_column_blocks)});
    const auto blocks = static_cast<uint64_t>((count + scans_per_block - 1) / scans_per_block);
    const auto block_run = [&](uint64_t block) {
        const int64_t from = scans.from + static_cast<int64_t>(block) * scans_per_block;
        return clipped_run{from, std::min(scans.to, from + scans_per_block - 1)};
    };
    // Each block's first row: its scans' rows follow those of the blocks before.
    std::array<uint64_t, most_column_blocks + 1> first_row{};
    for (uint64_t block = 0; block < blocks; ++block)
        first_row[block + 1] = first_row[block] + csv_row_count(store, block_run(block), request);

    beam_table beams;
    build_beam_table(beams, store, request.frame);
    std::array<double, max_points_per_scan> degrees{};
    for (int i = 0; i < n; ++i) degrees[static_cast<size_t>(i)] = beam_angle_degrees(store, i, request.frame) + 0.0;
    const int decimals = request.decimals == 0 ? 3 : request.decimals;
    const bool skip = request.skip_zero;
    const bool as_nan = request.no_return_as == no_return_point::nan;
    const no_return_rule no_return = request.no_return;
    const double unit = store.unit;
    const auto fill = [&](unsigned, uint64_t block) {
        // Locals only in the loops, for the compiler to keep in registers.
        int64_t* const sc = static_cast<int64_t*>(into[scan_at]);
        int64_t* const be = static_cast<int64_t*>(into[beam_at]);
        int64_t* const ra = static_cast<int64_t*>(into[range_at]);
        double* const an = static_cast<double*>(into[angle_at]);
        double* const xs = static_cast<double*>(into[x_at]);
        double* const ys = static_cast<double*>(into[y_at]);
        double* const me = into.size() > range_m_at ? static_cast<double*>(into[range_m_at]) : nullptr;
        const clipped_run run = block_run(block);
        uint64_t at = first_row[block];
        double xy[2 * max_points_per_scan];
        for (int64_t k = run.from; k <= run.to; ++k) {
            const unsigned char* values = store.scan_values(static_cast<int32_t>(k));
            csv_points(beams, values, n, unit, request, xy);
            if (!skip) {
                // Every beam a row: column by column, loops the compiler
                // can unroll, then the empty x, y and range_m.
                for (int i = 0; i < n; ++i) sc[at + i] = k;
                for (int i = 0; i < n; ++i) be[at + i] = i;
                std::copy(degrees.begin(), degrees.begin() + n, an + at);
                for (int i = 0; i < n; ++i) ra[at + i] = value_at(values, i);
                for (int i = 0; i < n; ++i) {
                    xs[at + i] = as_written(xy[2 * i], decimals);
                    ys[at + i] = as_written(xy[2 * i + 1], decimals);
                }
                if (me != nullptr)
                    for (int i = 0; i < n; ++i) {
                        const int16_t v = value_at(values, i);
                        me[at + i] = csv_range_m(v, no_return(v), unit);
                    }
                if (as_nan)
                    for (int i = 0; i < n; ++i)
                        if (csv_row_blank(as_nan, no_return(value_at(values, i)))) {
                            xs[at + i] = ys[at + i] = NAN;
                            if (me != nullptr) me[at + i] = NAN;
                        }
                at += beams_a_scan;
                continue;
            }
            for (int i = 0; i < n; ++i) {
                const int16_t v = value_at(values, i);
                const bool none = no_return(v);
                if (!csv_row_kept(skip, none)) continue;
                sc[at] = k;
                be[at] = i;
                an[at] = degrees[static_cast<size_t>(i)];
                ra[at] = v;
                const bool blank = csv_row_blank(as_nan, none);
                xs[at] = blank ? NAN : as_written(xy[2 * i], decimals);
                ys[at] = blank ? NAN : as_written(xy[2 * i + 1], decimals);
                if (me != nullptr) me[at] = blank ? NAN : csv_range_m(v, none, unit);
                ++at;
            }
        }
    };
    const unsigned workers = static_cast<unsigned>(
        std::min<uint64_t>(threads_for_run(own_most_column_threads) - 1, blocks - 1));
    run_blocks_in_parallel(fs, blocks, workers, fill);
    return true;
}

}  // namespace scanlist
