#include "export/tool_io.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "export/progress.h"

#ifdef _WIN32
#include "platform/windows_text.h"
#endif

namespace scanlist {

namespace {

// The calls below each start from "no error", so an error number read
// after a failed call is that call's own.
void clear_system_error() {
    errno = 0;
#ifdef _WIN32
    ::SetLastError(0);
#endif
}

int system_error() {
#ifdef _WIN32
    // The Win32 layer sets no errno: the common causes, named as on Linux.
    switch (::GetLastError()) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
        case ERROR_BAD_NETPATH:
            return ENOENT;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
        case ERROR_WRITE_PROTECT:
            return EACCES;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY:
            return ENOMEM;
        case ERROR_DIRECTORY:
            return EISDIR;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return ENOSPC;
        case ERROR_BROKEN_PIPE:
        case ERROR_NO_DATA:
            return EPIPE;
        case ERROR_INVALID_HANDLE:
            return EBADF;
        case ERROR_CRC:
        case ERROR_READ_FAULT:
        case ERROR_WRITE_FAULT:
        case ERROR_GEN_FAILURE:
            return EIO;
        default:
            break;
    }
#endif
    return errno;
}

}  // namespace

std::string error_text(int error, const char* otherwise) {
    if (error == 0) return otherwise;
    const char* text = std::strerror(error);
    return text != nullptr ? text : otherwise;
}

tool_io::tool_io(const file_system& base) : base_(base) {
    table_ = {this,        &open_read,       &file_size, &seek,
              &read,       &close,           &open_write, &write,
              &close_write, &allocate_zeroed, &release,   &may_start_thread,
              &message,    &wait_key,        &open_standard_output,
              &open_staged, &reserve_space,   &refused_for_input,
              &identify,    &open_stream};
}

void tool_io::say(const char* format, ...) {
    char text[2048];
    std::memcpy(text, "scantool: ", 10);
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(text + 10, sizeof text - 11, format, args);
    va_end(args);
    size_t size = 10 + (n < 0 ? 0 : static_cast<size_t>(n));
    if (size > sizeof text - 2) size = sizeof text - 2;  // cut to fit, not lost
    text[size++] = '\n';
    base_.message(base_.context, text, size);
}

void tool_io::note(io_failure& slot, io_step step) {
    if (slot.step == io_step::none) slot = {step, system_error(), {}};
}

void tool_io::note_open_failure() {
    const char* input = base_.refused_for_input != nullptr ? base_.refused_for_input(base_.context)
                                                           : nullptr;
    if (input == nullptr || output_.step != io_step::none) {
        note(output_, io_step::open);
        return;
    }
    output_ = {io_step::onto_input, 0, input};
}

file_handle* tool_io::open_read(void* context, const char* path) {
    tool_io& io = self(context);
    clear_system_error();
    // "-", a FIFO or a device (a process substitution is one) is read
    // whole. Asked before any open: opening a FIFO to look at it would
    // take its writer's data, or end that writer.
    file_handle* file = io.input_is_stream(path)
                            ? io.base_.open_stream(io.base_.context, std::strcmp(path, "-") == 0 ? nullptr : path)
                            : io.base_.open_read(io.base_.context, path);
    if (file == nullptr) io.note(io.input_, io_step::open);
    return file;
}

bool tool_io::input_is_stream(const std::string& path) const {
    if (base_.open_stream == nullptr) return false;
    file_id id;
    if (path == "-") return true;
    return identify_file(base_, path.c_str(), &id) && id.kind == file_kind::other;
}

bool tool_io::identify(void* context, const char* path, file_id* id) {
    const tool_io& io = self(context);
    return identify_file(io.base_, path, id);
}

file_handle* tool_io::open_stream(void* context, const char* path) {
    tool_io& io = self(context);
    if (io.base_.open_stream == nullptr) return nullptr;
    clear_system_error();
    file_handle* file = io.base_.open_stream(io.base_.context, path);
    if (file == nullptr) io.note(io.input_, io_step::open);
    return file;
}

