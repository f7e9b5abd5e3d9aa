// The file system of a POSIX system: plain descriptors, the C heap and
// standard error.
//
// An output that is or would become a regular file is written to a new
// temporary file ".NAME.scanlist-XXXXXX" in the directory of its final
// target (symlinks followed, so a link stays a link) and renamed over the
// target only once every byte is written and the file closed. Readers, a
// concurrent run and a run killed midway therefore see the old file or the
// new one, never half of one; a run that replaces its own input flushes the
// new file to disk before the rename, so a power loss leaves one of the two.
#include "platform/file_system.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <new>
#include <string>

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#ifndef O_CLOEXEC
#define O_CLOEXEC 0
#endif
#ifndef O_NONBLOCK
#define O_NONBLOCK 0
#endif

namespace scanlist {

struct file_handle {
    int fd;
    // Outputs written beside their target: the temporary file and the
    // target it replaces; both empty for an input or a direct output.
    std::string temporary;
    std::string target;
    bool replaces_input = false;  // flushed to disk before the rename
    int cleanup_slot = -1;        // its entry in pending_removals
    bool reserved = false;        // has blocks set aside past its end
    // An input read whole into memory (a pipe, a FIFO, a device): its
    // bytes, their count and the read position; fd is then -1.
    unsigned char* memory = nullptr;
    uint64_t memory_size = 0;
    uint64_t memory_at = 0;
};

namespace {

// One read() or write() never moves more than this: Linux caps a call just
// below 2 GiB, and smaller calls keep an interrupted transfer cheap to resume.
constexpr size_t max_transfer = size_t{1} << 30;

// ---- Identity of the inputs, so an output naming one of them (by any
// path, symlink or hard link) is recognised by device and inode.

struct file_identity {
    dev_t device;
    ino_t inode;
};
constexpr int max_inputs = 64;
file_identity inputs[max_inputs];
int input_count = 0;
std::mutex inputs_lock;  // several files may be converted at once

void remember_input(const struct stat& info) {
    const std::lock_guard<std::mutex> hold(inputs_lock);
    if (input_count < max_inputs) inputs[input_count++] = {info.st_dev, info.st_ino};
}

bool is_input(const struct stat& info) {
    const std::lock_guard<std::mutex> hold(inputs_lock);
    for (int i = 0; i < input_count; ++i)
        if (inputs[i].device == info.st_dev && inputs[i].inode == info.st_ino) return true;
    return false;
}

// ---- Temporary files to remove if SIGINT, SIGTERM or SIGHUP ends the run.
// The handler may only make async-signal-safe calls: fixed buffers, a
// flag per slot, unlink().

constexpr int cleanup_slots = 64;  // one per output being written at once
constexpr size_t cleanup_path_size = 4096;
struct pending_removal {
    volatile sig_atomic_t armed;
    char path[cleanup_path_size];
};
pending_removal pending_removals[cleanup_slots];
std::mutex cleanup_lock;  // taking and filling a slot, from any thread

extern "C" void remove_pending_and_die(int signal_number) {
    for (pending_removal& slot : pending_removals)
        if (slot.armed) ::unlink(slot.path);
    // Die of the signal as if it had not been caught, so the parent sees it.
    ::signal(signal_number, SIG_DFL);
    ::raise(signal_number);
}

void install_cleanup_handlers() {
    static std::once_flag installed;
    std::call_once(installed, [] {
        for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
            struct sigaction old;
            if (::sigaction(signal_number, nullptr, &old) != 0 || old.sa_handler == SIG_IGN)
                continue;  // a signal ignored by the caller (nohup) stays ignored
            struct sigaction action {};
            action.sa_handler = remove_pending_and_die;
            sigemptyset(&action.sa_mask);
            ::sigaction(signal_number, &action, nullptr);
        }
    });
}

int arm_cleanup(const std::string& path) {
    if (path.size() >= cleanup_path_size) return -1;
    const std::lock_guard<std::mutex> hold(cleanup_lock);
    for (int i = 0; i < cleanup_slots; ++i) {
        pending_removal& slot = pending_removals[i];
        if (slot.armed) continue;
        std::memcpy(slot.path, path.c_str(), path.size() + 1);
        slot.armed = 1;
        return i;
    }
    return -1;
}

void disarm_cleanup(int index) {
    if (index < 0) return;
    const std::lock_guard<std::mutex> hold(cleanup_lock);
    pending_removals[index].armed = 0;
}

// ---- Where an output goes.

std::string directory_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// The path a chain of symlinks ends at (the path itself when it is none),
// existing or not: writing there keeps every link a link.
std::string final_target(const char* path) {
    std::string at = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat info;
        if (::lstat(at.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return at;
        std::string link(static_cast<size_t>(info.st_size > 0 ? info.st_size : 255) + 1, '\0');
        const ssize_t length = ::readlink(at.c_str(), link.data(), link.size());
        if (length < 0 || static_cast<size_t>(length) >= link.size()) return at;
        link.resize(static_cast<size_t>(length));
        at = link[0] == '/' ? link : directory_of(at) + "/" + link;
    }
    return at;
}

// A name for the temporary file that no other run picks: the time, the
// process and a counter, tried with O_EXCL until one is free.
int create_temporary(const std::string& target, mode_t mode, std::string& name) {
    const size_t slash = target.rfind('/');
    const std::string directory = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    static std::atomic<unsigned> counter{0};
    static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    uint64_t seed = static_cast<uint64_t>(now.tv_nsec) ^ (static_cast<uint64_t>(now.tv_sec) << 20) ^
                    (static_cast<uint64_t>(::getpid()) << 40);
    for (int attempt = 0; attempt < 100; ++attempt) {
        uint64_t mix = seed + 0x9e3779b97f4a7c15u * ++counter;
        mix ^= mix >> 31;
        mix *= 0xbf58476d1ce4e5b9u;
        mix ^= mix >> 29;
        char suffix[7];
        for (char& c : suffix) {
            c = digits[mix % 62];
            mix /= 62;
        }
        suffix[6] = '\0';
        name = directory + "." + base + ".scanlist-" + suffix;
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

file_handle* wrap(int fd) {
    if (fd < 0) return nullptr;
    auto* file = new (std::nothrow) file_handle{fd, {}, {}, false, -1};
    if (file == nullptr) ::close(fd);
    return file;
}

// The target written in place, as a device or pipe always is.
file_handle* open_direct(const char* path) {
    return wrap(::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
}

// Names under /dev and /proc are devices and other processes' descriptors
// (/dev/stdout, /dev/fd/3, /proc/self/fd/1): their links lead to no name a
// file could be put at, so they are written in place.
bool names_a_descriptor(const char* path) {
    return std::strncmp(path, "/dev/", 5) == 0 || std::strncmp(path, "/proc/", 6) == 0;
}

// An output; with `staged_only`, only one written beside its target
// (nullptr where it would be written in place).
file_handle* open_output(const char* path, bool staged_only) {
    if (path[0] == '\0') return nullptr;  // names no file, and no directory to write beside
    struct stat info;
    const bool exists = ::stat(path, &info) == 0;
    if ((exists && !S_ISREG(info.st_mode)) || names_a_descriptor(path))
        return staged_only ? nullptr : open_direct(path);

    // A file this user may not write is not replaced behind its back.
    if (exists && ::access(path, W_OK) != 0) return nullptr;
    std::string target = final_target(path);
    std::string temporary;
    // A new file gets 0666 less the umask, as open() gives it; a replaced
    // one keeps its permission bits (fchmod, which the umask leaves alone).
    // The cleanup signals wait while the temporary file is made and armed
    // for removal, so none can end the run in between and leave it behind.
    install_cleanup_handlers();
    sigset_t cleanup_signals, before;
    sigemptyset(&cleanup_signals);
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&cleanup_signals, signal_number);
    ::pthread_sigmask(SIG_BLOCK, &cleanup_signals, &before);
    const int fd = create_temporary(target, 0666, temporary);
    const int created_errno = errno;
    const int slot = fd >= 0 ? arm_cleanup(temporary) : -1;
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    errno = created_errno;
    if (fd < 0) {
        // A directory that takes no new file, where the file itself may be
        // written: in place, as a plain open would.
        if (exists && !staged_only && (errno == EACCES || errno == EPERM)) return open_direct(path);
        return nullptr;
    }
    if (exists) {
        // Ownership first: changing it clears the set-id bits that fchmod
        // then restores. Without the right to it, the new file is the
        // caller's, as one written from scratch would be.
        if (info.st_uid != ::geteuid() || info.st_gid != ::getegid())
            (void)!::fchown(fd, info.st_uid, info.st_gid);
        (void)!::fchmod(fd, info.st_mode & 07777);
    }
    auto* file = new (std::nothrow) file_handle{fd, temporary, target, exists && is_input(info), slot};
    if (file == nullptr) {
        ::close(fd);
        ::unlink(temporary.c_str());
        disarm_cleanup(slot);
        return nullptr;
    }
    return file;
}

file_handle* os_open_write(void*, const char* path) { return open_output(path, false); }

file_handle* os_open_staged(void*, const char* path) { return open_output(path, true); }

bool os_write(void*, file_handle* file, const void* data, size_t size) {
    const char* at = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t put = ::write(file->fd, at, size > max_transfer ? max_transfer : size);
        if (put < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (put == 0) return false;
        at += put;
        size -= static_cast<size_t>(put);
    }
    return true;
}

// close() may report a deferred write error (NFS, quota); EINTR after close
// has released the descriptor on Linux, so it is not retried.
bool close_descriptor(int fd) { return ::close(fd) == 0; }

// After the rename, the directory entry itself reaches the disk.
void sync_directory(const std::string& path) {
    const int fd = ::open(directory_of(path).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// Linux: the temporary file's blocks are taken at once, in a few large
// extents, instead of page by page as the writes arrive, which makes the
// writes of a long listing about a quarter cheaper on ext4. KEEP_SIZE: the
// file's size stays what was written, so its bytes are right whatever
// follows; a file system that cannot (or a full disk) just goes on as usual.
void os_reserve_space(void*, file_handle* file, uint64_t size) {
#if defined(__linux__)
    if (file->temporary.empty() || size == 0 || size > static_cast<uint64_t>(INT64_MAX)) return;
    if (::fallocate(file->fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size)) == 0)
        file->reserved = true;
#else
    (void)file;
    (void)size;
#endif
}

// Gives back the blocks set aside past the end (a truncation to the size
// it has). Should that fail, the file is still whole, only larger on disk.
void release_reserved_space(const file_handle& file) {
    struct stat info;
    if (::fstat(file.fd, &info) == 0) (void)::ftruncate(file.fd, info.st_size);
}

bool os_close_write(void*, file_handle* file, bool keep) {
    bool ok = keep;
    if (file->temporary.empty()) {
        ok = close_descriptor(file->fd) && ok;
    } else {
        if (ok && file->reserved) release_reserved_space(*file);
        if (ok && file->replaces_input && ::fsync(file->fd) != 0) ok = false;
        ok = close_descriptor(file->fd) && ok;
        if (ok && ::rename(file->temporary.c_str(), file->target.c_str()) != 0) ok = false;
        if (!ok) ::unlink(file->temporary.c_str());
        disarm_cleanup(file->cleanup_slot);
        if (ok && file->replaces_input) sync_directory(file->target);
    }
    delete file;
    return ok;
}

file_handle* os_open_read(void*, const char* path) {
    // Non-blocking, so that a FIFO without a writer cannot stall the open;
    // only regular files are kept, and they are read blocking as usual.
    int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return nullptr;
    struct stat info;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    int flags = ::fcntl(fd, F_GETFL);
    if (flags == -1 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == -1) {
        ::close(fd);
        return nullptr;
    }
    remember_input(info);
    return wrap(fd);
}

// ---- Inputs that are no regular file: read whole, then read from memory.

int64_t read_memory(file_handle& file, void* buffer, size_t size) {
    if (file.memory_at >= file.memory_size) return 0;
    const uint64_t left = file.memory_size - file.memory_at;
    const size_t n = left < size ? static_cast<size_t>(left) : size;
    std::memcpy(buffer, file.memory + file.memory_at, n);
    file.memory_at += n;
    return static_cast<int64_t>(n);
}

// The memory a stream may fill: what the system says is available now
// (Linux: MemAvailable), so an endless device (/dev/zero) ends in "cannot
// allocate memory" rather than in the system's memory running out.
uint64_t stream_memory_limit() {
    uint64_t limit = UINT64_MAX;
#if defined(__linux__)
    if (std::FILE* info = std::fopen("/proc/meminfo", "re")) {
        char line[256];
        unsigned long long kib = 0;
        while (std::fgets(line, sizeof line, info) != nullptr)
            if (std::sscanf(line, "MemAvailable: %llu kB", &kib) == 1) {
                limit = static_cast<uint64_t>(kib) * 1024;
                break;
            }
        std::fclose(info);
    }
#endif
    return limit;
}

// Reads `fd` to its end into one growing block: doubled while that can be
// had, then grown by less, so a stream takes what memory there is. false
// with errno (ENOMEM when memory ran out).
bool read_to_end(int fd, unsigned char*& bytes, uint64_t& size) {
    bytes = nullptr;
    size = 0;
    size_t room = 0;
    const uint64_t limit = stream_memory_limit();
    for (;;) {
        if (size >= limit) {
            std::free(bytes);
            bytes = nullptr;
            errno = ENOMEM;
            return false;
        }
        if (size == room) {
            void* grown = nullptr;
            size_t more = room < (size_t{1} << 20) ? (size_t{1} << 20) : room;
            while (more > 0 && grown == nullptr) {
                if (room <= SIZE_MAX - more) grown = std::realloc(bytes, room + more);
                if (grown == nullptr) more /= 2;
                if (more < 4096) more = 0;
            }
            if (grown == nullptr) {
                std::free(bytes);
                bytes = nullptr;
                errno = ENOMEM;
                return false;
            }
            bytes = static_cast<unsigned char*>(grown);
            room += more;
        }
        const size_t want = room - size > max_transfer ? max_transfer : room - size;
        const ssize_t got = ::read(fd, bytes + size, want);
        if (got < 0) {
            if (errno == EINTR) continue;
            const int error = errno;
            std::free(bytes);
            bytes = nullptr;
            errno = error;
            return false;
        }
        if (got == 0) return true;
        size += static_cast<uint64_t>(got);
    }
}

file_handle* os_open_stream(void*, const char* path) {
    // Blocking: a FIFO waits for its writer, as any reader of one does.
    const int fd = path == nullptr ? ::fcntl(0, F_DUPFD_CLOEXEC, 0)
                                   : ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat info;
    const bool known = ::fstat(fd, &info) == 0;
    if (!known || S_ISDIR(info.st_mode)) {
        const int error = known ? EISDIR : errno;
        ::close(fd);
        errno = error;
        return nullptr;
    }
    if (S_ISREG(info.st_mode)) {
        remember_input(info);
        return wrap(fd);
    }
    unsigned char* bytes = nullptr;
    uint64_t size = 0;
    const bool read = read_to_end(fd, bytes, size);
    const int error = errno;
    ::close(fd);
    if (!read) {
        errno = error;
        return nullptr;
    }
    auto* file = new (std::nothrow) file_handle{-1, {}, {}, false, -1};
    if (file == nullptr) {
        std::free(bytes);
        errno = ENOMEM;
        return nullptr;
    }
    file->memory = bytes;
    file->memory_size = size;
    return file;
}

bool os_identify(void*, const char* path, file_id* id) {
    struct stat info;
    if ((path == nullptr ? ::fstat(0, &info) : ::stat(path, &info)) != 0) return false;
    id->volume = static_cast<uint64_t>(info.st_dev);
    id->file = static_cast<uint64_t>(info.st_ino);
    id->kind = S_ISREG(info.st_mode)   ? file_kind::regular
               : S_ISDIR(info.st_mode) ? file_kind::directory
                                       : file_kind::other;
    id->size = S_ISREG(info.st_mode) && info.st_size > 0 ? static_cast<uint64_t>(info.st_size) : 0;
    return true;
}

bool os_file_size(void*, file_handle* file, uint64_t* size) {
    if (file->fd < 0) {
        *size = file->memory_size;
        return true;
    }
    struct stat info;
    if (::fstat(file->fd, &info) != 0 || info.st_size < 0) return false;
    *size = static_cast<uint64_t>(info.st_size);
    return true;
}

bool os_seek(void*, file_handle* file, uint64_t offset) {
    if (offset > static_cast<uint64_t>(INT64_MAX)) return false;
    if (file->fd < 0) {
        file->memory_at = offset;
        return true;
    }
    return ::lseek(file->fd, static_cast<off_t>(offset), SEEK_SET) ==
           static_cast<off_t>(offset);
}

int64_t os_read(void*, file_handle* file, void* buffer, size_t size) {
    if (size > max_transfer) size = max_transfer;
    if (file->fd < 0) return read_memory(*file, buffer, size);
    for (;;) {
        ssize_t got = ::read(file->fd, buffer, size);
        if (got >= 0) return got;
        if (errno != EINTR) return -1;
    }
}

bool os_close(void*, file_handle* file) {
    const bool ok = file->fd < 0 || close_descriptor(file->fd);
    std::free(file->memory);
    delete file;
    return ok;
}

void* os_allocate_zeroed(void*, size_t size) { return std::calloc(size, 1); }

void os_release(void*, void* block) { std::free(block); }

bool os_may_start_thread(void*) { return true; }

void os_message(void*, const char* text, size_t size) {
    std::fwrite(text, 1, size, stderr);
    std::fflush(stderr);
}

void os_wait_key(void*) { std::getchar(); }

// A descriptor of its own, so closing the output leaves descriptor 1 open.
file_handle* os_open_standard_output(void*) { return wrap(::fcntl(1, F_DUPFD_CLOEXEC, 0)); }

const file_system os_file_system = {
    nullptr,       os_open_read,       os_file_size, os_seek,
    os_read,       os_close,           os_open_write, os_write,
    os_close_write, os_allocate_zeroed, os_release,  os_may_start_thread,
    os_message,    os_wait_key,        os_open_standard_output,
    os_open_staged, os_reserve_space, os_identify,
    os_open_stream,
};

}  // namespace

const file_system& system_file_system() { return os_file_system; }

}  // namespace scanlist
