// scantool's view of the core's file system: reading and the outputs pass
// through to the system's (or a test's) file system, with these things
// added; memory, threads and the console are the base's own.
//   - With outputs_to_standard_output(true), every output the core opens,
//     whatever its name, is the process's standard output.
//   - A progress_meter, when set, hears of every byte written.
//   - An input named "-" is the process's standard input, and an input that
//     is no regular file (a pipe, a FIFO, a device) is read whole into
//     memory (file_access::open_stream), then loaded as a file of that size.
// Why a call failed comes from the core's outcomes (file_access::last_error).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/file_system.h"

namespace scanlist::tool {

class progress_meter;

class tool_io {
public:
    explicit tool_io(const file_system& base);
    tool_io(const tool_io&) = delete;
    tool_io& operator=(const tool_io&) = delete;

    // The file system to hand to the core.
    const file_system& fs() const { return table_; }
    const file_system& base() const { return base_; }

    // One message line, "scantool: " + text + "\n", in one piece.
    void say(const char* format, ...) __attribute__((format(printf, 2, 3)));

    void outputs_to_standard_output(bool on) { to_standard_output_ = on; }
    void watch_output(progress_meter* meter) { meter_ = meter; }

    // Whether `path` is an input opened through open_stream: "-" (standard
    // input, read whole unless it is a regular file), a FIFO, a device.
    bool input_is_stream(const std::string& path) const;

private:
    static tool_io& self(void* context) { return *static_cast<tool_io*>(context); }

    static file_handle* open_read(void* context, const char* path);
    static bool file_size(void* context, file_handle* file, uint64_t* size);
    static bool seek(void* context, file_handle* file, uint64_t offset);
    static int64_t read(void* context, file_handle* file, void* buffer, size_t size);
    static bool close(void* context, file_handle* file);
    static file_handle* open_write(void* context, const char* path);
    static bool write(void* context, file_handle* file, const void* data, size_t size);
    static bool close_write(void* context, file_handle* file, bool keep);
    static file_handle* open_standard_output(void* context);
    static file_handle* open_staged(void* context, const char* path);
    static void reserve_space(void* context, file_handle* file, uint64_t size);
    static const char* refused_for_input(void* context);
    static int last_error(void* context);
    static bool identify(void* context, const char* path, file_id* id);
    static file_handle* open_stream(void* context, const char* path);
    static output_refusal refusal(void* context);
    static int name_error(void* context, const char* path);
    static char* map_output(void* context, file_handle* file, uint64_t size);
    static bool unmap_output(void* context, file_handle* file, uint64_t used);
    static void prepare_room(void* context, file_handle* file, uint64_t at, uint64_t size);
    static void settle_room(void* context, file_handle* file, uint64_t done);

    const file_system& base_;
    file_system table_;
    bool to_standard_output_ = false;
    progress_meter* meter_ = nullptr;
};

}  // namespace scanlist::tool
