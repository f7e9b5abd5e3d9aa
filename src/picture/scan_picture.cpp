#include "picture/scan_picture.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "picture/picture_layout.h"
#include "picture/xml_text.h"
#include "scan/beam_table.h"

namespace scanlist::picture {

namespace {

// Layout below the plot, in SVG pixels.
constexpr double margin_bottom = 46;
// The legend: two columns under the plot's axis labels.
constexpr double legend_gap = 10;
constexpr double column_width = 380;
constexpr double row_height = 18;
// Rows of the right column with one of its two optional lines.
constexpr int legend_rows = 6;
constexpr double colour_bar_width = 256;
// A file name longer than this many characters shows its end only.
constexpr size_t legend_name_length = 44;
// A <path> per colour band, split after this many points so no attribute
// grows past what XML parsers accept by default.
constexpr size_t points_per_path = 10000;

// A drawing coordinate: two decimals, trailing zeros dropped.
void put_number(hooked_string& out, double value) {
    char buffer[64];
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value,
                                      std::chars_format::fixed, 2);
    if (error != std::errc()) {
        out += '0';
        return;
    }
    char* dot = std::find(buffer, end, '.');
    if (dot != end) {
        while (end[-1] == '0') --end;
        if (end[-1] == '.') --end;
    }
    if (end - buffer == 2 && buffer[0] == '-' && buffer[1] == '0') {
        out += '0';
        return;
    }
    out.append(buffer, end);
}

// One value through printf's `format`, cut to short_text's capacity.
short_text printed(const char* format, double value) {
    short_text text;
    std::snprintf(text.data, sizeof text.data, format, value);
    text.size = std::strlen(text.data);
    return text;
}

template <class Integer>
short_text decimal(Integer n) {
    short_text text;
    text.size = static_cast<size_t>(std::to_chars(text.data, text.data + short_text::capacity, n).ptr -
                                    text.data);
    return text;
}

struct svg_writer {
    hooked_string& out;

    void number(double value) { put_number(out, value); }
    void attribute(const char* name, double value) {
        out += ' ';
        out += name;
        out += "=\"";
        number(value);
        out += '"';
    }
    // <text> at (x, y): its opening tag, then the caller's escaped content,
    // then close_text().
    void open_text(double x, double y, std::string_view extra = "") {
        out += "<text";
        attribute("x", x);
        attribute("y", y);
        out += extra;
        out += '>';
    }
    void close_text() { out += "</text>\n"; }
    void text(double x, double y, std::string_view content, std::string_view extra = "") {
        open_text(x, y, extra);
        out += content;
        close_text();
    }
};

// What the picture shows besides the points: the fan's outline, the grid
// step and the colour bands.
struct picture_parts {
    explicit picture_parts(const file_system& fs) : fan(hook_allocator<char>(fs)) {}

