// The file system of a POSIX system: plain descriptors, the C heap and
// standard error.
//
// An output that is or would become a regular file is staged beside its
// final target (symlinks followed, so a link stays a link) and renamed over
// the target only once every byte is written and the file closed. Readers,
// a concurrent run and a run killed midway therefore see the old file or
// the new one, never half of one; a run that replaces its own input flushes
// the new file to disk before the rename, so a power loss leaves one of
// the two.
//
// On Linux the staged file is made with O_TMPFILE, so it has no name at
// all until it is complete: a run killed outright (SIGKILL) leaves nothing
// behind. Its name is given by a short-lived helper process (vfork) that
// links it to a short temporary name and renames that over the target, so
// even a SIGKILL of the program between the two steps leaves no name.
// Where the file system refuses O_TMPFILE, the file is created under a
// temporary name ".NAME.scanlist-XXXXXX" from the start, or
// ".scanlist-XXXXXX" when that would be too long a name.
#include "platform/file_system.h"
#include "platform/huge_pages.h"
#include "platform/noted_error.h"
#include "platform/thread_limit.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>
#include <mutex>
#include <new>
#include <string>

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#if defined(__linux__)
#include <sys/vfs.h>
#endif

#ifndef O_CLOEXEC
#define O_CLOEXEC 0
#endif
#ifndef O_NONBLOCK
#define O_NONBLOCK 0
#endif

