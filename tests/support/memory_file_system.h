// An in-memory scanlist::file_system for the tests: files live in a map,
// messages collect in a string, and any call can be rigged to fail.
//
// Rigging works like SQLite's fault injection: every call of each kind is
// counted from 1, and fail_on(kind, n, persistent) makes call number n of
// that kind fail, either once (calls after it succeed again) or persistently
// (call n and every later call of that kind fail). A failure looks like a
// real one:
//   open_read, open_write  return nullptr (open_write then creates nothing)
//   file_size, seek        return false
//   read                   returns -1 and delivers nothing
//   write                  returns false and writes nothing at all
//   close                  releases the handle anyway and returns false;
//                          for an output (close_write), nothing is put in
//                          place
//   allocate_zeroed        returns nullptr
//   start_thread           may_start_thread returns false
//
// Outputs behave as the real ones do: the bytes written collect apart and
// replace the file only when close_write keeps them, so a failed run leaves
// the old contents. Paths in `devices` are written in place instead.
//
// Every call is serialised by a lock: the listing's worker threads allocate
// through it.
// Open handles and outstanding blocks are tracked, so a test can check that
// a run, failed or not, leaves none behind; calls on handles or blocks this
// file system never gave out are counted as protocol errors.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/file_system.h"

namespace scanlist_test {

enum class io_call {
    open_read,
    file_size,
    seek,
    read,
    open_write,
    write,
    close,
    allocate_zeroed,
    start_thread,
};
constexpr int io_call_kinds = 9;
const char* io_call_name(io_call kind);

class memory_file_system {
public:
    memory_file_system();
    ~memory_file_system();
    memory_file_system(const memory_file_system&) = delete;
    memory_file_system& operator=(const memory_file_system&) = delete;

    const scanlist::file_system& fs() const { return table_; }

    // The files by path. An output replaces its entry when it is kept; a
    // device's entry grows as it is written.
    std::map<std::string, std::string> files;
    // Outputs written in place, as a device or pipe is.
    std::set<std::string> devices;
    // How often wait_key was called.
    int key_waits = 0;
    // Paths that exist but are no regular file (a directory, a FIFO):
    // open_read gives nullptr for them.
    std::set<std::string> not_regular;
    // file_size reports this size for the path instead of the real one, so a
    // test can present a file far larger than memory.
    std::map<std::string, uint64_t> reported_sizes;
    // Standard output is a device written in place under this name;
    // opening it counts as an open_write call.
    static constexpr const char* standard_output = "<stdout>";
    // Everything passed to message, in order.
    std::string messages;

    // At most this many bytes per read when nonzero, to exercise short reads.
    size_t read_limit = 0;
    // Called before read number n (from 1) on the reading thread, without
    // the lock: a test can wait there for another thread, or change a file
    // as it is read (taking lock() to touch `files`).
    std::function<void(memory_file_system&, uint64_t)> before_read;
    std::recursive_mutex& lock() const { return lock_; }
    // Larger allocations fail (without counting as a rigged failure).
    size_t allocation_limit = size_t{256} << 20;
    // The size of every allocate_zeroed call, granted or not.
    std::vector<size_t> allocation_requests;

    // Staged outputs may be mapped (staged_outputs::map_output), on any number
    // of cores: the room is the output's own bytes, grown. A map or an unmap
    // counts as a write call, and fails as a rigged write does.
    bool mappable = false;
    // How many mappings were made.
    int mappings = 0;

    // The error number a rigged failure names (file_access::last_error);
    // any other call leaves 0 there.
    int rigged_error = 0;

    void fail_on(io_call kind, uint64_t nth, bool persistent = false);
    void clear_failures();

    uint64_t calls(io_call kind) const { return calls_[index(kind)]; }
    // How many calls of this kind were made to fail by the rigging.
    uint64_t rigged_failures(io_call kind) const { return failures_[index(kind)]; }
    // Paths of the handles whose close was made to fail.
    std::vector<std::string> failed_close_paths;

    int open_handles() const { return static_cast<int>(handles_.size()); }
    size_t outstanding_allocations() const { return blocks_.size(); }
    int protocol_errors() const { return protocol_errors_; }

private:
    struct handle;
    struct rig {
        uint64_t nth = 0;  // 0: never fails
        bool persistent = false;
    };

    static size_t index(io_call kind) { return static_cast<size_t>(kind); }
    static memory_file_system& self(void* context) {
        return *static_cast<memory_file_system*>(context);
    }
    // Counts the call and says whether the rigging makes it fail.
    bool fails(io_call kind);
    handle* find(scanlist::file_handle* file);

    static scanlist::file_handle* open_read(void* context, const char* path);
    static bool file_size(void* context, scanlist::file_handle* file, uint64_t* size);
    static bool seek(void* context, scanlist::file_handle* file, uint64_t offset);
    static int64_t read(void* context, scanlist::file_handle* file, void* buffer, size_t size);
    static scanlist::file_handle* open_write(void* context, const char* path);
    static bool write(void* context, scanlist::file_handle* file, const void* data, size_t size);
    static bool close(void* context, scanlist::file_handle* file);
    static bool close_write(void* context, scanlist::file_handle* file, bool keep);
    static bool may_start_thread(void* context);
    static void wait_key(void* context);
    static scanlist::file_handle* open_standard_output(void* context);
    static scanlist::file_handle* open_staged(void* context, const char* path);
    static void* allocate_zeroed(void* context, size_t size);
    static void release(void* context, void* block);
    static void message(void* context, const char* text, size_t size);
    static int last_error(void* context);
    static char* map_output(void* context, scanlist::file_handle* file, uint64_t size);
    static bool unmap_output(void* context, scanlist::file_handle* file, uint64_t used);

    scanlist::file_system table_;
    std::array<uint64_t, io_call_kinds> calls_{};
    std::array<uint64_t, io_call_kinds> failures_{};
    std::array<rig, io_call_kinds> rigs_{};
    std::set<handle*> handles_;
    std::set<void*> blocks_;
    int protocol_errors_ = 0;
    int last_error_ = 0;
    mutable std::recursive_mutex lock_;
};

// Passes when no handle is open, no block outstanding and no call was made
// on a handle or block that was not live.
::testing::AssertionResult left_clean(const memory_file_system& mfs);

}  // namespace scanlist_test
