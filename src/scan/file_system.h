// The few platform services the core needs: reading the scan file, writing
// the listing, one large zero-filled allocation and the console messages.
// The core reaches them only through this table of function pointers, so a
// test can rig any single call to fail (the Nth read, write, close or
// allocation) and check that nothing is lost or misreported.
#pragma once

#include <cstddef>
#include <cstdint>

namespace scanlist {

struct file_handle;  // opaque; owned by the file_system that opened it

struct file_system {
    void* context;

    // Opens an existing regular file read-only; nullptr when it cannot be
    // opened or is not a regular file (a directory, FIFO or device).
    file_handle* (*open_read)(void* context, const char* path);
    // Stores the file's size in bytes; false on failure.
    bool (*file_size)(void* context, file_handle* file, uint64_t* size);
    // Moves to an absolute offset from the start; false on failure.
    bool (*seek)(void* context, file_handle* file, uint64_t offset);
    // Reads up to `size` bytes at the current position: the number of bytes
    // delivered, 0 at the end of the file, -1 on a read error.
    int64_t (*read)(void* context, file_handle* file, void* buffer, size_t size);

    // Creates or truncates a file for writing; nullptr on failure.
    file_handle* (*open_write)(void* context, const char* path);
    // Writes all `size` bytes; false if any of them could not be written.
    bool (*write)(void* context, file_handle* file, const void* data, size_t size);

    // Closes and releases the handle whatever happens; false when the close
    // reported an error (for a written file: data may not have reached it).
    bool (*close)(void* context, file_handle* file);

    // One zero-filled block, nullptr when it cannot be had; and its release.
    void* (*allocate_zeroed)(void* context, size_t size);
    void (*release)(void* context, void* block);

    // One console message, written whole (standard error for the program).
    void (*message)(void* context, const char* text, size_t size);
};

// The operating system's files, the C heap and standard error.
const file_system& system_file_system();

// Formats a message printf-style and hands it to fs.message in one piece.
void report(const file_system& fs, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// Closes a handle on scope exit unless it was closed explicitly, so no
// early return leaks a file.
class scoped_file {
public:
    scoped_file(const file_system& fs, file_handle* file) : fs_(fs), file_(file) {}
    scoped_file(const scoped_file&) = delete;
    scoped_file& operator=(const scoped_file&) = delete;
    ~scoped_file() {
        if (file_ != nullptr) fs_.close(fs_.context, file_);
    }
    file_handle* get() const { return file_; }
    explicit operator bool() const { return file_ != nullptr; }
    // Closes now and reports whether the close succeeded.
    bool close() {
        file_handle* file = file_;
        file_ = nullptr;
        return file == nullptr || fs_.close(fs_.context, file);
    }

private:
    const file_system& fs_;
    file_handle* file_;
};

}  // namespace scanlist