namespace scanlist {

namespace {
struct pending_removal;  // see the signal handler
}

struct file_handle {
    explicit file_handle(int descriptor) : fd(descriptor) {}
    int fd;
    // Outputs written beside their target: the target they replace (empty
    // for an input or a direct output) and the temporary name they have
    // until then (empty while an O_TMPFILE has none).
    std::string target;
    std::string temporary;
    bool unnamed = false;         // an O_TMPFILE, named only by close_write
    bool target_existed = false;  // and then its identity:
    dev_t target_device = 0;
    ino_t target_inode = 0;
    pending_removal* cleanup = nullptr;  // a named one's entry for the signal handler
    bool reserved = false;        // has blocks set aside past its end
    // map_output's mapping while it lasts: where it begins (a page
    // boundary), its length, and the offset its room begins at.
    char* map = nullptr;
    size_t map_length = 0;
    uint64_t map_room = 0;
    size_t map_lead = 0;      // the room's start in the mapping
    size_t map_released = 0;  // the mapping's pages let go of so far
    bool grown = false;  // longer than what was written: close_write trims it
    // An input read whole into memory (a pipe, a FIFO, a device): its
    // bytes, their count and the read position; fd is then -1.
    unsigned char* memory = nullptr;
    uint64_t memory_size = 0;
    uint64_t memory_at = 0;
    // Standard input that is a regular file is read from where it stood
    // when taken (a script may have read a line of it first): offsets and
    // the size count from there.
    uint64_t origin = 0;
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
    std::string path;  // as it was opened, for messages
};
constexpr int max_inputs = 64;
file_identity inputs[max_inputs];
int input_count = 0;
std::mutex inputs_lock;  // several files may be converted at once

void remember_input(const struct stat& info, const char* path) {
    const std::lock_guard<std::mutex> hold(inputs_lock);
    if (input_count < max_inputs) {
        file_identity& input = inputs[input_count++];
        input.device = info.st_dev;
        input.inode = info.st_ino;
        input.path.assign(path);  // on failure (no memory) only the message loses the name
    }
}

// The input that is this file, or nullptr. (An entry, once made, never
// changes.)
const file_identity* input_of(dev_t device, ino_t inode) {
    const std::lock_guard<std::mutex> hold(inputs_lock);
    for (int i = 0; i < input_count; ++i)
        if (inputs[i].device == device && inputs[i].inode == inode) return &inputs[i];
    return nullptr;
}

// The input the last open_write or open_standard_output was refused for,
// on this thread (several outputs may be opened at once).
SCANLIST_EAGER_TLS thread_local const file_identity* refused_input = nullptr;

// A direct output is written in place: where it is a regular file that is
// one of the inputs (standard output redirected onto the recording,
// /dev/stdout or /dev/fd/N naming it), the recording would be overwritten
// or appended to, not replaced whole, so it is refused.
bool refuse_in_place(const struct stat& info) {
    refused_input = S_ISREG(info.st_mode) ? input_of(info.st_dev, info.st_ino) : nullptr;
    return refused_input != nullptr;
}

// ---- Temporary files to remove when SIGINT, SIGTERM or SIGHUP ends the
// run, in a program that asked for it (enable_signal_cleanup).
//
// On such a signal no temporary file is made or put in place any more,
// every one that has a name is removed, and only then does the process
// die of the signal (or go on to the handler the program had before). The
// steps that make a name appear or go (create and register, rename or
// remove and unregister) run as staging_steps: with the signals held, so
// the handler never runs on a thread inside one, and counted, so the
// handler waits for those under way on other threads. A step that would
// start once the handler has begun waits instead, as does a message: the
// process is about to end, and an output whose file was just removed is
// no failure to report.
//
// The handler makes async-signal-safe calls only: lock-free atomics,
// nanosleep(), unlink(). The names it removes are in blocks of entries
// allocated outside it and never freed, as many as outputs are open at
// once, each entry's room for its path allocated before the path is
// registered.

enum removal_state : int { idle, armed, removed };
struct pending_removal {
    std::atomic<int> state{idle};
    char* path = nullptr;  // `room` bytes; read by the handler while armed
    size_t room = 0;
    bool taken = false;  // by an output; under registry_lock
    // A staged directory's: `path` holds the paths of its `files`, then
    // its own, each ended by a NUL.
    bool directory = false;
    size_t files = 0;
};
constexpr int removals_a_block = 64;
struct removal_block {
    pending_removal entries[removals_a_block];
    std::atomic<removal_block*> next{nullptr};
};
removal_block first_removals;
std::mutex registry_lock;  // taking and giving back entries, from any thread

static_assert(std::atomic<int>::is_always_lock_free, "the handler needs lock-free atomics");
static_assert(std::atomic<removal_block*>::is_always_lock_free, "the handler needs lock-free atomics");
std::atomic<int> dying{0};            // handlers running
std::atomic<int> steps_under_way{0};  // staging_steps on any thread

constexpr int cleanup_signals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction previous_actions[std::size(cleanup_signals)];

// Returns once no handler runs: at once, unless the process is dying.
void wait_while_dying() {
    while (dying.load() != 0) {
        struct timespec pause {0, 1000000};
        ::nanosleep(&pause, nullptr);
    }
}

// A step that makes a temporary name appear or go: it waits while the
// process is dying, and the cleanup signals wait while it runs.
class staging_step {
public:
    staging_step() {
        sigset_t held;
        sigemptyset(&held);
        for (int signal_number : cleanup_signals) sigaddset(&held, signal_number);
        ::pthread_sigmask(SIG_BLOCK, &held, &before_);
        for (;;) {
            steps_under_way.fetch_add(1);
            if (dying.load() == 0) return;
            steps_under_way.fetch_sub(1);
            wait_while_dying();
        }
    }
    ~staging_step() {
        steps_under_way.fetch_sub(1);
        ::pthread_sigmask(SIG_SETMASK, &before_, nullptr);
    }
    staging_step(const staging_step&) = delete;
    staging_step& operator=(const staging_step&) = delete;

private:
    sigset_t before_;
};

// An entry with room for a path of `size` bytes (its NUL included);
// nullptr when memory ran out.
pending_removal* take_removal(size_t size) {
    const std::lock_guard<std::mutex> hold(registry_lock);
    removal_block* block = &first_removals;
    pending_removal* entry = nullptr;
    while (entry == nullptr) {
        for (pending_removal& candidate : block->entries)
            if (!candidate.taken) {
                entry = &candidate;
                break;
            }
        if (entry != nullptr) break;
        removal_block* next = block->next.load();
        if (next == nullptr) {
            void* place = std::malloc(sizeof(removal_block));
            if (place == nullptr) return nullptr;
            next = new (place) removal_block;
            block->next.store(next);
        }
        block = next;
    }
    if (entry->room < size) {
        // The entry is idle: the handler reads no path of it.
        auto* room = static_cast<char*>(std::malloc(size));
        if (room == nullptr) return nullptr;
        std::free(entry->path);
        entry->path = room;
        entry->room = size;
    }
    entry->taken = true;
    return entry;
}

// Not in a staging step: a thread holding registry_lock may be the one
// the handler runs on, and the handler waits for the steps.
void give_back_removal(pending_removal* entry) {
    const std::lock_guard<std::mutex> hold(registry_lock);
    entry->state.store(idle);
    entry->taken = false;
    entry->directory = false;
}

// Registers `path` (within the entry's room); in a staging_step.
void arm_removal(pending_removal& entry, const std::string& path) {
    std::memcpy(entry.path, path.c_str(), path.size() + 1);
    entry.state.store(armed);
}

// A staged directory's files, then the directory.
void remove_directory(const pending_removal& entry) {
    const char* at = entry.path;
    for (size_t k = 0; k < entry.files; ++k, at += std::strlen(at) + 1) ::unlink(at);
    ::rmdir(at);
}

// Removes every registered temporary file, then every staged directory,
// which may hold some of them; with no step under way.
void remove_pending() {
    for (const bool directories : {false, true})
        for (removal_block* block = &first_removals; block != nullptr; block = block->next.load())
            for (pending_removal& entry : block->entries)
                if (entry.state.load() == armed && entry.directory == directories) {
                    if (directories) remove_directory(entry);
                    else ::unlink(entry.path);
                    entry.state.store(removed);
                }
}

extern "C" void on_cleanup_signal(int signal_number, siginfo_t* info, void* context) {
    const int saved_errno = errno;
    dying.fetch_add(1);
    while (steps_under_way.load() != 0) {
        struct timespec pause {0, 100000};
        ::nanosleep(&pause, nullptr);
    }
    remove_pending();
    const struct sigaction* previous = nullptr;
    for (size_t i = 0; i < std::size(cleanup_signals); ++i)
        if (cleanup_signals[i] == signal_number) previous = &previous_actions[i];
    if (previous != nullptr && (previous->sa_flags & SA_SIGINFO) != 0) {
        previous->sa_sigaction(signal_number, info, context);
    } else if (previous != nullptr && previous->sa_handler != SIG_DFL && previous->sa_handler != SIG_IGN) {
        previous->sa_handler(signal_number);
    } else {
        // Die of the signal as if it had not been caught, so the parent
        // sees it: it is delivered as the handler returns, with every
        // step still held.
        struct sigaction fallback {};
        fallback.sa_handler = SIG_DFL;
        sigemptyset(&fallback.sa_mask);
        ::sigaction(signal_number, &fallback, nullptr);
        ::raise(signal_number);
        errno = saved_errno;
        return;
    }
    // The program's own handler returned: it goes on, and so do the steps
    // that waited. The outputs whose files were removed then fail.
    dying.fetch_sub(1);
    errno = saved_errno;
}

}  // namespace

