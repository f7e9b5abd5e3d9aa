// The words of an export's problems (export/export_check.h): scantool's
// sentences, with the options named as each front end names them
// (scantool's --max-range, Python's max_range) and the values quoted as
// they were written, where the front end has the text.
#pragma once

#include <string>
#include <string_view>

#include "export/export_check.h"

namespace scanlist::reporting {

// How a front end names each option.
using setting_names = std::string_view (*)(export_setting setting);
// scantool's: "--max-range", "--from".
std::string_view flag_of(export_setting setting);

// The values as a front end was given them, where it has their text (a
// command line's "018"); empty: the problem's own value is written.
struct given_text {
    std::string_view value;
    std::string_view first, last;  // run_reversed's scan numbers
};

// The sentence for `problem`, e.g. "--decimals: number of decimals 18 is
// out of range (a whole number from 1 to 17)", "--points does not apply
// to csv (only to npy)"; for an empty run the reason after "INPUT: ", for
// an unstampable scan after "OUT: ".
std::string problem_text(const export_problem& problem, setting_names names,
                         given_text given = {});
// The reason after "NAME: " of a problem of one option's value (the words
// a command line's check of that option gives).
std::string value_reason(const export_problem& problem, given_text given = {});

// Values that are no number or name at all, as a command line words them.
std::string not_a_whole_number(std::string_view text, export_setting setting);
std::string not_a_rate(std::string_view text);
std::string not_a_start_time(std::string_view text);
std::string not_a_laser_pose(std::string_view text);
std::string unknown_compression(std::string_view text);

// The MCAP writer's methods (those that take a level, with `leveled`),
// their names between `separator`, the last after `last` ("none, zstd or
// lz4", "zstd and lz4").
std::string compression_names(const char* separator, const char* last, bool leveled = false);

}  // namespace scanlist::reporting

// scantool's own code and the bindings name these words as tool:: too.
namespace scanlist::tool {
using namespace scanlist::reporting;
}  // namespace scanlist::tool
