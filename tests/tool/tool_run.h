// A whole scantool command line on the in-memory file system: its exit
// status, what it wrote to standard output, and its messages.
#pragma once

#include <string>
#include <vector>

#include "support/memory_file_system.h"
#include "tool/command_line.h"

namespace scantool_test {

struct tool_run {
    int status;
    std::string out;  // standard output
    std::string err;  // messages (standard error)
};

// `terminal`: standard error is a terminal; `output_terminal`: standard
// output is.
inline tool_run run_tool(scanlist_test::memory_file_system& mfs, const std::vector<std::string>& args,
                         bool terminal = false, bool output_terminal = false) {
    std::vector<const char*> argv{"scantool"};
    for (const std::string& a : args) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    const auto out_name = scanlist_test::memory_file_system::standard_output;
    mfs.files.erase(out_name);
    mfs.messages.clear();
    const int status =
        scanlist::tool::run_scantool(static_cast<int>(argv.size() - 1), argv.data(), mfs.fs(), terminal,
                                     output_terminal);
    tool_run r{status, mfs.files.count(out_name) ? mfs.files[out_name] : "", mfs.messages};
    mfs.files.erase(out_name);
    return r;
}

}  // namespace scantool_test