struct staged_directory {
    pending_removal* entry;
    std::string path;
};

staged_directory* make_staged_directory(const char* path, const char* const* names, size_t count,
                                        int* error) {
    std::string paths;
    for (size_t k = 0; k < count; ++k) paths.append(path).append("/").append(names[k]).append(1, '\0');
    paths.append(path);
    auto* folder = new (std::nothrow) staged_directory{take_removal(paths.size() + 1), path};
    if (folder == nullptr || folder->entry == nullptr) {
        if (folder != nullptr) delete folder;
        *error = ENOMEM;
        return nullptr;
    }
    folder->entry->directory = true;
    folder->entry->files = count;
    bool made;
    {
        const staging_step step;
        made = ::mkdir(path, 0777) == 0;
        *error = errno;
        if (made) arm_removal(*folder->entry, paths);
    }
    if (made) return folder;
    give_back_removal(folder->entry);
    delete folder;
    return nullptr;
}

int place_staged_directory(staged_directory* folder, const char* target) {
    int error = 0;
    {
        const staging_step step;
        if (folder->entry->state.load() == removed) error = ENOENT;
        else if (::rename(folder->path.c_str(), target) != 0) error = errno;
        else folder->entry->state.store(idle);
    }
    return error;
}

void release_staged_directory(staged_directory* folder) {
    {
        const staging_step step;
        if (folder->entry->state.load() == armed) {
            remove_directory(*folder->entry);
            folder->entry->state.store(removed);
        }
    }
    give_back_removal(folder->entry);
    delete folder;
}

void enable_signal_cleanup() {
    static std::once_flag installed;
    std::call_once(installed, [] {
        for (size_t i = 0; i < std::size(cleanup_signals); ++i) {
            struct sigaction& old = previous_actions[i];
            if (::sigaction(cleanup_signals[i], nullptr, &old) != 0 ||
                ((old.sa_flags & SA_SIGINFO) == 0 && old.sa_handler == SIG_IGN))
                continue;  // a signal ignored by the caller (nohup) stays ignored
            struct sigaction action {};
            action.sa_sigaction = on_cleanup_signal;
            action.sa_flags = SA_SIGINFO | (old.sa_flags & (SA_RESTART | SA_ONSTACK));
            sigemptyset(&action.sa_mask);
            for (int signal_number : cleanup_signals) sigaddset(&action.sa_mask, signal_number);
            ::sigaction(cleanup_signals[i], &action, nullptr);
        }
    });
}

