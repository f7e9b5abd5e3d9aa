// The command line: scanlist infile outfile [-option] [stno] [edno]
#pragma once

#include <cstdint>

#include "scan/file_system.h"

namespace scanlist {

enum class listing_mode { rng, pt };

// "pt" when the word's first three characters are "-pt" in any ASCII case.
listing_mode read_listing_mode(const char* word);

// A scan number as the C library's string-to-integer reading gives it:
// leading white space, one optional sign, decimal digits up to the first
// other character, 0 without digits, wrapping modulo 2^32 into 32 bits.
int32_t read_scan_number(const char* text);

// One whole run: usage, or load, list, report and release. Every message
// goes through fs.message. Returns the exit status, which is always 1.
int run_converter(int argc, const char* const* argv, const file_system& fs);

}  // namespace scanlist
