// The picture of a run of scans as an SVG document: the points
// select_points chooses (point_selection.h) in the frame fit_frame gives
// (picture_layout.h), the sensor at the origin with +y up, a metre grid,
// the outline of the beam fan, the scans in a colour ramp from blue (first)
// to red (last), and a legend. Writing the file is the caller's business.
#pragma once

#include <cstdint>
#include <string_view>

#include "picture/picture_memory.h"
#include "picture/point_selection.h"
#include "platform/file_system.h"
#include "scan/scan_store.h"

namespace scanlist::picture {

// At most this many colours (and so <path> groups of a colour) in the ramp.
constexpr int max_colour_bands = 64;

// "1st", "2nd", "3rd", "4th", "11th", "12th", "13th", "21st", ...
short_text ordinal(uint64_t n);

// Colour `band` of `bands` (0 .. bands - 1) as "#rrggbb": HSL hue from 240
// (blue) for the first band to 0 (red) for the last; one band is blue.
short_text ramp_colour(int band, int bands);

// The band of `scan` when scans first..last share `bands` bands evenly.
int colour_band(int32_t scan, int32_t first, int32_t last, int bands);

// The whole SVG document for scans first..last of `store` into `svg`;
// `name` (the input file's name) goes into the title and the legend; no
// return is what `rule` says, and the legend names its limit if it has one. The
// points and the text take their memory from fs, and `svg` takes over the
// text's allocator. False, with `svg` empty, when fs refused a block: the
// picture never throws.
bool draw_scan_picture(hooked_string& svg, const scan_store& store, std::string_view name,
                       int32_t first, int32_t last, const file_system& fs,
                       uint64_t point_limit = default_point_limit,
                       no_return_rule rule = no_return_rule{}) noexcept;

}  // namespace scanlist::picture