namespace {

// ---- Where an output goes.

std::string directory_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// Whether the kernel's fs.protected_symlinks would follow the link `link`
// (lstat'ed) at `path`: not in a sticky, world-writable folder (/tmp),
// unless the user or the folder's owner made it. A link planted there by
// another user would otherwise have the output written wherever it points.
bool may_follow(const std::string& path, const struct stat& link) {
    if (link.st_uid == ::geteuid()) return true;
    struct stat folder;
    if (::stat(directory_of(path).c_str(), &folder) != 0) return false;
    const bool shared = (folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & S_IWOTH) != 0;
    return !shared || folder.st_uid == link.st_uid;
}

// The path a chain of symlinks ends at (the path itself when it is none),
// existing or not, into `target`: writing there keeps every link a link.
// false where a link on the way is one the kernel would not follow.
bool final_target(const char* path, std::string& target) {
    std::string at = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat info;
        if (::lstat(at.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) break;
        if (!may_follow(at, info)) return false;
        std::string link(static_cast<size_t>(info.st_size > 0 ? info.st_size : 255) + 1, '\0');
        const ssize_t length = ::readlink(at.c_str(), link.data(), link.size());
        if (length < 0 || static_cast<size_t>(length) >= link.size()) break;
        link.resize(static_cast<size_t>(length));
        at = link[0] == '/' ? link : directory_of(at) + "/" + link;
    }
    target = std::move(at);
    return true;
}

// 0, or ENAMETOOLONG where `path` is too long a path, or its last name too
// long for the file system of its directory: a name that would fail only
// at the rename, after every byte was written.
int name_error_of_path(const std::string& path) {
    if (path.size() >= PATH_MAX) return ENAMETOOLONG;
    const size_t slash = path.rfind('/');
    const size_t name = slash == std::string::npos ? path.size() : path.size() - slash - 1;
    if (name <= 14) return 0;  // the least any POSIX file system takes (_POSIX_NAME_MAX)
    const long longest = ::pathconf(directory_of(path).c_str(), _PC_NAME_MAX);
    return longest > 0 && name > static_cast<size_t>(longest) ? ENAMETOOLONG : 0;
}

// Whether renaming over `target` (an existing file, `info`) is refused by
// its sticky folder: the file is another user's and so is the folder.
// Known at the open, so no output is made in vain. (Root may replace it;
// any other privilege is left to the rename, which then fails at the end.)
bool sticky_refuses_replacing(const std::string& target, const struct stat& info) {
    const uid_t user = ::geteuid();
    if (user == 0 || info.st_uid == user) return false;
    struct stat folder;
    return ::stat(directory_of(target).c_str(), &folder) == 0 && (folder.st_mode & S_ISVTX) != 0 &&
           folder.st_uid != user;
}

// Why this thread's last open of an output was refused by the checks above.
SCANLIST_EAGER_TLS thread_local output_refusal refused_output = output_refusal::none;

file_handle* refuse_output(output_refusal why, int error) {
    refused_output = why;
    errno = error;
    return nullptr;
}

// ---- Temporary names.

// The suffix of a temporary name, "scanlist-" and six characters.
constexpr char name_mark[] = ".scanlist-";
constexpr size_t suffix_size = 6;

// Six characters that no other run is likely to pick at the same moment:
// the time, the process and a counter, mixed. Writes into a fixed buffer
// only, so the naming helper process may call it too.
void fill_suffix(char* at) {
    static std::atomic<unsigned> counter{0};  // outputs are opened on several threads
    static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    uint64_t mix = (static_cast<uint64_t>(now.tv_nsec) ^ (static_cast<uint64_t>(now.tv_sec) << 20) ^
                    (static_cast<uint64_t>(::getpid()) << 40)) +
                   0x9e3779b97f4a7c15u * ++counter;
    mix ^= mix >> 31;
    mix *= 0xbf58476d1ce4e5b9u;
    mix ^= mix >> 29;
    for (size_t k = 0; k < suffix_size; ++k) {
        at[k] = digits[mix % 62];
        mix /= 62;
    }
}

// "DIR/.scanlist-XXXXXX": 16 bytes after the directory, which any file
// system that takes the target's own name takes too (a name of 16 bytes
// or more).
std::string short_temporary_name(const std::string& target) {
    const size_t slash = target.rfind('/');
    std::string name = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    name += name_mark;
    name.append(suffix_size, 'X');
    return name;
}

// A new file under a temporary name beside `target`: ".NAME.scanlist-XXXXXX",
// which says whose it is, or the short name where that one is too long
// (a target name of 239 bytes or more), tried with O_EXCL until one is free.
// It is registered for removal in `entry` in the same step.
int create_named(const std::string& target, mode_t mode, std::string& name,
                 pending_removal*& entry) {
    const size_t slash = target.rfind('/');
    const std::string directory = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    name = directory + "." + base + name_mark + std::string(suffix_size, 'X');
    const std::string short_name = short_temporary_name(target);
    entry = take_removal(std::max(name.size(), short_name.size()) + 1);
    if (entry == nullptr) {
        errno = ENOMEM;
        return -1;
    }
    int error = EEXIST;
    for (int attempt = 0; attempt < 100; ++attempt) {
        fill_suffix(&name[name.size() - suffix_size]);
        int fd;
        {
            const staging_step step;
            // Read and write, as a staged file may be mapped.
            fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
            error = errno;
            if (fd >= 0) arm_removal(*entry, name);
        }
        if (fd >= 0) return fd;
        if (error == ENAMETOOLONG && name.size() > short_name.size()) {
            name = short_name;
            continue;
        }
        if (error != EEXIST) break;
    }
    give_back_removal(entry);
    entry = nullptr;
    errno = error;
    return -1;
}

// Removes a named output's temporary file (unless a signal's handler did)
// and its entry.
void remove_named(pending_removal* entry, const std::string& name) {
    {
        const staging_step step;
        if (entry->state.load() != removed) ::unlink(name.c_str());
    }
    give_back_removal(entry);
}

// A new file without a name in `directory` (O_TMPFILE); -1 where the
// system or the file system does not make one, or where it could not be
// given a name once complete (no /proc, as in a bare chroot, and no
// privilege for AT_EMPTY_PATH).
int create_unnamed(const std::string& directory, mode_t mode) {
#if defined(__linux__) && defined(O_TMPFILE)
    static const bool nameable = ::access("/proc/self/fd", F_OK) == 0 || ::geteuid() == 0;
    // Read and write, as a staged file may be mapped (os_map_output).
    if (nameable) return ::open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
    errno = EOPNOTSUPP;
    return -1;
#else
    (void)directory;
    (void)mode;
    errno = EOPNOTSUPP;
    return -1;
#endif
}

// Gives the unnamed file `fd` the name `name` (its last six characters
// replaced until one is free), through /proc/self/fd, or where /proc is
// not mounted, AT_EMPTY_PATH (which needs privilege). 0, or the errno.
// Async-signal-safe: the naming helper process calls it.
int link_unnamed(int fd, const char* descriptor_path, char* name, size_t name_size) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        fill_suffix(name + name_size - suffix_size);
#if defined(__linux__)
        if (::linkat(AT_FDCWD, descriptor_path, AT_FDCWD, name, AT_SYMLINK_FOLLOW) == 0) return 0;
        if (errno == ENOENT && ::linkat(fd, "", AT_FDCWD, name, AT_EMPTY_PATH) == 0) return 0;
#else
        (void)fd;
        (void)descriptor_path;
        errno = EOPNOTSUPP;
#endif
        if (errno != EEXIST) return errno;
    }
    return EEXIST;
}

