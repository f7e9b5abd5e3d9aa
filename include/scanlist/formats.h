// The file formats scanlist's library and programs write, with their
// facts: what scantool's help, its manual and the Python package's
// export_formats() say of each. Part of scanlist.h.
#pragma once

#include <string_view>
#include <vector>

namespace scanlist::api {

// A compression method a format takes, by the name write_export's
// export_options::compression gives it, and its levels: lowest to highest,
// and the one it has by default (all three 0 for "none").
struct compression_method {
    std::string_view name;
    int lowest = 0;
    int highest = 0;
    int standard = 0;
};

struct format_description {
    std::string_view name;         // "csv": write_export's format, scantool's --format
    std::string_view command;      // the scantool subcommand that writes it: export, list, view
    std::vector<std::string_view> extensions;  // ".csv"; an output's name chooses it by these
    std::vector<std::string_view> signatures;  // a file of it starts with one of these bytes
    std::string_view description;  // one line
    // The export options it takes, as the Python package names them
    // ("max_range"; scantool's --max-range); none for list's and view's.
    std::vector<std::string_view> options;
    std::vector<compression_method> compressions;  // none when it is not compressed
    bool text = false;             // its bytes are text (a terminal shows them)
};

// Every format this build writes: the export formats, in the order of
// recording::export_formats(), then the listing, the SVG picture and,
// where built, the HTML page.
std::vector<format_description> format_descriptions();

}  // namespace scanlist::api
