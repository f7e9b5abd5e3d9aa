// The command line of the picture program: scanview infile outfile.svg [stno] [edno]
#pragma once

#include "platform/file_system.h"

namespace scanlist::view {

// One whole run: usage, or load, draw, write, report and release. Every
// message goes through fs.console.message, as scanlist's do. Returns the exit
// status, which is always 1.
int run_viewer(int argc, const char* const* argv, const file_system& fs);

}  // namespace scanlist::view