// Links, closes and renames over `target`: the last steps of an unnamed
// output, together. 0, or the errno of the step that failed; a name made
// is removed again then.
int publish_unnamed(int fd, const char* descriptor_path, char* name, size_t name_size,
                    const char* target) {
    const int linked = link_unnamed(fd, descriptor_path, name, name_size);
    if (linked != 0) {
        ::close(fd);
        return linked;
    }
    int failure = 0;
    if (::close(fd) != 0 || ::rename(name, target) != 0) failure = errno != 0 ? errno : EIO;
    if (failure != 0) ::unlink(name);
    return failure;
}

// A handle from the C heap: new (std::nothrow) is no safe answer to a
// memory limit, since libstdc++ makes it by throwing and catching
// bad_alloc, and an exception that finds no memory either ends the program.
file_handle* new_handle(int fd) {
    void* place = std::malloc(sizeof(file_handle));
    return place != nullptr ? new (place) file_handle(fd) : nullptr;
}
void free_handle(file_handle* file) {
    file->~file_handle();
    std::free(file);
}

file_handle* wrap(int fd) {
    if (fd < 0) return nullptr;
    auto* file = new_handle(fd);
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
    refused_input = nullptr;
    refused_output = output_refusal::none;
    if (path[0] == '\0') return nullptr;  // names no file, and no directory to write beside
    // Whatever the output turns out to be: a link the kernel would not
    // follow is not followed to a device either.
    std::string target;
    if (!final_target(path, target)) return refuse_output(output_refusal::foreign_link, EACCES);
    struct stat info;
    const bool exists = ::stat(path, &info) == 0;
    if ((exists && !S_ISREG(info.st_mode)) || names_a_descriptor(path)) {
        if (staged_only || (exists && refuse_in_place(info))) return nullptr;
        return open_direct(path);
    }

    // A file this user may not write is not replaced behind its back.
    if (exists && ::access(path, W_OK) != 0) return nullptr;
    if (const int error = name_error_of_path(target); error != 0) {
        errno = error;
        return nullptr;
    }
    struct stat replaced;
    if (::lstat(target.c_str(), &replaced) == 0 && S_ISREG(replaced.st_mode) &&
        sticky_refuses_replacing(target, replaced))
        return refuse_output(output_refusal::sticky_replace, EPERM);
    std::string temporary;
    // A new file gets 0666 less the umask, as open() gives it; a replaced
    // one keeps its permission bits (fchmod, which the umask leaves alone).
    // An unnamed one needs no cleanup: there is nothing to remove. A named
    // one is made and registered for removal in one staging step, so no
    // signal can end the run in between and leave it behind.
    int fd = create_unnamed(directory_of(target), 0666);
    const bool unnamed = fd >= 0;
    pending_removal* cleanup = nullptr;
    if (!unnamed) fd = create_named(target, 0666, temporary, cleanup);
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
    auto* file = new_handle(fd);
    if (file == nullptr) {
        ::close(fd);
        if (!unnamed) remove_named(cleanup, temporary);
        return nullptr;
    }
    file->target = std::move(target);
    file->temporary = std::move(temporary);
    file->unnamed = unnamed;
    file->target_existed = exists;
    file->target_device = info.st_dev;
    file->target_inode = info.st_ino;
    file->cleanup = cleanup;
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
    if (file->target.empty() || size == 0 || size > static_cast<uint64_t>(INT64_MAX)) return;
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

// A mapping pays only with threads to fill it: on fewer cores its page
// faults cost more than one thread's writes.
constexpr unsigned mapping_cores = 4;

#if defined(__linux__)
// File systems whose stores into a shared mapping of allocated blocks
// need no more room (ext2/3/4, XFS, tmpfs): a write fault there cannot
// fail for space, so cannot raise SIGBUS. Not btrfs (copy on write needs
// new blocks at writeback and may refuse a fault for metadata), nor a
// network or FUSE file system, which may fail a fault for any reason.
bool stores_in_place(int fd) {
    struct statfs info;
    if (::fstatfs(fd, &info) != 0) return false;
    switch (static_cast<unsigned long>(info.f_type)) {
    case 0xEF53UL:      // ext2, ext3, ext4
    case 0x58465342UL:  // XFS
    case 0x01021994UL:  // tmpfs
        return true;
    default:
        return false;
    }
}
#endif

// The room is allocated on the disk before it is mapped (fallocate, which
// extends the file), so every page of the mapping has its blocks and lies
// inside the file: no store can find the disk full or fall past the end.
// The file is unnamed or under a temporary name of its own, which no
// other program shortens. Where fallocate cannot, the output is written
// by write() as ever.
char* os_map_output(void*, file_handle* file, uint64_t size) {
#if defined(__linux__)
    if (file->target.empty() || file->map != nullptr || size == 0 ||
        size > static_cast<uint64_t>(INT64_MAX / 2) || size > SIZE_MAX / 2)
        return nullptr;
    if (usable_cores() < mapping_cores || !stores_in_place(file->fd)) return nullptr;
    const off_t at = ::lseek(file->fd, 0, SEEK_CUR);
    const long page = ::sysconf(_SC_PAGESIZE);
    if (at < 0 || page <= 0) return nullptr;
    // The room is more than the text may need: past a file size limit it
    // would raise SIGXFSZ where the writes themselves might have fitted.
    struct rlimit most;
    if (::getrlimit(RLIMIT_FSIZE, &most) != 0 ||
        (most.rlim_cur != RLIM_INFINITY && static_cast<uint64_t>(at) + size > most.rlim_cur))
        return nullptr;
    if (::fallocate(file->fd, 0, at, static_cast<off_t>(size)) != 0) {
        // Part of it may have been allocated, and the size moved: trimmed
        // at the close, as the room of a mapping is.
        file->grown = true;
        return nullptr;
    }
    file->grown = true;
    const off_t base = at / page * page;
    const size_t length = static_cast<size_t>(at - base) + static_cast<size_t>(size);
    void* map = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, file->fd, base);
    if (map == MAP_FAILED) return nullptr;
    file->map = static_cast<char*>(map);
    file->map_length = length;
    file->map_room = static_cast<uint64_t>(at);
    file->map_lead = static_cast<size_t>(at - base);
    file->map_released = 0;
    return file->map + (at - base);
#else
    (void)file;
    (void)size;
    return nullptr;
#endif
}

