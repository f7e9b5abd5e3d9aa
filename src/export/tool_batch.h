// scantool export, list and view over several inputs: each file's output
// goes into one directory under the input's name with the format's
// extension, the files are converted on a few threads at once, and the
// worst status is the run's.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "export/tool_commands.h"
#include "export/tool_io.h"

namespace scanlist {

struct batch_item {
    std::string input;
    output_choice output;
};

// Whether -o OUT names a directory to write into: it ends with a slash (a
// backslash too on Windows). (With several inputs OUT is one in any case;
// one input and an existing directory without the slash stays an output
// that cannot be created, as a file of that name cannot.)
bool names_directory(const std::string& output);

// The output of each input in `directory`: the input's last path component
// with its last extension (if any) replaced by `extension` (".csv"). false,
// with the reason in `problem`, when an input has no name to give ("-"
// standard input) or two inputs would get the same output (ASCII case
// ignored on Windows, where names ignore it).
bool name_batch_outputs(const std::vector<std::string>& inputs, const std::string& directory,
                        std::string_view extension, std::vector<batch_item>& items,
                        std::string& problem);

// Converts one file with the tool_io given (its messages, its failures)
// and returns its exit status.
using convert_file =
    std::function<int(tool_io& io, const std::string& input, const output_choice& output)>;

// Converts every item, `jobs` at a time, each with a tool_io of its own over
// io.base(). Before anything is written: an output that is one of the
// inputs refuses the whole run ("OUT: is the input IN; nothing written"),
// and a directory that is not there is reported. With `progress`, one line
// covers the whole batch (the inputs' bytes converted). Returns the worst
// status of the files (exit_failure before any was converted).
int run_batch(tool_io& io, const std::vector<batch_item>& items, const std::string& directory,
              unsigned jobs, bool progress, const convert_file& convert);

}  // namespace scanlist
