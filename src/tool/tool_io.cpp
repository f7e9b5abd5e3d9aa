/*
 * Puts a layer over a base file_system: table_ is filled with static functions whose context is
 * the tool_io, and each finds its object again through self() before passing the call to the base.
 * On the way, the layer picks stream or ordinary opening for an input, sends output to standard
 * output when to_standard_output_ is set, and tells the progress meter, if there is one, how many
 * bytes went out. File handles are the base's own and pass through unwrapped. Messages take a
 * separate path, through say() to the base's console.
 */
#include "tool/tool_io.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "tool/progress.h"

namespace scanlist::tool {

// Both contexts hold this object's address, so the table works only while the object stays alive
// where it was constructed. Entries are set even where the base lacks the optional call behind
// them, so a caller learns of the lack from the answer (null, or nothing done), not from an empty
// entry.
tool_io::tool_io(const file_system& base) : base_(base) {
    // Memory, threads and the console are the base's own: only reading
    // and the outputs are changed here.
    table_ = {
        .files =
            {
                .context = this,
                .open_read = &open_read,
                .file_size = &file_size,
                .seek = &seek,
                .read = &read,
                .close = &close,
                .identify = &identify,
                .open_stream = &open_stream,
                .last_error = &last_error,
            },
        .outputs =
            {
                .context = this,
                .open_write = &open_write,
                .write = &write,
                .close_write = &close_write,
                .open_standard_output = &open_standard_output,
                .open_staged = &open_staged,
                .reserve_space = &reserve_space,
                .refused_for_input = &refused_for_input,
                .refusal = &refusal,
                .name_error = &name_error,
                .map_output = &map_output,
                .unmap_output = &unmap_output,
                .prepare_room = &prepare_room,
                .settle_room = &settle_room,
            },
        .memory = base.memory,
        .threads = base.threads,
        .console = base.console,
    };
}

void tool_io::say(const char* format, ...) {
    char text[2048];
    std::memcpy(text, "scantool: ", 10);
    va_list args;
    va_start(args, format);
    // The size leaves room for the 10-byte prefix and the newline; vsnprintf's terminating null
    // falls within it.
    const int n = std::vsnprintf(text + 10, sizeof text - 11, format, args);
    va_end(args);
    // n is the length the whole message wanted, not what was stored, hence the cut below. For n =
    // 3000, size goes from 3010 to 2046, the newline takes the place of the null at text[2046],
    // and 2047 bytes are sent. A formatting error (n < 0) leaves the prefix and a newline.
    size_t size = 10 + (n < 0 ? 0 : static_cast<size_t>(n));
    if (size > sizeof text - 2) size = sizeof text - 2;  // cut to fit, not lost
    text[size++] = '\n';
    base_.console.message(base_.console.context, text, size);
}

file_handle* tool_io::open_read(void* context, const char* path) {
    tool_io& io = self(context);
    // "-", a FIFO or a device (a process substitution is one) is read
    // whole. Asked before any open: opening a FIFO to look at it would
    // take its writer's data, or end that writer.
    file_handle* file = io.input_is_stream(path)
                            ? io.base_.files.open_stream(io.base_.files.context, std::strcmp(path, "-") == 0 ? nullptr : path)
                            : io.base_.files.open_read(io.base_.files.context, path);
    return file;
}

// Without open_stream in the base nothing counts as a stream, so even "-" is then opened as an
// ordinary path. A path that cannot be identified is not a stream either: it goes to the base's
// open_read, which meets the failure itself.
bool tool_io::input_is_stream(const std::string& path) const {
    if (base_.files.open_stream == nullptr) return false;
    file_id id;
    if (path == "-") return true;
    return identify_file(base_, path.c_str(), &id) && id.kind == file_kind::other;
}

bool tool_io::identify(void* context, const char* path, file_id* id) {
    const tool_io& io = self(context);
    return identify_file(io.base_, path, id);
}

// Unlike open_read, this hands the path on as it stands: "-" is not turned into null here.
file_handle* tool_io::open_stream(void* context, const char* path) {
    tool_io& io = self(context);
    if (io.base_.files.open_stream == nullptr) return nullptr;
    file_handle* file = io.base_.files.open_stream(io.base_.files.context, path);
    return file;
}

bool tool_io::file_size(void* context, file_handle* file, uint64_t* size) {
    tool_io& io = self(context);
    return io.base_.files.file_size(io.base_.files.context, file, size);
}

bool tool_io::seek(void* context, file_handle* file, uint64_t offset) {
    tool_io& io = self(context);
    return io.base_.files.seek(io.base_.files.context, file, offset);
}

// Input bytes are not metered; the meter counts output alone.
int64_t tool_io::read(void* context, file_handle* file, void* buffer, size_t size) {
    tool_io& io = self(context);
    return io.base_.files.read(io.base_.files.context, file, buffer, size);
}

bool tool_io::close(void* context, file_handle* file) {
    tool_io& io = self(context);
    return io.base_.files.close(io.base_.files.context, file);
}

// With to_standard_output_ set, the path is ignored.
file_handle* tool_io::open_write(void* context, const char* path) {
    tool_io& io = self(context);
    return io.to_standard_output_ ? io.base_.outputs.open_standard_output(io.base_.outputs.context)
                                               : io.base_.outputs.open_write(io.base_.outputs.context, path);
}

// Returns nothing, so a caller cannot tell whether space was reserved; a base without the call
// does nothing.
void tool_io::reserve_space(void* context, file_handle* file, uint64_t size) {
    const tool_io& io = self(context);
    if (io.base_.outputs.reserve_space != nullptr) io.base_.outputs.reserve_space(io.base_.outputs.context, file, size);
}

// Never a staged output for standard output, as the caller
// then opens the output the usual way.
file_handle* tool_io::open_staged(void* context, const char* path) {
    tool_io& io = self(context);
    if (io.to_standard_output_) return nullptr;
    return io.base_.outputs.open_staged(io.base_.outputs.context, path);
}

// Null when the base cannot map, so a caller needs another way to write. Nothing is metered yet,
// as the bytes are not filled in.
char* tool_io::map_output(void* context, file_handle* file, uint64_t size) {
    const tool_io& io = self(context);
    return io.base_.outputs.map_output != nullptr ? io.base_.outputs.map_output(io.base_.outputs.context, file, size) : nullptr;
}

// A mapping's bytes are heard of when it ends, all at once.
bool tool_io::unmap_output(void* context, file_handle* file, uint64_t used) {
    tool_io& io = self(context);
    const bool ok = io.base_.outputs.unmap_output(io.base_.outputs.context, file, used);
    // Counts the bytes used, not the size mapped: a mapping of 1000 bytes ended with used = 300
    // adds 300. A failed unmapping adds nothing.
    if (ok && io.meter_ != nullptr) io.meter_->add(used);
    return ok;
}

void tool_io::prepare_room(void* context, file_handle* file, uint64_t at, uint64_t size) {
    const tool_io& io = self(context);
    if (io.base_.outputs.prepare_room != nullptr) io.base_.outputs.prepare_room(io.base_.outputs.context, file, at, size);
}

void tool_io::settle_room(void* context, file_handle* file, uint64_t done) {
    const tool_io& io = self(context);
    if (io.base_.outputs.settle_room != nullptr) io.base_.outputs.settle_room(io.base_.outputs.context, file, done);
}

bool tool_io::write(void* context, file_handle* file, const void* data, size_t size) {
    tool_io& io = self(context);
    const bool ok = io.base_.outputs.write(io.base_.outputs.context, file, data, size);
    // Metered only after the base has taken the bytes, so a failed write does not move the
    // progress.
    if (ok && io.meter_ != nullptr) io.meter_->add(size);
    return ok;
}

// The meter is left alone: write and unmap_output have already counted the bytes, and counting
// here would double them.
bool tool_io::close_write(void* context, file_handle* file, bool keep) {
    tool_io& io = self(context);
    return io.base_.outputs.close_write(io.base_.outputs.context, file, keep);
}

file_handle* tool_io::open_standard_output(void* context) {
    tool_io& io = self(context);
    return io.base_.outputs.open_standard_output(io.base_.outputs.context);
}

const char* tool_io::refused_for_input(void* context) {
    const tool_io& io = self(context);
    return io.base_.outputs.refused_for_input != nullptr ? io.base_.outputs.refused_for_input(io.base_.outputs.context)
                                                 : nullptr;
}

// The functions above record no error of their own, so the base is asked for it.
int tool_io::last_error(void* context) {
    const tool_io& io = self(context);
    return last_error_of(io.base_);
}

output_refusal tool_io::refusal(void* context) {
    const tool_io& io = self(context);
    return refusal_of(io.base_);
}

int tool_io::name_error(void* context, const char* path) {
    const tool_io& io = self(context);
    return name_error_of(io.base_, path);
}

}  // namespace scanlist::tool