    hooked_string fan;  // path data of the fan's outline, "" when none is drawn
    double reach = 0;   // the farthest point's distance from the sensor
    double step = 1;    // grid spacing in metres
    int bands = 1;
    int64_t scans = 0;  // scans in the run
};

picture_parts plan_parts(const scan_store& store, const point_selection& selection,
                         const picture_frame& frame, const file_system& fs) {
    picture_parts parts(fs);
    parts.scans = selection.first <= selection.last
                      ? int64_t{selection.last} - selection.first + 1 : 0;
    parts.bands = static_cast<int>(std::clamp<int64_t>(parts.scans, 1, max_colour_bands));
    parts.step = grid_step(frame.min_x, frame.max_x, frame.min_y, frame.max_y);

    // The beam fan out to the farthest point drawn: the rays of the first
    // and last beam, and the arc through the beam directions between them.
    for (const drawn_point& p : selection.points)
        parts.reach = std::max(parts.reach, sensor_distance(p.x, p.y));
    if (!(parts.reach > 0 && std::isfinite(parts.reach)) || store.point_count < 1) return parts;
    beam_table table;
    build_beam_table(table, store);
    const int count = store.point_count;
    const int stride = std::max(1, (count + 179) / 180);
    hooked_string& fan = parts.fan;
    fan += 'M';
    put_number(fan, frame.px(0));
    fan += ' ';
    put_number(fan, frame.py(0));
    for (int i = 0;; i = std::min(i + stride, count - 1)) {
        const double x = parts.reach * table.cosine[static_cast<size_t>(i)];
        const double y = parts.reach * table.sine[static_cast<size_t>(i)];
        if (!std::isfinite(x) || !std::isfinite(y)) {
            fan.clear();
            break;
        }
        fan += 'L';
        put_number(fan, frame.px(x));
        fan += ' ';
        put_number(fan, frame.py(y));
        if (i == count - 1) break;
    }
    if (!fan.empty()) fan += 'Z';
    return parts;
}

// The plot's box as x, y, width and height attributes.
void frame_box(svg_writer& svg, const picture_frame& frame) {
    svg.attribute("x", frame.left);
    svg.attribute("y", frame.top);
    svg.attribute("width", frame.width);
    svg.attribute("height", frame.height);
}

// Path data of a line through x (in pixels) from the plot's top to its bottom.
void vertical_line(svg_writer& svg, const picture_frame& frame, double x) {
    svg.out += 'M';
    svg.number(x);
    svg.out += ' ';
    svg.number(frame.top);
    svg.out += 'V';
    svg.number(frame.top + frame.height);
}

// Path data of a line through y (in pixels) from the plot's left to its right.
void horizontal_line(svg_writer& svg, const picture_frame& frame, double y) {
    svg.out += 'M';
    svg.number(frame.left);
    svg.out += ' ';
    svg.number(y);
    svg.out += 'H';
    svg.number(frame.left + frame.width);
}

// The fan's outline as a <path> with `style`; nothing when no fan is drawn.
void draw_fan(svg_writer& svg, const picture_parts& parts, std::string_view style) {
    if (parts.fan.empty()) return;
    svg.out += "<path ";
    svg.out += style;
    svg.out += " d=\"";
    svg.out += parts.fan;
    svg.out += "\"/>\n";
}

// One path for every grid line, the columns first.
void draw_grid(svg_writer& svg, const picture_frame& frame, const grid_lines& columns,
               const grid_lines& rows, double step) {
    svg.out += "<path fill=\"none\" stroke=\"#d8d8d8\" stroke-width=\"1\" d=\"";
    for (double k = columns.first; k <= columns.last; ++k)
        vertical_line(svg, frame, frame.px(k * step));
    for (double k = rows.first; k <= rows.last; ++k)
        horizontal_line(svg, frame, frame.py(k * step));
    svg.out += "\"/>\n";
}

// The axes through the sensor; the origin is always inside the frame.
void draw_axes(svg_writer& svg, const picture_frame& frame) {
    svg.out += "<path fill=\"none\" stroke=\"#9a9a9a\" stroke-width=\"1\" d=\"";
    vertical_line(svg, frame, frame.px(0));
    horizontal_line(svg, frame, frame.py(0));
    svg.out += "\"/>\n";
}

// A grid line's label: its coordinate in metres; "+ 0.0" turns the -0
// that ceil gives just below zero into 0.
short_text tick_label(double k, double step) { return printed("%.10g", k * step + 0.0); }

// Tick labels below and left of the plot, thinned where the lines stand
// closer than a label is wide (40 pixels) or high (18).
void draw_tick_labels(svg_writer& svg, const picture_frame& frame, const grid_lines& columns,
                      const grid_lines& rows, double step) {
    const double spacing = step * frame.scale;
    const double x_stride = std::max(1.0, std::ceil(40 / spacing));
    const double y_stride = std::max(1.0, std::ceil(18 / spacing));
    svg.out += "<g fill=\"#404040\" font-size=\"11\">\n";
    for (double k = columns.first; k <= columns.last; ++k) {
        if (std::fmod(k, x_stride) != 0) continue;
        svg.text(frame.px(k * step), frame.top + frame.height + 15, tick_label(k, step).view(),
                 " text-anchor=\"middle\"");
    }
    for (double k = rows.first; k <= rows.last; ++k) {
        if (std::fmod(k, y_stride) != 0) continue;
        svg.text(frame.left - 6, frame.py(k * step) + 4, tick_label(k, step).view(),
                 " text-anchor=\"end\"");
    }
    svg.out += "</g>\n";
}

// "x (m)" under the plot and "y (m)" turned up along its left side.
void draw_axis_titles(svg_writer& svg, const picture_frame& frame) {
    hooked_string& out = svg.out;
    svg.text(frame.left + frame.width / 2, frame.top + frame.height + 36, "x (m)",
             " text-anchor=\"middle\"");
    const double x = 16, y = frame.top + frame.height / 2;
    out += "<text";
    svg.attribute("x", x);
    svg.attribute("y", y);
    out += " text-anchor=\"middle\" transform=\"rotate(-90 ";
    svg.number(x);
    out += ' ';
    svg.number(y);
    out += ")\">y (m)</text>\n";
}

// The fan, grid, axes, frame and tick labels. Inside the plot's clip: the
// fan's fill under the grid and axes, its dashed outline over them.
void draw_plot_area(svg_writer& svg, const picture_frame& frame, const picture_parts& parts) {
    hooked_string& out = svg.out;
    out += "<defs><clipPath id=\"plot\"><rect";
    frame_box(svg, frame);
    out += "/></clipPath></defs>\n";

    const grid_lines columns = lines_of(frame.min_x, frame.max_x, parts.step);
    const grid_lines rows = lines_of(frame.min_y, frame.max_y, parts.step);
    out += "<g clip-path=\"url(#plot)\">\n";
    draw_fan(svg, parts, "fill=\"#eef2f8\" stroke=\"none\"");
    draw_grid(svg, frame, columns, rows, parts.step);
    draw_axes(svg, frame);
    draw_fan(svg, parts,
             "fill=\"none\" stroke=\"#7a8aa0\" stroke-width=\"1\" stroke-dasharray=\"4 3\"");
    out += "</g>\n";
    out += "<rect fill=\"none\" stroke=\"#606060\" stroke-width=\"1\"";
    frame_box(svg, frame);
    out += "/>\n";

    draw_tick_labels(svg, frame, columns, rows, parts.step);
    draw_axis_titles(svg, frame);
}

// The sensor, then the points over it so it hides none.
void draw_points(svg_writer& svg, const picture_frame& frame, const point_selection& selection,
                 int bands) {
    hooked_string& out = svg.out;
    out += "<circle fill=\"#000000\" stroke=\"#ffffff\" stroke-width=\"1.5\" r=\"4\"";
    svg.attribute("cx", frame.px(0));
    svg.attribute("cy", frame.py(0));
    out += "/>\n";

    // Round caps on zero-length segments make dots; fewer points, bigger dots.
    const size_t drawn = selection.points.size();
    const double dot = drawn <= 5000 ? 4 : drawn <= 50000 ? 2.4 : 1.6;
    out += "<g fill=\"none\" stroke-linecap=\"round\"";
    svg.attribute("stroke-width", dot);
    out += ">\n";
    int open_band = -1;
    size_t in_path = 0;
    for (const drawn_point& p : selection.points) {
        const int band = colour_band(p.scan, selection.first, selection.last, bands);
        if (band != open_band || in_path == points_per_path) {
            if (open_band >= 0) out += "\"/>\n";
            out += "<path stroke=\"";
            out += ramp_colour(band, bands).view();
            out += "\" d=\"";
            open_band = band;
            in_path = 0;
        }
        out += 'M';
        svg.number(frame.px(p.x));
        out += ' ';
        svg.number(frame.py(p.y));
        out += "h0";
        ++in_path;
    }
    if (open_band >= 0) out += "\"/>\n";
    out += "</g>\n";
}

// A number as printf prints it, made safe for the markup as all text is.
void put_printed(hooked_string& out, const char* format, double value) {
    append_xml_text(out, printed(format, value).view());
}

// The file name in bold; a long one shows its end, after an ellipsis, in
// legend_name_length characters.
void put_file_name(hooked_string& out, std::string_view name) {
    out += "<tspan font-weight=\"bold\">";
    const size_t name_length = xml_char_count(name);
    if (name_length > legend_name_length) {
        out += "\u2026";
        append_xml_text(out, name, name_length - (legend_name_length - 1));
    } else {
        append_xml_text(out, name);
    }
    out += "</tspan>";
}

// The header's three values, each as %g prints it.
void put_geometry(hooked_string& out, const scan_store& store) {
    out += "Angular range ";
    put_printed(out, "%g", store.angular_range);
    out += "\u00b0, resolution ";
    put_printed(out, "%g", store.angular_resolution);
    out += "\u00b0, unit ";
    put_printed(out, "%g", store.unit);
}

// Which scans the run holds.
void put_run(hooked_string& out, const point_selection& selection, int64_t scans) {
    if (scans == 0) {
        out += "No scans in the run";
    } else if (scans == 1) {
        out += "Scan ";
        out += decimal(selection.first).view();
    } else {
        out += "Scans ";
        out += decimal(selection.first).view();
        out += " to ";
        out += decimal(selection.last).view();
        out += " (";
        out += decimal(scans).view();
        out += " scans)";
    }
}

// The colour ramp from (x, y), one band per colour, with the first scan's
// number under its left end and the last's under its right.
void draw_colour_bar(svg_writer& svg, const point_selection& selection, const picture_parts& parts,
                     double x, double y) {
    hooked_string& out = svg.out;
    const double band_width = colour_bar_width / parts.bands;
    for (int b = 0; b < parts.bands; ++b) {
        out += "<rect";
        svg.attribute("x", x + b * band_width);
        svg.attribute("y", y);
        // A hair wider than the band, so no seam shows between two.
        svg.attribute("width", band_width + (b + 1 < parts.bands ? 0.5 : 0));
        svg.attribute("height", 10);
        out += " fill=\"";
        out += ramp_colour(b, parts.bands).view();
        out += "\"/>\n";
    }
    svg.text(x, y + 23, decimal(selection.first).view(), " font-size=\"11\"");
    if (parts.scans > 1)
        svg.text(x + colour_bar_width, y + 23, decimal(selection.last).view(),
                 " font-size=\"11\" text-anchor=\"end\"");
}

// A column of legend rows from (x, y), one text line each.
struct legend_column {
    svg_writer& svg;
    double x;
    double y;

