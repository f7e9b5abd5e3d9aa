// The rules of scantool's option values that CLI11 does not know: whole
// numbers in decimal digits, names that are valid UTF-8 and ROS 2 names,
// and rates whose stamps a ROS 2 time holds. Each rule is a pure function
// that gives "" for a value it takes and otherwise the reason, worded for
// the usage message "scantool: --OPTION: <reason>".
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace scanlist::tool {

// Where `text` stops being well-formed UTF-8 (the Unicode standard's table
// of byte sequences: no overlong forms, no surrogates U+D800..U+DFFF,
// nothing above U+10FFFF, no cut-short sequence): the offset of the first
// byte of the first bad sequence, or npos when all of it is well formed.
size_t utf8_error_at(std::string_view text);

// A whole number from `low` to `high` (0 <= low <= high < LONG_MAX / 10) written in decimal
// digits alone: no sign, blank, fraction, exponent or 0x/0 radix prefix
// (leading zeros are decimal: 010 is ten). `noun` names the value, as in
// "not a NOUN: '0x3' (...)" and "NOUN 18 is out of range (...)".
std::string whole_number_problem(std::string_view text, long low, long high,
                                 std::string_view noun);

// --topic: a fully qualified ROS 2 topic name, as ROS 2 checks one before
// it is used: '/' then tokens of ASCII letters, digits and '_' separated
// by single '/', no token starting with a digit, no '/' at the end, no
// '~' or '{}' substitution (a fully qualified name has them expanded),
// and at most 247 characters (DDS's 256 less ROS 2's topic prefix room).
std::string topic_problem(std::string_view text);

// --frame-id: a non-empty UTF-8 name without a leading '/' (tf2 refuses
// frame ids that start with one).
std::string frame_id_problem(std::string_view text);

#if SCANLIST_HAVE_MCAP
// --rate: a finite number (std::from_chars, in full) whose stamps a ROS 2
// time can hold; option_rules.cpp says which rates those are.
std::string rate_problem(std::string_view text);
#endif

}  // namespace scanlist::tool
