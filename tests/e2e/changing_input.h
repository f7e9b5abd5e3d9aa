// Runs a program under test with its input changed at a chosen read: the
// interposer change_on_read is preloaded into it and truncates or extends
// the file just before that read, so nothing races.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace e2e {

struct input_change {
    std::string file;  // the input, as a path the test's process can reach
    uint64_t at;       // before this read of it (1: its first read)
    uint64_t size;     // the size it then has, shorter or longer
    std::string mark;  // made when the change was made
};

// `command` (the program and its arguments) run through env(1) with the
// interposer preloaded and told of `change`.
std::vector<std::string> changing_input_command(const std::vector<std::string>& command,
                                                const input_change& change);

// Whether a run that did not make the change may be skipped rather than
// failed: a sanitizer build intercepts read() in the program itself, where
// the interposer cannot reach it.
bool change_may_be_missed();

}  // namespace e2e