// Unmaps, and writes on after the bytes used.
bool os_unmap_output(void*, file_handle* file, uint64_t used) {
    if (file->map == nullptr) return false;
    bool ok = ::munmap(file->map, file->map_length) == 0;
    file->map = nullptr;
    const uint64_t end = file->map_room + used;
    ok = ::lseek(file->fd, static_cast<off_t>(end), SEEK_SET) == static_cast<off_t>(end) && ok;
    return ok;
}

#if defined(__linux__)
// Whole pages inside [from, to) of the mapping.
void page_range(const file_handle& file, size_t from, size_t to, uintptr_t& begin, uintptr_t& end) {
    const auto page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto start = reinterpret_cast<uintptr_t>(file.map);
    begin = (start + from + page - 1) / page * page;
    end = (start + std::min(to, file.map_length)) / page * page;
}
#endif

// The pages a store is about to fill, faulted in at once rather than one
// by one (and, like a fault, reading nothing: the blocks are new).
void os_prepare_room(void*, file_handle* file, uint64_t at, uint64_t size) {
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
    if (file->map == nullptr || size == 0) return;
    const size_t from = file->map_lead + static_cast<size_t>(at);
    const auto page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto start = reinterpret_cast<uintptr_t>(file->map);
    const uintptr_t begin = (start + from) / page * page;
    const uintptr_t end = std::min((start + from + static_cast<size_t>(size) + page - 1) / page * page,
                                   start + file->map_length);
    if (end > begin) (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
#else
    (void)file;
    (void)at;
    (void)size;
#endif
}

// The pages of final bytes leave the process (their data stays in the
// file, dirty in the page cache): the mapping never holds more memory than
// the blocks in flight. In steps of some megabytes, to keep calls few.
void os_settle_room(void*, file_handle* file, uint64_t done) {
#if defined(__linux__)
    constexpr size_t step = size_t{8} << 20;
    if (file->map == nullptr) return;
    const size_t to = file->map_lead + static_cast<size_t>(done);
    if (to < file->map_released + step) return;
    uintptr_t begin = 0, end = 0;
    page_range(*file, file->map_released, to, begin, end);
    if (end <= begin) return;
    if (::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED) == 0)
        file->map_released = end - reinterpret_cast<uintptr_t>(file->map);
#else
    (void)file;
    (void)done;
#endif
}

