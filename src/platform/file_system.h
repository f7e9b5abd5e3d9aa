// The few platform services the core needs: reading the scan file, writing
// an output whole or not at all, allocation, threads, the console messages
// and the key awaited after a usage text. The core reaches them only
// through these interfaces of function pointers, so a test can rig any single
// call to fail (the Nth read, write, close, allocation or thread start) and
// check that nothing is lost or misreported.
//
// posix_file_system.cpp and win32_file_system.cpp implement it for the
// operating system; tests/support has an in-memory one.
#pragma once

#include <cstddef>
#include <cstdint>

namespace scanlist {

struct file_handle;  // opaque; owned by the file_system that opened it

// What a path names, as the system tells one file from another: two names
// with the same volume and file are the same file (the same path spelt
// otherwise, a symlink to it, a hard link).
enum class file_kind { regular, directory, other };
struct file_id {
    uint64_t volume = 0;  // POSIX: the device; Windows: the volume serial number
    uint64_t file = 0;    // POSIX: the inode; Windows: the file index
    file_kind kind = file_kind::other;
    uint64_t size = 0;  // bytes, for a regular file
};

// An output the file system refuses of its own accord, where the system
// call itself might have gone ahead, and why.
enum class output_refusal {
    none,
    // The name is a symlink in a sticky, world-writable folder that neither
    // the user nor the folder's owner made (the rule of Linux's
    // fs.protected_symlinks, which following links by hand would evade).
    foreign_link,
    // The file is another user's in a sticky folder not the user's, where
    // only its owner may replace it.
    sticky_replace,
};

// Each service below is its own interface: a context and named calls, set
// by name (a member left out is nullptr, which "May be nullptr" members
// read as the service's absence). A layer that changes one service wraps
// that one and hands the others on as they are.

// Reading inputs.
struct file_access {
    void* context = nullptr;

    // Opens an existing regular file read-only; nullptr when it cannot be
    // opened or is not a regular file (a directory, FIFO or device).
    file_handle* (*open_read)(void* context, const char* path) = nullptr;
    // Stores the file's size in bytes; false on failure.
    bool (*file_size)(void* context, file_handle* file, uint64_t* size) = nullptr;
    // Moves to an absolute offset from the start; false on failure.
    bool (*seek)(void* context, file_handle* file, uint64_t offset) = nullptr;
    // Reads up to `size` bytes at the current position: the number of bytes
    // delivered, 0 at the end of the file, -1 on a read error.
    int64_t (*read)(void* context, file_handle* file, void* buffer, size_t size) = nullptr;
    // Closes a file opened by open_read; false when the close reported an
    // error. The handle is released whatever happens.
    bool (*close)(void* context, file_handle* file) = nullptr;

    // What `path` names (symlinks followed); nullptr: the process's standard
    // input. false when nothing is there. May be nullptr: no file is then
    // known to be another.
    bool (*identify)(void* context, const char* path, file_id* id) = nullptr;

    // Opens `path` (nullptr: standard input) whatever it is but a directory:
    // a regular file is read in place, as open_read does; anything else (a
    // pipe, a FIFO, a device) is read to its end into memory now, and the
    // handle then reads those bytes as a file of that size (file_size, seek
    // and read as for a file). nullptr when it cannot be opened or read, or
    // memory for it ran out. May be nullptr: no such input is taken.
    file_handle* (*open_stream)(void* context, const char* path) = nullptr;

    // Why this thread's last failed call of the file calls (open_read,
    // file_size, seek, read, close, open_stream here; open_write, write,
    // close_write, open_standard_output, open_staged of staged_outputs) failed: an errno value (the
    // system's own error mapped to one on Windows), 0 when the system named
    // no cause. Read right after the failing call. May be nullptr (no cause
    // is ever named).
    int (*last_error)(void* context) = nullptr;
};

// Outputs that appear whole or not at all.
struct staged_outputs {
    void* context = nullptr;

    // Opens `path` as an output that appears whole or not at all. Where the
    // path is, or would become, a regular file, the bytes go to a new
    // temporary file beside it (beside a symlink's final target), which
    // close_write puts in its place; anything else (a device, a pipe) is
    // written directly. nullptr when it cannot be opened.
    file_handle* (*open_write)(void* context, const char* path) = nullptr;
    // Writes all `size` bytes; false if any of them could not be written.
    bool (*write)(void* context, file_handle* file, const void* data, size_t size) = nullptr;
    // Ends an output. With `keep`, closes it and puts it in place of the
    // target; true only when every step succeeded. Without `keep`, or when
    // a step fails, the temporary file is removed and the target is as it
    // was before open_write. The handle is released whatever happens.
    bool (*close_write)(void* context, file_handle* file, bool keep) = nullptr;

