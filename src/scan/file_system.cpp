#include "scan/file_system.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#ifndef O_BINARY
#define O_BINARY 0
#endif
#ifndef O_CLOEXEC
#define O_CLOEXEC 0
#endif
#ifndef O_NONBLOCK
#define O_NONBLOCK 0
#endif

namespace scanlist {

struct file_handle {
    int fd;
};

namespace {

// One read() or write() never moves more than this: Linux caps a call just
// below 2 GiB, and smaller calls keep an interrupted transfer cheap to resume.
constexpr size_t max_transfer = size_t{1} << 30;

file_handle* wrap(int fd) {
    if (fd < 0) return nullptr;
    auto* file = new (std::nothrow) file_handle{fd};
    if (file == nullptr) ::close(fd);
    return file;
}

file_handle* os_open_read(void*, const char* path) {
    // Non-blocking, so that a FIFO without a writer cannot stall the open;
    // only regular files are kept, and they are read blocking as usual.
    int fd = ::open(path, O_RDONLY | O_BINARY | O_CLOEXEC | O_NONBLOCK);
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
    return wrap(fd);
}

bool os_file_size(void*, file_handle* file, uint64_t* size) {
    struct stat info;
    if (::fstat(file->fd, &info) != 0 || info.st_size < 0) return false;
    *size = static_cast<uint64_t>(info.st_size);
    return true;
}

bool os_seek(void*, file_handle* file, uint64_t offset) {
    if (offset > static_cast<uint64_t>(INT64_MAX)) return false;
    return ::lseek(file->fd, static_cast<off_t>(offset), SEEK_SET) ==
           static_cast<off_t>(offset);
}

int64_t os_read(void*, file_handle* file, void* buffer, size_t size) {
    if (size > max_transfer) size = max_transfer;
    for (;;) {
        ssize_t got = ::read(file->fd, buffer, size);
        if (got >= 0) return got;
        if (errno != EINTR) return -1;
    }
}

file_handle* os_open_write(void*, const char* path) {
    return wrap(::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_BINARY | O_CLOEXEC, 0666));
}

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

bool os_close(void*, file_handle* file) {
    // close() may report a deferred write error (NFS, quota); EINTR after
    // close has released the descriptor on Linux, so it is not retried.
    int status = ::close(file->fd);
    delete file;
    return status == 0;
}

void* os_allocate_zeroed(void*, size_t size) { return std::calloc(size, 1); }

void os_release(void*, void* block) { std::free(block); }

void os_message(void*, const char* text, size_t size) {
    std::fwrite(text, 1, size, stderr);
    std::fflush(stderr);
}

const file_system os_file_system = {
    nullptr,      os_open_read, os_file_size,       os_seek,    os_read,   os_open_write,
    os_write,     os_close,     os_allocate_zeroed, os_release, os_message,
};

}  // namespace

const file_system& system_file_system() { return os_file_system; }

void report(const file_system& fs, const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    int length = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    if (length > 0) {
        std::string text(static_cast<size_t>(length) + 1, '\0');
        std::vsnprintf(text.data(), text.size(), format, again);
        fs.message(fs.context, text.data(), static_cast<size_t>(length));
    }
    va_end(again);
}

}  // namespace scanlist