// A file grown for a mapping is cut to what was written (the position
// every write left it at); it must be, or zeros would follow its bytes.
bool trim_grown(const file_handle& file) {
    const off_t end = ::lseek(file.fd, 0, SEEK_CUR);
    return end >= 0 && ::ftruncate(file.fd, end) == 0;
}

// Names an unnamed output and puts it over its target (publish_unnamed),
// in a helper process made with vfork: it shares the program's memory and
// runs while the program waits, but a SIGKILL of the program does not end
// it, so the short temporary name it makes is always renamed or removed.
// Where no process can be made, the program does the same itself, with the
// cleanup signals held back (the staging step) for the microseconds the
// name exists. 0, or
// the errno of the step that failed. Called in a staging step.
// ThreadSanitizer turns vfork into fork and checks the child as a process
// of its own, which reports the program's other threads as leaked; its
// builds name the file in the program.
#if defined(__SANITIZE_THREAD__)
constexpr bool publish_in_helper = false;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool publish_in_helper = false;
#else
constexpr bool publish_in_helper = true;
#endif
#else
constexpr bool publish_in_helper = true;
#endif

int publish(file_handle& file) {
    char descriptor_path[48];
    std::snprintf(descriptor_path, sizeof descriptor_path, "/proc/self/fd/%d", file.fd);
    std::string name = short_temporary_name(file.target);
    const char* target = file.target.c_str();
    // Every signal waits while the helper runs: a handler must not run in
    // it (it would act on the program's memory), and one meant for the
    // program is taken after the helper is done.
    sigset_t all, before;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &before);
    volatile int helper_result = -1;
    const pid_t helper = publish_in_helper ? ::vfork() : -1;
    if (helper == 0) {
        const int result = publish_unnamed(file.fd, descriptor_path, name.data(), name.size(), target);
        helper_result = result;
        ::_exit(result > 0 && result < 255 ? result : result == 0 ? 0 : 255);
    }
    int result = -1;
    if (helper > 0) {
        int status = 0;
        pid_t waited;
        do {
            waited = ::waitpid(helper, &status, 0);
        } while (waited < 0 && errno == EINTR);
        // The exit status where it can be had (SIGCHLD not ignored); the
        // shared memory where not. Either tells whether the name was made.
        if (waited == helper && WIFEXITED(status)) result = WEXITSTATUS(status);
        else result = helper_result;
        if (result < 0) result = EIO;
        ::close(file.fd);  // the program's own copy; the helper closed the file first
    }
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (helper < 0) {
        result = publish_unnamed(file.fd, descriptor_path, name.data(), name.size(), target);
    }
    return result;
}

