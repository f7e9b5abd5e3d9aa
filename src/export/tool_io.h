// scantool's view of the core's file system: every call passes through to
// the system's (or a test's) file system, with four things added.
//   - The first failure of the input side (open, size, seek, read, close)
//     and of the output side (open, write, close) since clear_failures()
//     is kept with the system's error number, so a message can say why.
//   - The core's own messages, worded for scanlist, are dropped, except
//     while pass_core_messages(true), when each goes out as
//     "scantool: <message>".
//   - With outputs_to_standard_output(true), every output the core opens,
//     whatever its name, is the process's standard output.
//   - A progress_meter, when set, hears of every byte written.
//   - An input named "-" is the process's standard input, and an input that
//     is no regular file (a pipe, a FIFO, a device) is read whole into
//     memory (file_system::open_stream), then loaded as a file of that size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/file_system.h"

namespace scanlist {

class progress_meter;

// `onto_input`: an output refused before anything was written because it
// is the input itself, written in place (file_system::refused_for_input).
enum class io_step { none, open, size, seek, read, close, write, onto_input };

struct io_failure {
    io_step step = io_step::none;
    int error = 0;  // an errno value; 0 when the system named no cause
    std::string input;  // onto_input: the input, as it was named
};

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

    void pass_core_messages(bool on) { pass_messages_ = on; }
    void outputs_to_standard_output(bool on) { to_standard_output_ = on; }
    void watch_output(progress_meter* meter) { meter_ = meter; }

    // Whether `path` is an input opened through open_stream: "-" (standard
    // input, read whole unless it is a regular file), a FIFO, a device.
    bool input_is_stream(const std::string& path) const;

    void clear_failures() { input_ = output_ = {}; }
    io_failure input_failure() const { return input_; }
    io_failure output_failure() const { return output_; }

private:
    static tool_io& self(void* context) { return *static_cast<tool_io*>(context); }
    void note(io_failure& slot, io_step step);
    // An output that could not be opened: why, in output_.
    void note_open_failure();

    static file_handle* open_read(void* context, const char* path);
    static bool file_size(void* context, file_handle* file, uint64_t* size);
    static bool seek(void* context, file_handle* file, uint64_t offset);
    static int64_t read(void* context, file_handle* file, void* buffer, size_t size);
    static bool close(void* context, file_handle* file);
    static file_handle* open_write(void* context, const char* path);
    static bool write(void* context, file_handle* file, const void* data, size_t size);
    static bool close_write(void* context, file_handle* file, bool keep);
    static void* allocate_zeroed(void* context, size_t size);
    static void release(void* context, void* block);
    static bool may_start_thread(void* context);
    static void message(void* context, const char* text, size_t size);
    static void wait_key(void* context);
    static file_handle* open_standard_output(void* context);
    static file_handle* open_staged(void* context, const char* path);
    static void reserve_space(void* context, file_handle* file, uint64_t size);
    static const char* refused_for_input(void* context);
    static bool identify(void* context, const char* path, file_id* id);
    static file_handle* open_stream(void* context, const char* path);

    const file_system& base_;
    file_system table_;
    io_failure input_;
    io_failure output_;
    bool pass_messages_ = false;
    bool to_standard_output_ = false;
    progress_meter* meter_ = nullptr;
};

// The text of a system error number ("No such file or directory"), or
// `otherwise` when there is none.
std::string error_text(int error, const char* otherwise);

}  // namespace scanlist
