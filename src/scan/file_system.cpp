#include "scan/file_system.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#ifdef _WIN32
#include <cstring>

#include "platform/windows_text.h"
#else
#include <cerrno>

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
#endif

namespace scanlist {

#ifndef _WIN32
struct file_handle {
    int fd;
};
#else
struct file_handle {
    HANDLE handle;
};
#endif

namespace {

#ifndef _WIN32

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

#else  // _WIN32

// The Win32 calls themselves rather than the C runtime's POSIX layer: no
// text mode can touch a byte (CR LF stays CR LF), sizes and offsets are
// 64-bit, and paths are opened as UTF-16.

// One ReadFile or WriteFile never moves more than this (a DWORD count).
constexpr DWORD max_transfer = DWORD{1} << 30;

// Any other process may read, write, rename or delete a file while it is
// open, as on Linux; it also lets the listing replace the scan file it came
// from.
constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

file_handle* wrap(HANDLE handle) {
    if (handle == INVALID_HANDLE_VALUE) return nullptr;
    auto* file = new (std::nothrow) file_handle{handle};
    if (file == nullptr) ::CloseHandle(handle);
    return file;
}

HANDLE open_path(const char* path, DWORD access, DWORD disposition, DWORD flags) {
    std::wstring wide;
    if (!windows::to_utf16(path, std::strlen(path), wide)) return INVALID_HANDLE_VALUE;
    return ::CreateFileW(wide.c_str(), access, share_all, nullptr, disposition, flags, nullptr);
}

file_handle* os_open_read(void*, const char* path) {
    // A directory cannot be opened without FILE_FLAG_BACKUP_SEMANTICS; a
    // console, the NUL device or a pipe opens, and is refused here, as a
    // device or FIFO is on Linux. Opening a pipe never waits.
    HANDLE handle = open_path(path, GENERIC_READ, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN);
    if (handle == INVALID_HANDLE_VALUE) return nullptr;
    BY_HANDLE_FILE_INFORMATION info;
    if (::GetFileType(handle) != FILE_TYPE_DISK || !::GetFileInformationByHandle(handle, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        ::CloseHandle(handle);
        return nullptr;
    }
    return wrap(handle);
}

bool os_file_size(void*, file_handle* file, uint64_t* size) {
    LARGE_INTEGER value;
    if (!::GetFileSizeEx(file->handle, &value) || value.QuadPart < 0) return false;
    *size = static_cast<uint64_t>(value.QuadPart);
    return true;
}

bool os_seek(void*, file_handle* file, uint64_t offset) {
    if (offset > static_cast<uint64_t>(INT64_MAX)) return false;
    LARGE_INTEGER to, at;
    to.QuadPart = static_cast<LONGLONG>(offset);
    return ::SetFilePointerEx(file->handle, to, &at, FILE_BEGIN) && at.QuadPart == to.QuadPart;
}

int64_t os_read(void*, file_handle* file, void* buffer, size_t size) {
    DWORD want = size > max_transfer ? max_transfer : static_cast<DWORD>(size);
    DWORD got = 0;
    if (!::ReadFile(file->handle, buffer, want, &got, nullptr)) return -1;
    return got;
}

file_handle* os_open_write(void*, const char* path) {
    // Opened, then emptied, like O_TRUNC: an existing file stays the same
    // file (links, attributes), where CREATE_ALWAYS would refuse a hidden
    // one. Only a file on disk has an end to set; NUL or a pipe is written
    // as it is.
    HANDLE handle = open_path(path, GENERIC_WRITE, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL);
    if (handle == INVALID_HANDLE_VALUE) return nullptr;
    if (::GetFileType(handle) == FILE_TYPE_DISK && !::SetEndOfFile(handle)) {
        ::CloseHandle(handle);
        return nullptr;
    }
    return wrap(handle);
}

// Every byte, in calls of at most max_transfer; false if any is not written.
bool write_all(HANDLE handle, const char* at, size_t size) {
    while (size > 0) {
        DWORD want = size > max_transfer ? max_transfer : static_cast<DWORD>(size);
        DWORD put = 0;
        if (!::WriteFile(handle, at, want, &put, nullptr) || put == 0) return false;
        at += put;
        size -= put;
    }
    return true;
}

bool os_write(void*, file_handle* file, const void* data, size_t size) {
    return write_all(file->handle, static_cast<const char*>(data), size);
}

bool os_close(void*, file_handle* file) {
    BOOL closed = ::CloseHandle(file->handle);
    delete file;
    return closed != 0;
}

void* os_allocate_zeroed(void*, size_t size) { return std::calloc(size, 1); }

void os_release(void*, void* block) { std::free(block); }

// Straight to the standard error handle, bypassing the C runtime's stream
// (buffered or not, it would turn LF into CR LF in text mode): one message
// is one write. A console gets UTF-16, so a name shows right whatever the
// console's code page; a file or pipe gets the UTF-8 bytes, LF line ends
// as on Linux.
void os_message(void*, const char* text, size_t size) {
    HANDLE handle = ::GetStdHandle(STD_ERROR_HANDLE);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return;
    DWORD mode = 0;
    std::wstring wide;
    if (::GetConsoleMode(handle, &mode) && windows::to_utf16(text, size, wide)) {
        const wchar_t* at = wide.data();
        size_t left = wide.size();
        while (left > 0) {
            DWORD want = left > max_transfer ? max_transfer : static_cast<DWORD>(left);
            DWORD put = 0;
            if (!::WriteConsoleW(handle, at, want, &put, nullptr) || put == 0) return;
            at += put;
            left -= put;
        }
        return;
    }
    write_all(handle, text, size);
}
#endif  // _WIN32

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