bool os_close_write(void*, file_handle* file, bool keep) {
    bool ok = keep;
    if (file->target.empty()) {
        ok = close_descriptor(file->fd) && ok;
        free_handle(file);
        return ok;
    }
    // The identity is checked now, not at the open: a listing made while
    // its input loads is opened before the input is.
    const bool replaces_input =
        file->target_existed && input_of(file->target_device, file->target_inode) != nullptr;
    if (file->map != nullptr) {
        // Never unmapped: what it holds is not known to be whole.
        (void)::munmap(file->map, file->map_length);
        file->map = nullptr;
        ok = false;
    }
    if (ok && file->grown && !trim_grown(*file)) ok = false;
    else if (ok && file->reserved) release_reserved_space(*file);
    if (ok && replaces_input && ::fsync(file->fd) != 0) ok = false;
    if (file->unnamed) {
        // Without `keep`, closing is all: the file never had a name.
        if (ok) {
            const staging_step step;
            const int failure = publish(*file);
            ok = failure == 0;
            errno = failure;
        } else {
            close_descriptor(file->fd);
        }
    } else {
        ok = close_descriptor(file->fd) && ok;
        int failure = errno;
        if (ok) {
            const staging_step step;
            if (file->cleanup->state.load() == removed) {
                // A signal's handler removed it, and the program went on.
                ok = false;
                failure = EINTR;
            } else if (::rename(file->temporary.c_str(), file->target.c_str()) == 0) {
                file->cleanup->state.store(idle);
            } else {
                ok = false;
                failure = errno;
            }
        }
        if (ok) give_back_removal(file->cleanup);
        else remove_named(file->cleanup, file->temporary);
        errno = failure;
    }
    if (ok && replaces_input) sync_directory(file->target);
    free_handle(file);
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
    remember_input(info, path);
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
        off_t at = 0;
        if (path == nullptr && (at = ::lseek(fd, 0, SEEK_CUR)) < 0) {
            const int error = errno;
            ::close(fd);
            errno = error;
            return nullptr;
        }
        remember_input(info, path == nullptr ? "-" : path);
        file_handle* file = wrap(fd);
        if (file != nullptr) file->origin = static_cast<uint64_t>(at);
        return file;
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
    auto* file = new_handle(-1);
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
    const auto whole = static_cast<uint64_t>(info.st_size);
    *size = whole > file->origin ? whole - file->origin : 0;
    return true;
}

bool os_seek(void*, file_handle* file, uint64_t offset) {
    if (offset > static_cast<uint64_t>(INT64_MAX)) return false;
    if (file->fd < 0) {
        file->memory_at = offset;
        return true;
    }
    if (offset > static_cast<uint64_t>(INT64_MAX) - file->origin) return false;
    const auto at = static_cast<off_t>(file->origin + offset);
    return ::lseek(file->fd, at, SEEK_SET) == at;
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
    free_handle(file);
    return ok;
}

void* os_allocate_zeroed(void*, size_t size) {
    void* block = std::calloc(size, 1);
    advise_huge_pages(block, size);
    return block;
}

void os_release(void*, void* block) { std::free(block); }

bool os_may_start_thread(void*) { return true; }

void os_message(void*, const char* text, size_t size) {
    wait_while_dying();  // the process is about to end: nothing more to say
    std::fwrite(text, 1, size, stderr);
    std::fflush(stderr);
}

void os_wait_key(void*) { std::getchar(); }

// A descriptor of its own, so closing the output leaves descriptor 1 open.
// Refused where it is the input itself (`1<> in.scan`, `>> in.scan`).
file_handle* os_open_standard_output(void*) {
    refused_input = nullptr;
    struct stat info;
    if (::fstat(1, &info) == 0 && refuse_in_place(info)) return nullptr;
    return wrap(::fcntl(1, F_DUPFD_CLOEXEC, 0));
}

const char* os_refused_for_input(void*) {
    return refused_input != nullptr ? refused_input->path.c_str() : nullptr;
}

output_refusal os_refusal(void*) { return refused_output; }

int os_name_error(void*, const char* path) { return name_error_of_path(path); }

void clear_errno() { errno = 0; }
int current_errno() { return errno; }

template <auto call, class... Args>
auto noted(void* context, Args... args) {
    return platform::noted<call, clear_errno, current_errno>(context, args...);
}

const file_system os_file_system = {
    .files =
        {
            .open_read = noted<os_open_read, const char*>,
            .file_size = noted<os_file_size, file_handle*, uint64_t*>,
            .seek = noted<os_seek, file_handle*, uint64_t>,
            .read = noted<os_read, file_handle*, void*, size_t>,
            .close = noted<os_close, file_handle*>,
            .identify = os_identify,
            .open_stream = noted<os_open_stream, const char*>,
            .last_error = platform::noted_error,
        },
    .outputs =
        {
            .open_write = noted<os_open_write, const char*>,
            .write = noted<os_write, file_handle*, const void*, size_t>,
            .close_write = noted<os_close_write, file_handle*, bool>,
            .open_standard_output = noted<os_open_standard_output>,
            .open_staged = noted<os_open_staged, const char*>,
            .reserve_space = os_reserve_space,
            .refused_for_input = os_refused_for_input,
            .refusal = os_refusal,
            .name_error = os_name_error,
            .map_output = noted<os_map_output, file_handle*, uint64_t>,
            .unmap_output = noted<os_unmap_output, file_handle*, uint64_t>,
            .prepare_room = os_prepare_room,
            .settle_room = os_settle_room,
        },
    .memory =
        {
            .allocate_zeroed = os_allocate_zeroed,
            .release = os_release,
        },
    .threads =
        {
            .may_start_thread = os_may_start_thread,
        },
    .console =
        {
            .message = os_message,
            .wait_key = os_wait_key,
        },
};

}  // namespace

const file_system& system_file_system() { return os_file_system; }

}  // namespace scanlist
