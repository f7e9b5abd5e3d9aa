// scantool view's HTML player: one self-contained page that plays a run of
// scans on a 2D canvas, offline. The page's code and styles are inline
// (html_view_page.html, embedded at build time); the run is embedded as
// one JSON object:
//   - the raw int16 range values of the held scans, little-endian, scan
//     after scan, each beam after the first as its difference from the beam
//     before (modulo 2^16), compressed in zlib's format (the browser's
//     DecompressionStream("deflate") undoes it) and base64-encoded, the
//     stream made in segments on several threads (segmented_deflate.h);
//   - the unit and each beam's cosine and sine from the beam table, as
//     little-endian float64 in base64, so the page computes every point as
//     the point listing does: x = (raw / unit) * cos, y = (raw / unit) * sin;
//   - each beam's angle_deg text as the CSV export writes it.
// A run of more than a limit of values is thinned to every k-th scan, and
// the page says so.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "output/output_file.h"
#include "scan/no_return.h"
#include "scan/scan_selection.h"
#include "scan/scan_store.h"

namespace scanlist {

// Range values a page holds at most (16 MB of int16 before compression).
constexpr uint64_t html_value_limit = 8'000'000;

struct html_view_request {
    double rate = 10;          // playback speed the page starts with, scans per second
    no_return_rule no_return;  // the page applies the same rule to the values it holds
    uint64_t value_limit = html_value_limit;
    // Told, on the writing thread, of every `bytes` more of the held values
    // (html_value_bytes in all) compressed and written; none when null.
    void (*progress)(void* context, uint64_t bytes) = nullptr;
    void* progress_context = nullptr;
};

// The scans a page holds of `scans`: from, from + step, ... up to to, the
// smallest step that keeps held * point_count <= value_limit (1 when the
// whole run fits; held 0 for an empty run).
struct html_thinning {
    int64_t step;
    int64_t held;
};
html_thinning thin_run(clipped_run scans, int point_count, uint64_t value_limit);

// The bytes of values a page of `scans` holds: the held scans' int16s.
uint64_t html_value_bytes(const scan_store& store, clipped_run scans, uint64_t value_limit);

// Whether an output named `path` is a page: it ends in .html or .htm
// (ASCII case ignored).
bool html_view_path(std::string_view path);

// RFC 4648 base64 (with padding) of `size` bytes, appended to `out`.
void append_base64(std::string& out, const unsigned char* data, size_t size);

// Writes the whole page for scans.from..scans.to of `store` to `out`, with
// `input_name` as the page names the file. False only when memory ran out
// or zlib failed (a failed write is out's to report at finish); what was
// written is then no page. Reports nothing.
bool write_html_view(output_file& out, const scan_store& store, clipped_run scans,
                     std::string_view input_name, const html_view_request& request);

}  // namespace scanlist