    // A row whose text `put` appends to the markup; the y it stands at.
    template <class Put>
    double row(Put put) {
        const double at = y;
        svg.open_text(x, at);
        put(svg.out);
        svg.close_text();
        y += row_height;
        return at;
    }
};

// The left column from (x, top): what was drawn, from where, and the
// colours of the scans.
void draw_source_column(svg_writer& svg, const scan_store& store, std::string_view name,
                        const point_selection& selection, const picture_parts& parts, double x,
                        double top) {
    legend_column column{svg, x, top + 12};
    column.row([&](hooked_string& out) { put_file_name(out, name); });
    column.row([&](hooked_string& out) { put_geometry(out, store); });
    const double run_y =
        column.row([&](hooked_string& out) { put_run(out, selection, parts.scans); });
    // The bar's top stands 8 pixels above where a next row's baseline would.
    if (parts.scans > 0) draw_colour_bar(svg, selection, parts, x, run_y + (row_height - 8));
}

// How many points were drawn, and how thinly.
void put_points_drawn(hooked_string& out, const point_selection& selection) {
    const size_t drawn = selection.points.size();
    if (drawn == 0) {
        out += "No points drawn";
    } else if (drawn == 1) {
        out += "1 point drawn";
    } else {
        out += decimal(drawn).view();
        out += " points drawn";
    }
    if (selection.step > 1) {
        out += " (every ";
        out += ordinal(selection.step).view();
        out += " point)";
    }
}

// How many values were no return, and what counted as one.
void put_no_returns(hooked_string& out, const point_selection& selection) {
    out += decimal(selection.zero).view();
    if (selection.max_range > 0) {
        out += " no-return ranges not drawn (0 or at least ";
        out += decimal(static_cast<uint64_t>(selection.max_range)).view();
        out += ")";
    } else {
        out += " zero ranges not drawn (no return)";
    }
}

// The points the picture's radius left out (selection.beyond > 0).
void put_beyond(hooked_string& out, const point_selection& selection) {
    out += decimal(selection.beyond).view();
    out += selection.beyond == 1 ? " point" : " points";
    out += " beyond ";
    put_printed(out, "%.1f", selection.radius);
    out += " m not shown";
}

// The points whose coordinates are not finite, and the unit that made
// them so (selection.non_finite > 0).
void put_non_finite(hooked_string& out, const point_selection& selection, const scan_store& store) {
    out += decimal(selection.non_finite).view();
    out += " points not finite (unit ";
    put_printed(out, "%g", store.unit);
    out += "), not drawn";
}

// The keys below the counts, as the column's next rows: the grid step,
// the sensor's mark and, when drawn, the fan's.
void draw_keys(legend_column& column, const picture_parts& parts) {
    svg_writer& svg = column.svg;
    const double x = column.x;
    column.row([&](hooked_string& out) {
        out += "Grid ";
        put_printed(out, "%.10g", parts.step);
        out += " m";
    });
    const double y = column.y;
    svg.out += "<circle fill=\"#000000\" r=\"4\"";
    svg.attribute("cx", x + 5);
    svg.attribute("cy", y - 4);
    svg.out += "/>\n";
    svg.text(x + 16, y, "Sensor at the origin");
    if (parts.fan.empty()) return;
    const double fan_y = y + row_height;
    svg.out += "<rect fill=\"#eef2f8\" stroke=\"#7a8aa0\" stroke-dasharray=\"4 3\" width=\"10\" height=\"10\"";
    svg.attribute("x", x);
    svg.attribute("y", fan_y - 9);
    svg.out += "/>\n";
    svg.open_text(x + 16, fan_y);
    svg.out += "Beam fan out to ";
    put_printed(svg.out, "%.4g", parts.reach);
    svg.out += " m";
    svg.close_text();
}

// The right column from (x, top): what was drawn and what was not, one
// row each (the last two only when there is such a point), then the keys.
void draw_counts_column(svg_writer& svg, const scan_store& store, const point_selection& selection,
                        const picture_parts& parts, double x, double top) {
    legend_column column{svg, x, top + 12};
    column.row([&](hooked_string& out) { put_points_drawn(out, selection); });
    column.row([&](hooked_string& out) { put_no_returns(out, selection); });
    if (selection.beyond > 0) column.row([&](hooked_string& out) { put_beyond(out, selection); });
    if (selection.non_finite > 0)
        column.row([&](hooked_string& out) { put_non_finite(out, selection, store); });
    draw_keys(column, parts);
}

// Two columns from (x, top): what was drawn from where, then what was not
// and the keys.
void draw_legend(svg_writer& svg, const scan_store& store, std::string_view name,
                 const point_selection& selection, const picture_parts& parts, double x,
                 double top) {
    svg.out += "<g fill=\"#202020\">\n";
    draw_source_column(svg, store, name, selection, parts, x, top);
    draw_counts_column(svg, store, selection, parts, x + column_width, top);
    svg.out += "</g>\n";
}

// The document; std::bad_alloc (from hook_allocator) when fs refuses a block.
hooked_string picture_document(const scan_store& store, std::string_view name, int32_t first,
                               int32_t last, const file_system& fs, uint64_t point_limit,
                               no_return_rule rule) {
    const point_selection selection = select_points(store, first, last, fs, point_limit, rule);
    const picture_frame frame = fit_frame(selection);
    const picture_parts parts = plan_parts(store, selection, frame, fs);

    const double legend_top = frame.top + frame.height + margin_bottom + legend_gap;
    const double width = std::ceil(std::max(frame.left + frame.width + 16, frame.left + 2 * column_width));
    const int rows = legend_rows + (selection.non_finite > 0 && selection.beyond > 0);
    const double height = std::ceil(legend_top + rows * row_height);

    hooked_string out{hook_allocator<char>(fs)};
    svg_writer svg{out};
    out.reserve(selection.points.size() * 17 + 16384);
    out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\"";
    svg.attribute("width", width);
    svg.attribute("height", height);
    out += " viewBox=\"0 0 ";
    svg.number(width);
    out += ' ';
    svg.number(height);
    out += "\" font-family=\"DejaVu Sans, Liberation Sans, Arial, sans-serif\" font-size=\"12\">\n";
    out += "<title>";
    append_xml_text(out, name);
    out += "</title>\n";
    out += "<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n";
    draw_plot_area(svg, frame, parts);
    draw_points(svg, frame, selection, parts.bands);
    draw_legend(svg, store, name, selection, parts, frame.left, legend_top);
    out += "</svg>\n";
    return out;
}

}  // namespace