bool tool_io::file_size(void* context, file_handle* file, uint64_t* size) {
    tool_io& io = self(context);
    clear_system_error();
    const bool ok = io.base_.file_size(io.base_.context, file, size);
    if (!ok) io.note(io.input_, io_step::size);
    return ok;
}

bool tool_io::seek(void* context, file_handle* file, uint64_t offset) {
    tool_io& io = self(context);
    clear_system_error();
    const bool ok = io.base_.seek(io.base_.context, file, offset);
    if (!ok) io.note(io.input_, io_step::seek);
    return ok;
}

int64_t tool_io::read(void* context, file_handle* file, void* buffer, size_t size) {
    tool_io& io = self(context);
    clear_system_error();
    const int64_t got = io.base_.read(io.base_.context, file, buffer, size);
    if (got < 0) io.note(io.input_, io_step::read);
    return got;
}

bool tool_io::close(void* context, file_handle* file) {
    tool_io& io = self(context);
    clear_system_error();
    const bool ok = io.base_.close(io.base_.context, file);
    if (!ok) io.note(io.input_, io_step::close);
    return ok;
}

file_handle* tool_io::open_write(void* context, const char* path) {
    tool_io& io = self(context);
    clear_system_error();
    file_handle* file = io.to_standard_output_ ? io.base_.open_standard_output(io.base_.context)
                                               : io.base_.open_write(io.base_.context, path);
    if (file == nullptr) io.note_open_failure();
    return file;
}

void tool_io::reserve_space(void* context, file_handle* file, uint64_t size) {
    const tool_io& io = self(context);
    if (io.base_.reserve_space != nullptr) io.base_.reserve_space(io.base_.context, file, size);
}

// Never a staged output for standard output; nothing noted, as the caller
// then opens the output the usual way.
file_handle* tool_io::open_staged(void* context, const char* path) {
    tool_io& io = self(context);
    if (io.to_standard_output_) return nullptr;
    return io.base_.open_staged(io.base_.context, path);
}

bool tool_io::write(void* context, file_handle* file, const void* data, size_t size) {
    tool_io& io = self(context);
    clear_system_error();
    const bool ok = io.base_.write(io.base_.context, file, data, size);
    if (!ok) io.note(io.output_, io_step::write);
    if (ok && io.meter_ != nullptr) io.meter_->add(size);
    return ok;
}

bool tool_io::close_write(void* context, file_handle* file, bool keep) {
    tool_io& io = self(context);
    clear_system_error();
    const bool ok = io.base_.close_write(io.base_.context, file, keep);
    // A discarded output reports false by design: no failure of its own.
    if (keep && !ok) io.note(io.output_, io_step::close);
    return ok;
}

void* tool_io::allocate_zeroed(void* context, size_t size) {
    tool_io& io = self(context);
    return io.base_.allocate_zeroed(io.base_.context, size);
}

void tool_io::release(void* context, void* block) {
    tool_io& io = self(context);
    io.base_.release(io.base_.context, block);
}

bool tool_io::may_start_thread(void* context) {
    tool_io& io = self(context);
    return io.base_.may_start_thread(io.base_.context);
}

void tool_io::message(void* context, const char* text, size_t size) {
    tool_io& io = self(context);
    if (!io.pass_messages_) return;
    char line[1024];
    if (size + 10 > sizeof line) {
        io.base_.message(io.base_.context, text, size);
        return;
    }
    std::memcpy(line, "scantool: ", 10);
    std::memcpy(line + 10, text, size);
    io.base_.message(io.base_.context, line, size + 10);
}

void tool_io::wait_key(void* context) {
    tool_io& io = self(context);
    io.base_.wait_key(io.base_.context);
}

file_handle* tool_io::open_standard_output(void* context) {
    tool_io& io = self(context);
    clear_system_error();
    file_handle* file = io.base_.open_standard_output(io.base_.context);
    if (file == nullptr) io.note_open_failure();
    return file;
}

const char* tool_io::refused_for_input(void* context) {
    const tool_io& io = self(context);
    return io.base_.refused_for_input != nullptr ? io.base_.refused_for_input(io.base_.context)
                                                 : nullptr;
}

}  // namespace scanlist
