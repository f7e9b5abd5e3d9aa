// The command line: scanlist infile outfile [-option] [stno] [edno]
#pragma once

#include <cstdint>

#include "platform/file_system.h"

namespace scanlist {

enum class listing_mode { rng, pt };

// "pt" when the word's first three characters are "-pt" in any ASCII case.
listing_mode read_listing_mode(const char* word);

// One whole run: usage, or load, list, report and release. Every message
// goes through fs.console.message. Returns the exit status, which is always 1.
int run_converter(int argc, const char* const* argv, const file_system& fs);

}  // namespace scanlist
