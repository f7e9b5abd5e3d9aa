// What the runs of several subcommands share beyond tool_commands.h: a
// loaded input, an output opened through the core, a file read whole.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "scan/scan_store.h"
#include "tool/tool_commands.h"
#include "tool/tool_io.h"

namespace scanlist::tool {

// A store released on scope exit.
class loaded_store {
public:
    explicit loaded_store(tool_io& io) : io_(io) { reset_scan_store(store); }
    loaded_store(const loaded_store&) = delete;
    loaded_store& operator=(const loaded_store&) = delete;
    ~loaded_store() { release_scan_store(store, io_.fs()); }

    // Loads `path`, or keeps the reason and (unless told not to) reports
    // "scantool: PATH: <reason>", and returns false. A conversion takes
    // `recordings_only`: unusable_load_reason's. A scan file written back
    // needs record 0: `keep_first_record`.
    bool load(const char* path, bool say_failure = true, bool recordings_only = false,
              bool keep_first_record = false) {
        const bool loaded = load_scan_file(store, path, io_.fs(), &facts, keep_first_record) == 1;
        reason = unusable_load_reason(loaded, facts, path, recordings_only);
        if (reason.empty()) return true;
        release_scan_store(store, io_.fs());
        if (say_failure) io_.say("%s: %s", path, reason.c_str());
        return false;
    }

    scan_store store;
    scan_file_facts facts;
    std::string reason;

private:
    tool_io& io_;
};

// An output opened through the core: standard output for "-"; nullptr
// after reporting the failure.
file_handle* open_target(tool_io& io, const output_choice& output);

// The file's bytes whole, as they are now; false when they cannot be had
// (check then judges the records it loaded without walking them).
bool read_whole(tool_io& io, const char* path, uint64_t size, std::vector<unsigned char>& bytes);

}  // namespace scanlist::tool
