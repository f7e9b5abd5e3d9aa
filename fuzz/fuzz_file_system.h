// The fuzz targets' file system: the input is the fuzzer's bytes under the
// name "in", and every output collects in one string, so a target can check
// what was written. Nothing fails here; the unit tests' rigged file system
// covers failures.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/file_system.h"

namespace scanlist_fuzz {

struct fuzz_files {
    const uint8_t* input = nullptr;
    size_t input_size = 0;
    size_t position = 0;
    std::string output;
    int open = 0;  // handles not yet closed: 0 after every whole run
};

namespace detail {

using scanlist::file_handle;

inline fuzz_files& files(void* context) { return *static_cast<fuzz_files*>(context); }
// Any distinct non-null pointers serve as handles: they are never looked into.
inline file_handle* input_handle() {
    static char h;
    return reinterpret_cast<file_handle*>(&h);
}
inline file_handle* output_handle() {
    static char h;
    return reinterpret_cast<file_handle*>(&h);
}

inline file_handle* open_read(void* c, const char* path) {
    if (std::strcmp(path, "in") != 0) return nullptr;
    files(c).position = 0;
    ++files(c).open;
    return input_handle();
}
inline bool file_size(void* c, file_handle*, uint64_t* size) {
    *size = files(c).input_size;
    return true;
}
inline bool seek(void* c, file_handle*, uint64_t offset) {
    files(c).position = offset > files(c).input_size ? files(c).input_size : offset;
    return true;
}
inline int64_t read(void* c, file_handle*, void* buffer, size_t size) {
    fuzz_files& f = files(c);
    size_t n = f.input_size - f.position;
    if (n > size) n = size;
    if (n > 0) std::memcpy(buffer, f.input + f.position, n);
    f.position += n;
    return static_cast<int64_t>(n);
}
inline bool close(void* c, file_handle*) {
    --files(c).open;
    return true;
}
inline file_handle* open_write(void* c, const char*) {
    files(c).output.clear();
    ++files(c).open;
    return output_handle();
}
inline bool write(void* c, file_handle*, const void* data, size_t size) {
    files(c).output.append(static_cast<const char*>(data), size);
    return true;
}
inline bool close_write(void* c, file_handle*, bool) {
    --files(c).open;
    return true;
}
inline void* allocate_zeroed(void*, size_t size) { return std::calloc(size == 0 ? 1 : size, 1); }
inline void release(void*, void* block) { std::free(block); }
inline bool may_start_thread(void*) { return true; }
inline void message(void*, const char*, size_t) {}
inline void wait_key(void*) {}
inline file_handle* open_standard_output(void* c) { return open_write(c, "-"); }
inline file_handle* open_staged(void* c, const char* path) { return open_write(c, path); }
inline file_handle* no_staged(void*, const char*) { return nullptr; }

}  // namespace detail

// The file system over `files`. With `staged`, outputs may be opened before the
// load ends (a listing or export made while the input loads); without, the
// programs open them after it, as for a device.
inline scanlist::file_system fuzz_file_system(fuzz_files& files, bool staged) {
    using namespace detail;
    // By name: the optional members the fuzzer has no use for stay nullptr,
    // however many the interfaces gain.
    return {
        .files = {.context = &files,
                  .open_read = open_read,
                  .file_size = file_size,
                  .seek = seek,
                  .read = read,
                  .close = close},
        .outputs = {.context = &files,
                    .open_write = open_write,
                    .write = write,
                    .close_write = close_write,
                    .open_standard_output = open_standard_output,
                    .open_staged = staged ? open_staged : no_staged},
        .memory = {.context = &files, .allocate_zeroed = allocate_zeroed, .release = release},
        .threads = {.context = &files, .may_start_thread = may_start_thread},
        .console = {.context = &files, .message = message, .wait_key = wait_key},
    };
}

inline int32_t read_i32(const uint8_t* at) {
    return static_cast<int32_t>(uint32_t{at[0]} | uint32_t{at[1]} << 8 | uint32_t{at[2]} << 16 |
                                uint32_t{at[3]} << 24);
}

}  // namespace scanlist_fuzz