short_text ordinal(uint64_t n) {
    const char* suffix = "th";
    if (n % 100 < 11 || n % 100 > 13) {
        switch (n % 10) {
            case 1: suffix = "st"; break;
            case 2: suffix = "nd"; break;
            case 3: suffix = "rd"; break;
            default: break;
        }
    }
    short_text text = decimal(n);
    text.data[text.size++] = suffix[0];
    text.data[text.size++] = suffix[1];
    return text;
}

short_text ramp_colour(int band, int bands) {
    const double t = bands > 1 ? static_cast<double>(band) / (bands - 1) : 0.0;
    const double hue = 240.0 * (1.0 - t);
    // HSL to RGB with saturation 1 and lightness 0.45.
    const double lightness = 0.45;
    const double chroma = (1 - std::fabs(2 * lightness - 1));
    const double h = hue / 60.0;
    const double x = chroma * (1 - std::fabs(std::fmod(h, 2.0) - 1));
    double r = 0, g = 0, b = 0;
    if (h < 1) {
        r = chroma, g = x;
    } else if (h < 2) {
        r = x, g = chroma;
    } else if (h < 3) {
        g = chroma, b = x;
    } else if (h < 4) {
        g = x, b = chroma;
    } else if (h < 5) {
        r = x, b = chroma;
    } else {
        r = chroma, b = x;
    }
    const double m = lightness - chroma / 2;
    auto byte = [m](double v) {
        return static_cast<unsigned>(std::lround(std::clamp((v + m) * 255.0, 0.0, 255.0)));
    };
    short_text text;
    text.size = static_cast<size_t>(
        std::snprintf(text.data, sizeof text.data, "#%02x%02x%02x", byte(r), byte(g), byte(b)));
    return text;
}

int colour_band(int32_t scan, int32_t first, int32_t last, int bands) {
    if (bands <= 1 || last <= first) return 0;
    const int64_t scans = int64_t{last} - first + 1;
    const int64_t band = (int64_t{scan} - first) * bands / scans;
    return static_cast<int>(std::clamp<int64_t>(band, 0, bands - 1));
}

bool draw_scan_picture(hooked_string& svg, const scan_store& store, std::string_view name,
                       int32_t first, int32_t last, const file_system& fs,
                       uint64_t point_limit, no_return_rule rule) noexcept {
    try {
        svg = picture_document(store, name, first, last, fs, point_limit, rule);
        return true;
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
        // A text past what a string can hold: memory all the same.
    }
    // Whatever was built is released on the way out; the caller gets none of it.
    svg = hooked_string(hook_allocator<char>(fs));
    return false;
}

}  // namespace scanlist::picture