    // Opens the process's standard output as a direct output (written in
    // place, as a device is); close_write ends it without closing the
    // process's own standard output. nullptr when it cannot be had, or
    // when it is one of the inputs opened so far (see refused_for_input).
    file_handle* (*open_standard_output)(void* context) = nullptr;

    // open_write where the output is written beside its target, so that
    // nothing is seen of it until close_write keeps it; nullptr, touching
    // nothing, where it would be written in place (a device, a pipe, a
    // directory that takes no new file) or cannot be opened. A listing may
    // then begin before its input is loaded.
    file_handle* (*open_staged)(void* context, const char* path) = nullptr;

    // Sets aside room for about `size` bytes in an output just opened, where
    // the system can do so at once (a temporary file beside its target): a
    // hint that changes no byte, ignored where it cannot be followed;
    // close_write gives back what was not used. May be nullptr.
    void (*reserve_space)(void* context, file_handle* file, uint64_t size) = nullptr;

    // Why the last open_write, open_staged or open_standard_output gave
    // nullptr, when it was this: the output would be written in place
    // (standard output redirected onto a file, /dev/stdout, /dev/fd/N) and
    // is one of the inputs opened so far, which would be overwritten or
    // appended to instead of replaced whole. The path that input was opened
    // by; nullptr after any other outcome. May be nullptr.
    const char* (*refused_for_input)(void* context) = nullptr;

    // Why the last open_write or open_staged gave nullptr, when the file
    // system refused the output itself (last_error then gives EACCES or
    // EPERM); none after any other outcome. May be nullptr.
    output_refusal (*refusal)(void* context) = nullptr;

    // Whether `path` could name an output, by its length alone: 0, or
    // ENAMETOOLONG where its last name is longer than the file system of
    // its directory takes (or the whole path longer than the system
    // takes), so a program refuses it before any work. Touches nothing.
    // May be nullptr.
    int (*name_error)(void* context, const char* path) = nullptr;

    // Room for `size` more bytes after what was written to an output, mapped
    // into memory for several threads to fill at once: where the output is
    // staged on a local file system, the process has the cores for it to pay,
    // and the room could be allocated on the disk first (the file grows by
    // it), so that no store into the mapping can meet a full disk. nullptr,
    // the output as it was, anywhere else. One mapping at a time; nothing
    // else is written to the output until unmap_output. May be nullptr.
    char* (*map_output)(void* context, file_handle* file, uint64_t size) = nullptr;
    // Ends map_output's mapping: the output keeps its first `used` bytes and
    // goes on after them, and close_write trims what was not used. false when
    // that failed (the output is then to be dropped).
    bool (*unmap_output)(void* context, file_handle* file, uint64_t used) = nullptr;
    // Hints while a mapping lasts, from any thread: `size` bytes are about
    // to be stored at offset `at` of the room (the mapping can take them in
    // one step); and, from the thread that maps, the room's first `done`
    // bytes are final, so the memory mapping them may be let go (the file
    // keeps them). Either may be nullptr.
    void (*prepare_room)(void* context, file_handle* file, uint64_t at, uint64_t size) = nullptr;
    void (*settle_room)(void* context, file_handle* file, uint64_t done) = nullptr;
};

struct block_memory {
    void* context = nullptr;

    // One zero-filled block, nullptr when it cannot be had; and its release.
    void* (*allocate_zeroed)(void* context, size_t size) = nullptr;
    void (*release)(void* context, void* block) = nullptr;
};

struct thread_leave {
    void* context = nullptr;

    // Asks leave to start one more thread; false when none may be started.
    // (The thread itself can still fail to start; callers handle both.)
    bool (*may_start_thread)(void* context) = nullptr;
};

struct console_io {
    void* context = nullptr;

