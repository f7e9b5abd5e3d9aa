// scantool's command line:
//   scantool info  FILE... [--json]
//   scantool check FILE...
//   scantool export FILE... -o OUT [--format csv|npy|ply|pcd|mcap] [--from N] [--to M]
//                   [--points] [--skip-zero | --keep-zero] [--max-range R]
//                   [--no-return nan|zero] [--frame listing|ros] [--range-m]
//                   [--decimals D] [--rate HZ] [--start-time T] [--frame-id NAME]
//                   [--topic NAME] [--compression none|zstd|lz4|bz2]
//                   [--compression-level N] [--cloud] [--cloud-topic NAME]
//                   [--layouts] [-j N] [--quiet]
//   scantool list  FILE... -o OUT [--pt] [--from N] [--to M] [-j N] [--quiet]
//   scantool view  FILE... -o OUT.svg [--from N] [--to M] [--max-range R] [-j N] [--quiet]
//   scantool view  FILE... -o OUT.html [--format svg|html] [--from N] [--to M] [--rate HZ]
//                  [--max-range R] [-j N] [--quiet]
//   scantool --help | --version   (--help on every subcommand too)
// FILE "-" is standard input; with several FILEs (or OUT ending in a
// slash) OUT is a directory that gets one output per input.
#pragma once

#include "platform/file_system.h"

namespace scanlist::tool {

// One whole run. Help and version text go to standard output, messages to
// standard error as "scantool: ...", both through `fs`. `progress_allowed`
// says whether standard error is a terminal (--quiet still turns the line
// off); `standard_output_is_terminal` whether standard output is (a binary
// export to it is then refused). Returns the exit status: 0, 1 (failure),
// 2 (usage), 3 (check: warnings).
int run_scantool(int argc, const char* const* argv, const file_system& fs,
                 bool progress_allowed, bool standard_output_is_terminal = false);

}  // namespace scanlist::tool