    // One console message, written whole (standard error for the program).
    void (*message)(void* context, const char* text, size_t size) = nullptr;
    // Waits for one character of standard input (at once at its end).
    void (*wait_key)(void* context) = nullptr;
};

// Everything the core asks of its platform, one member per service.
struct file_system {
    file_access files;
    staged_outputs outputs;
    block_memory memory;
    thread_leave threads;
    console_io console;
};

// fs.outputs.name_error, or 0 where the file system cannot tell.
inline int name_error_of(const file_system& fs, const char* path) {
    return fs.outputs.name_error != nullptr ? fs.outputs.name_error(fs.outputs.context, path) : 0;
}

// fs.outputs.refusal, or none where the file system refuses nothing itself.
inline output_refusal refusal_of(const file_system& fs) {
    return fs.outputs.refusal != nullptr ? fs.outputs.refusal(fs.outputs.context) : output_refusal::none;
}

// fs.files.last_error, or 0 where the file system names no cause.
inline int last_error_of(const file_system& fs) {
    return fs.files.last_error != nullptr ? fs.files.last_error(fs.files.context) : 0;
}

// fs.files.identify where the file system has it.
bool identify_file(const file_system& fs, const char* path, file_id* id);

// Whether two identities are of one regular file.
bool same_regular_file(const file_id& a, const file_id& b);

// Whether `a` and `b` (nullptr: standard input) name the same regular
// file, by identity rather than by name; false where either is missing, is
// no regular file, or cannot be told.
bool same_file(const file_system& fs, const char* a, const char* b);

// The operating system's files, the C heap and standard error.
const file_system& system_file_system();

// For a program that owns its process (scanlist, scantool, scanview call it
// first thing in main): from now on SIGINT, SIGTERM and SIGHUP (on Windows,
// Ctrl-C, Ctrl-Break and the console's closing) stop all staging of
// outputs, remove every temporary file of system_file_system()'s, and then
// end the process as they would have, or go on to the handler the program
// had installed before. A signal ignored at the call stays ignored.
// Without the call (a library in another program's process) no handler is
// installed and the signals are left alone.
void enable_signal_cleanup();

// A folder made beside an output's place and renamed into it once its
// files are written (a rosbag2 bag folder). While it is staged, the
// cleanup signals (enable_signal_cleanup) remove it, with those of its
// files `names` (plain names in it) it holds by then, as they remove the
// temporary files: nothing is left of an interrupted run.
struct staged_directory;
// Makes the new, empty folder `path` (UTF-8) and registers it in one
// step; nullptr with the error number in *error (EEXIST: something is
// there) when it could not be made or memory ran out.
staged_directory* make_staged_directory(const char* path, const char* const* names, size_t count,
                                        int* error);
// Renames it to `target` and so ends its staging: 0, or the error number.
int place_staged_directory(staged_directory* folder, const char* target);
// Removes it with those files, unless it was placed, and frees it.
void release_staged_directory(staged_directory* folder);

// Formats a message printf-style and hands it to fs.console.message in one piece.
void report(const file_system& fs, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// Closes an input on scope exit unless it was closed explicitly, so no
// early return leaks a file.
class scoped_file {
public:
    scoped_file(const file_system& fs, file_handle* file) : fs_(fs), file_(file) {}
    scoped_file(const scoped_file&) = delete;
    scoped_file& operator=(const scoped_file&) = delete;
    ~scoped_file() {
        if (file_ != nullptr) fs_.files.close(fs_.files.context, file_);
    }
    file_handle* get() const { return file_; }
    explicit operator bool() const { return file_ != nullptr; }
    // Closes now and reports whether the close succeeded.
    bool close() {
        file_handle* file = file_;
        file_ = nullptr;
        return file == nullptr || fs_.files.close(fs_.files.context, file);
    }

private:
    const file_system& fs_;
    file_handle* file_;
};

// An output that is dropped on scope exit unless it was committed: an early
// return never leaves a partial file under the target's name.
class scoped_output {
public:
    scoped_output(const file_system& fs, file_handle* file) : fs_(fs), file_(file) {}
    scoped_output(const scoped_output&) = delete;
    scoped_output& operator=(const scoped_output&) = delete;
    ~scoped_output() { discard(); }
    file_handle* get() const { return file_; }
    explicit operator bool() const { return file_ != nullptr; }
    // Puts the output in place; false when that failed (nothing is then
    // left of it).
    bool commit() { return end(true); }
    void discard() { end(false); }

private:
    bool end(bool keep) {
        file_handle* file = file_;
        file_ = nullptr;
        return file != nullptr && fs_.outputs.close_write(fs_.outputs.context, file, keep);
    }

    const file_system& fs_;
    file_handle* file_;
};

}  // namespace scanlist
