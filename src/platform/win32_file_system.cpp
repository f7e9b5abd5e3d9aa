// The file system of Windows: the Win32 calls themselves rather than the C
// runtime's POSIX layer, so no text mode can touch a byte (CR LF stays
// CR LF), sizes and offsets are 64-bit, and paths are opened as UTF-16
// (from the core's WTF-8, so any NTFS name round-trips).
//
// An output on disk is written to a new temporary file ".NAME.scanlist-XXXXXX"
// beside its final target, or ".scanlist-XXXXXX" where that name would be
// too long, and moved over it (MoveFileExW) only once every byte is
// written and the file closed; see posix_file_system.cpp.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "platform/noted_error.h"
#include "platform/windows_text.h"

namespace scanlist {

struct file_identity {
    DWORD volume;
    DWORD index_high, index_low;
};

struct file_handle {
    HANDLE handle;
    std::wstring temporary;  // empty for an input or a direct output
    std::wstring target;
    bool target_existed = false;  // and then its identity
    file_identity target_identity{};
    // While its temporary file has a name: the other outputs that have one
    // (under cleanup_lock), for the console's handler.
    file_handle* next_pending = nullptr;
    file_handle* previous_pending = nullptr;
    // An input read whole into memory (a pipe, a console, a device): its
    // bytes, their count and the read position; handle is then
    // INVALID_HANDLE_VALUE.
    unsigned char* memory = nullptr;
    uint64_t memory_size = 0;
    uint64_t memory_at = 0;
    // Standard input that is a file on disk is read from where it stood
    // when taken: offsets and the size count from there.
    uint64_t origin = 0;
};

namespace {

// One ReadFile or WriteFile never moves more than this (a DWORD count).
constexpr DWORD max_transfer = DWORD{1} << 30;

// Any other process may read, write, rename or delete a file while it is
// open, as on Linux; it also lets the listing replace the scan file it came
// from.
constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// ---- Identity of the inputs: volume serial number and file index.

file_identity identity_of(const BY_HANDLE_FILE_INFORMATION& info) {
    return {info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
}

struct known_input {
    file_identity identity;
    std::string path;  // as it was opened, for messages
};
constexpr int max_inputs = 64;
known_input inputs[max_inputs];
int input_count = 0;
std::mutex inputs_lock;  // several files may be converted at once

void remember_input(const BY_HANDLE_FILE_INFORMATION& info, const char* path) {
    const std::lock_guard<std::mutex> hold(inputs_lock);
    if (input_count < max_inputs) {
        known_input& input = inputs[input_count++];
        input.identity = identity_of(info);
        input.path.assign(path);
    }
}

// The input that is this file, or nullptr. (An entry, once made, never
// changes.)
const known_input* input_of(const file_identity& identity) {
    const std::lock_guard<std::mutex> hold(inputs_lock);
    for (int i = 0; i < input_count; ++i)
        if (inputs[i].identity.volume == identity.volume &&
            inputs[i].identity.index_high == identity.index_high &&
            inputs[i].identity.index_low == identity.index_low)
            return &inputs[i];
    return nullptr;
}

// The input the last open of an output was refused for (standard output
// redirected onto it, which would be written in place), on this thread
// (several outputs may be opened at once).
thread_local const known_input* refused_input = nullptr;

// ---- Temporary files to remove when Ctrl-C, Ctrl-Break or closing the
// console ends the run, in a program that asked for it
// (enable_signal_cleanup).
//
// The console calls its handlers on a thread of their own. This one marks
// the process dying, waits for the staging steps under way (creating a
// temporary file and registering it, moving or deleting one and
// unregistering it), deletes every registered file, and hands the event on
// to the handlers registered before it, the last of them the default one,
// which ends the process. A step or a message that would start meanwhile
// waits for that end; see posix_file_system.cpp.

file_handle* first_pending = nullptr;  // the outputs whose temporary file has a name
std::mutex cleanup_lock;               // that list, from any thread
std::atomic<int> dying{0};
std::atomic<int> steps_under_way{0};

void wait_while_dying() {
    while (dying.load() != 0) ::Sleep(1);
}

// A step that makes a temporary name appear or go: it waits while the
// process is dying, and the handler waits for it.
class staging_step {
public:
    staging_step() {
        for (;;) {
            steps_under_way.fetch_add(1);
            if (dying.load() == 0) return;
            steps_under_way.fetch_sub(1);
            wait_while_dying();
        }
    }
    ~staging_step() { steps_under_way.fetch_sub(1); }
    staging_step(const staging_step&) = delete;
    staging_step& operator=(const staging_step&) = delete;
};

// `item` into and out of the list from `first`, linked through its
// members `next` and `previous`; under cleanup_lock, in a staging step.
template <class T, T* T::*next, T* T::*previous>
void link_first(T*& first, T* item) {
    const std::lock_guard<std::mutex> hold(cleanup_lock);
    item->*next = first;
    if (first != nullptr) first->*previous = item;
    first = item;
}
template <class T, T* T::*next, T* T::*previous>
void unlink(T*& first, T* item) {
    const std::lock_guard<std::mutex> hold(cleanup_lock);
    if (item->*previous != nullptr) (item->*previous)->*next = item->*next;
    else first = item->*next;
    if (item->*next != nullptr) (item->*next)->*previous = item->*previous;
    item->*next = item->*previous = nullptr;
}

void register_pending(file_handle* file) {
    link_first<file_handle, &file_handle::next_pending, &file_handle::previous_pending>(first_pending, file);
}
void unregister_pending(file_handle* file) {
    unlink<file_handle, &file_handle::next_pending, &file_handle::previous_pending>(first_pending, file);
}

}  // namespace

// A staged directory (file_system.h): its path and its files', registered
// under cleanup_lock while staged.
struct staged_directory {
    std::wstring path;
    std::vector<std::wstring> files;
    bool staged = false;
    staged_directory* next = nullptr;
    staged_directory* previous = nullptr;
};

namespace {

staged_directory* first_directory = nullptr;  // the staged ones

void remove_directory(const staged_directory& folder) {
    for (const std::wstring& file : folder.files) ::DeleteFileW(file.c_str());
    ::RemoveDirectoryW(folder.path.c_str());
}

// In a staging step, both.
void register_directory(staged_directory* folder) {
    link_first<staged_directory, &staged_directory::next, &staged_directory::previous>(first_directory, folder);
    folder->staged = true;
}
void unregister_directory(staged_directory* folder) {
    unlink<staged_directory, &staged_directory::next, &staged_directory::previous>(first_directory, folder);
    folder->staged = false;
}

BOOL WINAPI on_console_event(DWORD) {
    dying.store(1);
    while (steps_under_way.load() != 0) ::Sleep(1);
    const std::lock_guard<std::mutex> hold(cleanup_lock);
    for (file_handle* file = first_pending; file != nullptr; file = file->next_pending)
        ::DeleteFileW(file->temporary.c_str());
    // The directories once the files they may hold are gone.
    for (const staged_directory* folder = first_directory; folder != nullptr; folder = folder->next)
        remove_directory(*folder);
    return FALSE;
}

int mapped_system_error();

}  // namespace

staged_directory* make_staged_directory(const char* path, const char* const* names, size_t count,
                                        int* error) {
    auto* folder = new (std::nothrow) staged_directory;
    if (folder == nullptr) {
        *error = ENOMEM;
        return nullptr;
    }
    bool named = windows::to_utf16(path, std::strlen(path), folder->path);
    for (size_t k = 0; k < count && named; ++k) {
        std::wstring name;
        named = windows::to_utf16(names[k], std::strlen(names[k]), name);
        folder->files.push_back(folder->path + L"\\" + name);
    }
    if (!named) {
        delete folder;
        *error = ENOENT;
        return nullptr;
    }
    {
        const staging_step step;
        if (::CreateDirectoryW(folder->path.c_str(), nullptr)) {
            register_directory(folder);
            return folder;
        }
        const DWORD failure = ::GetLastError();
        *error = failure == ERROR_ALREADY_EXISTS || failure == ERROR_FILE_EXISTS ? EEXIST
                                                                                 : mapped_system_error();
    }
    delete folder;
    return nullptr;
}

int place_staged_directory(staged_directory* folder, const char* target) {
    std::wstring wide;
    if (!windows::to_utf16(target, std::strlen(target), wide)) return ENOENT;
    const staging_step step;
    if (!::MoveFileExW(folder->path.c_str(), wide.c_str(), 0)) return mapped_system_error();
    unregister_directory(folder);
    return 0;
}

void release_staged_directory(staged_directory* folder) {
    {
        const staging_step step;
        if (folder->staged) {
            remove_directory(*folder);
            unregister_directory(folder);
        }
    }
    delete folder;
}

void enable_signal_cleanup() {
    static std::once_flag installed;
    std::call_once(installed, [] { ::SetConsoleCtrlHandler(on_console_event, TRUE); });
}

namespace {

file_handle* wrap(HANDLE handle) {
    if (handle == INVALID_HANDLE_VALUE) return nullptr;
    auto* file = new (std::nothrow) file_handle{handle, {}, {}, false, {}};
    if (file == nullptr) ::CloseHandle(handle);
    return file;
}

HANDLE open_wide(const std::wstring& path, DWORD access, DWORD disposition, DWORD flags) {
    return ::CreateFileW(path.c_str(), access, share_all, nullptr, disposition, flags, nullptr);
}

// The target written in place: opened, then emptied, like O_TRUNC, so an
// existing file stays the same file (links, attributes), where
// CREATE_ALWAYS would refuse a hidden one. Only a file on disk has an end
// to set; NUL or a pipe is written as it is.
file_handle* open_direct(const std::wstring& path) {
    HANDLE handle = open_wide(path, GENERIC_WRITE, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL);
    if (handle == INVALID_HANDLE_VALUE) return nullptr;
    if (::GetFileType(handle) == FILE_TYPE_DISK && !::SetEndOfFile(handle)) {
        ::CloseHandle(handle);
        return nullptr;
    }
    return wrap(handle);
}

// The final target of a path that exists (symlinks and junctions
// followed), as a path the file calls take.
bool final_path(HANDLE handle, std::wstring& out) {
    DWORD size = ::GetFinalPathNameByHandleW(handle, nullptr, 0, FILE_NAME_NORMALIZED);
    if (size == 0) return false;
    out.assign(size, L'\0');
    DWORD got = ::GetFinalPathNameByHandleW(handle, out.data(), size, FILE_NAME_NORMALIZED);
    if (got == 0 || got >= size) return false;
    out.resize(got);
    return true;
}

// A new file beside `target` under a name no other run picks: the time,
// the process and a counter, tried with CREATE_NEW until one is free.
// ".NAME.scanlist-XXXXXX" says whose it is; where the system refuses that
// name (too long for a component or a path), ".scanlist-XXXXXX", no longer
// than a target name of 16 characters or more, so any name that the
// target could have works.
HANDLE create_temporary(const std::wstring& target, std::wstring& name) {
    const size_t slash = target.find_last_of(L"\\/");
    const std::wstring directory = slash == std::wstring::npos ? L"" : target.substr(0, slash + 1);
    const std::wstring base = slash == std::wstring::npos ? target : target.substr(slash + 1);
    static std::atomic<unsigned> counter{0};
    static const wchar_t digits[] = L"0123456789abcdefghijklmnopqrstuvwxyz";
    LARGE_INTEGER now;
    ::QueryPerformanceCounter(&now);
    uint64_t seed = static_cast<uint64_t>(now.QuadPart) ^
                    (static_cast<uint64_t>(::GetCurrentProcessId()) << 40);
    bool descriptive = true;
    for (int attempt = 0; attempt < 100; ++attempt) {
        uint64_t mix = seed + 0x9e3779b97f4a7c15u * ++counter;
        mix ^= mix >> 31;
        mix *= 0xbf58476d1ce4e5b9u;
        mix ^= mix >> 29;
        wchar_t suffix[7];
        for (int k = 0; k < 6; ++k) {
            suffix[k] = digits[mix % 36];  // one case only: names ignore case
            mix /= 36;
        }
        suffix[6] = L'\0';
        name = directory + (descriptive ? L"." + base : std::wstring()) + L".scanlist-" + suffix;
        HANDLE handle = open_wide(name, GENERIC_WRITE, CREATE_NEW, FILE_ATTRIBUTE_NORMAL);
        if (handle != INVALID_HANDLE_VALUE) return handle;
        const DWORD error = ::GetLastError();
        if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) continue;
        // A name too long is told apart from no other failure reliably
        // (Windows says ERROR_INVALID_NAME or ERROR_FILENAME_EXCED_RANGE,
        // Wine ERROR_FILE_NOT_FOUND), so any failure tries the short name
        // once; its own error is the one reported.
        if (descriptive) {
            descriptive = false;
            continue;
        }
        return handle;
    }
    return INVALID_HANDLE_VALUE;
}

// 0, or ENAMETOOLONG where the last name of `path` is longer than the 255
// UTF-16 units that NTFS, FAT's long names, exFAT and ReFS all take: a
// name that would fail only at the move, after every byte was written.
// (Asking the volume instead costs a warning on standard error under Wine.)
int name_error_of_path(const std::wstring& path) {
    const size_t slash = path.find_last_of(L"\\/");
    const size_t name = slash == std::wstring::npos ? path.size() : path.size() - slash - 1;
    return name > 255 ? ENAMETOOLONG : 0;
}

// An output; with `staged_only`, only one written beside its target
// (nullptr where it would be written in place).
file_handle* open_output(const char* path, bool staged_only) {
    refused_input = nullptr;
    std::wstring wide;
    if (path[0] == '\0' || !windows::to_utf16(path, std::strlen(path), wide)) return nullptr;

    // What the name is now: a file on disk (followed to its final target),
    // something else (NUL, a pipe, a console: written in place), or nothing.
    std::wstring target = wide;
    bool exists = false;
    file_identity identity{};
    DWORD attributes = FILE_ATTRIBUTE_NORMAL;
    HANDLE probe = open_wide(wide, 0, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
    if (probe != INVALID_HANDLE_VALUE) {
        BY_HANDLE_FILE_INFORMATION info;
        const bool disk = ::GetFileType(probe) == FILE_TYPE_DISK &&
                          ::GetFileInformationByHandle(probe, &info) &&
                          (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
        const bool resolved = disk && final_path(probe, target);
        ::CloseHandle(probe);
        if (!disk) return staged_only ? nullptr : open_direct(wide);
        if (!resolved) target = wide;
        exists = true;
        identity = identity_of(info);
        attributes = info.dwFileAttributes;
        // A read-only file is not replaced behind its owner's back.
        if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) return nullptr;
    }

    if (name_error_of_path(target) != 0) {
        ::SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return nullptr;
    }
    // The handle first: the file is made and registered in one step.
    auto* file = new (std::nothrow) file_handle{INVALID_HANDLE_VALUE, {}, std::move(target), exists, identity};
    if (file == nullptr) return nullptr;
    {
        const staging_step step;
        file->handle = create_temporary(file->target, file->temporary);
        if (file->handle != INVALID_HANDLE_VALUE) register_pending(file);
    }
    if (file->handle == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        delete file;
        if (exists && !staged_only && error == ERROR_ACCESS_DENIED) return open_direct(wide);
        ::SetLastError(error);
        return nullptr;
    }
    return file;
}

file_handle* os_open_write(void*, const char* path) { return open_output(path, false); }

file_handle* os_open_staged(void*, const char* path) { return open_output(path, true); }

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

bool os_close_write(void*, file_handle* file, bool keep) {
    bool ok = keep;
    // Checked now, not at the open: a listing made while its input loads is
    // opened before the input is.
    const bool replaces_input = file->target_existed && input_of(file->target_identity) != nullptr;
    if (ok && replaces_input && !::FlushFileBuffers(file->handle)) ok = false;
    ok = ::CloseHandle(file->handle) != 0 && ok;
    if (!file->temporary.empty()) {
        const staging_step step;
        const DWORD how = MOVEFILE_REPLACE_EXISTING | (replaces_input ? MOVEFILE_WRITE_THROUGH : 0);
        if (ok && !::MoveFileExW(file->temporary.c_str(), file->target.c_str(), how)) ok = false;
        if (!ok) ::DeleteFileW(file->temporary.c_str());
        unregister_pending(file);
    }
    delete file;
    return ok;
}

file_handle* os_open_read(void*, const char* path) {
    // A directory cannot be opened without FILE_FLAG_BACKUP_SEMANTICS; a
    // console, the NUL device or a pipe opens, and is refused here, as a
    // device or FIFO is on Linux. Opening a pipe never waits.
    std::wstring wide;
    if (!windows::to_utf16(path, std::strlen(path), wide)) return nullptr;
    HANDLE handle = open_wide(wide, GENERIC_READ, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN);
    if (handle == INVALID_HANDLE_VALUE) return nullptr;
    BY_HANDLE_FILE_INFORMATION info;
    if (::GetFileType(handle) != FILE_TYPE_DISK || !::GetFileInformationByHandle(handle, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        ::CloseHandle(handle);
        return nullptr;
    }
    remember_input(info, path);
    return wrap(handle);
}

// ---- Inputs that are no file on disk: read whole, then read from memory.

// Reads `handle` to its end (a pipe's writer gone: ERROR_BROKEN_PIPE) into
// one growing block: doubled while that can be had, then grown by less.
// false on a read error or when memory ran out.
bool read_to_end(HANDLE handle, unsigned char*& bytes, uint64_t& size) {
    bytes = nullptr;
    size = 0;
    size_t room = 0;
    // What the system says is available now: an endless device ends in
    // "not enough memory" rather than in the system's memory running out.
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    const uint64_t limit = ::GlobalMemoryStatusEx(&status) ? status.ullAvailPhys : UINT64_MAX;
    for (;;) {
        if (size >= limit) {
            std::free(bytes);
            bytes = nullptr;
            ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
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
                ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
                return false;
            }
            bytes = static_cast<unsigned char*>(grown);
            room += more;
        }
        const size_t left = room - static_cast<size_t>(size);
        const DWORD want = left > max_transfer ? max_transfer : static_cast<DWORD>(left);
        DWORD got = 0;
        if (!::ReadFile(handle, bytes + size, want, &got, nullptr)) {
            const DWORD error = ::GetLastError();
            if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) return true;
            std::free(bytes);
            bytes = nullptr;
            ::SetLastError(error);
            return false;
        }
        if (got == 0) return true;
        size += got;
    }
}

bool is_disk_file(HANDLE handle, BY_HANDLE_FILE_INFORMATION& info) {
    return ::GetFileType(handle) == FILE_TYPE_DISK && ::GetFileInformationByHandle(handle, &info);
}

file_handle* os_open_stream(void*, const char* path) {
    HANDLE handle = INVALID_HANDLE_VALUE;
    if (path == nullptr) {
        HANDLE standard = ::GetStdHandle(STD_INPUT_HANDLE);
        if (standard == nullptr || standard == INVALID_HANDLE_VALUE ||
            !::DuplicateHandle(::GetCurrentProcess(), standard, ::GetCurrentProcess(), &handle, 0,
                               FALSE, DUPLICATE_SAME_ACCESS))
            return nullptr;
    } else {
        std::wstring wide;
        if (!windows::to_utf16(path, std::strlen(path), wide)) return nullptr;
        handle = open_wide(wide, GENERIC_READ, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
        if (handle == INVALID_HANDLE_VALUE) return nullptr;
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (is_disk_file(handle, info)) {
        if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            ::CloseHandle(handle);
            ::SetLastError(ERROR_DIRECTORY);
            return nullptr;
        }
        LARGE_INTEGER none{}, at{};
        if (path == nullptr && !::SetFilePointerEx(handle, none, &at, FILE_CURRENT)) {
            const DWORD error = ::GetLastError();
            ::CloseHandle(handle);
            ::SetLastError(error);
            return nullptr;
        }
        remember_input(info, path == nullptr ? "-" : path);
        file_handle* file = wrap(handle);
        if (file != nullptr && at.QuadPart > 0) file->origin = static_cast<uint64_t>(at.QuadPart);
        return file;
    }
    unsigned char* bytes = nullptr;
    uint64_t size = 0;
    const bool read = read_to_end(handle, bytes, size);
    const DWORD error = ::GetLastError();
    ::CloseHandle(handle);
    if (!read) {
        ::SetLastError(error);
        return nullptr;
    }
    auto* file = new (std::nothrow) file_handle{INVALID_HANDLE_VALUE, {}, {}, false, {}};
    if (file == nullptr) {
        std::free(bytes);
        ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    file->memory = bytes;
    file->memory_size = size;
    return file;
}

bool os_identify(void*, const char* path, file_id* id) {
    HANDLE handle = INVALID_HANDLE_VALUE;
    bool own = true;
    if (path == nullptr) {
        handle = ::GetStdHandle(STD_INPUT_HANDLE);
        own = false;
    } else {
        std::wstring wide;
        if (!windows::to_utf16(path, std::strlen(path), wide)) return false;
        handle = open_wide(wide, 0, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
    }
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info;
    if (is_disk_file(handle, info)) {
        id->volume = info.dwVolumeSerialNumber;
        id->file = uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow;
        const bool directory = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        id->kind = directory ? file_kind::directory : file_kind::regular;
        id->size = directory ? 0 : uint64_t{info.nFileSizeHigh} << 32 | info.nFileSizeLow;
    } else {
        // A pipe, a console or NUL: no file index; told apart by nothing.
        id->volume = 0;
        id->file = reinterpret_cast<uintptr_t>(handle);
        id->kind = file_kind::other;
        id->size = 0;
    }
    if (own) ::CloseHandle(handle);
    return true;
}

bool os_file_size(void*, file_handle* file, uint64_t* size) {
    if (file->handle == INVALID_HANDLE_VALUE) {
        *size = file->memory_size;
        return true;
    }
    LARGE_INTEGER value;
    if (!::GetFileSizeEx(file->handle, &value) || value.QuadPart < 0) return false;
    const auto whole = static_cast<uint64_t>(value.QuadPart);
    *size = whole > file->origin ? whole - file->origin : 0;
    return true;
}

bool os_seek(void*, file_handle* file, uint64_t offset) {
    if (offset > static_cast<uint64_t>(INT64_MAX)) return false;
    if (file->handle == INVALID_HANDLE_VALUE) {
        file->memory_at = offset;
        return true;
    }
    if (offset > static_cast<uint64_t>(INT64_MAX) - file->origin) return false;
    LARGE_INTEGER to, at;
    to.QuadPart = static_cast<LONGLONG>(file->origin + offset);
    return ::SetFilePointerEx(file->handle, to, &at, FILE_BEGIN) && at.QuadPart == to.QuadPart;
}

int64_t os_read(void*, file_handle* file, void* buffer, size_t size) {
    DWORD want = size > max_transfer ? max_transfer : static_cast<DWORD>(size);
    if (file->handle == INVALID_HANDLE_VALUE) {
        if (file->memory_at >= file->memory_size) return 0;
        const uint64_t left = file->memory_size - file->memory_at;
        if (left < want) want = static_cast<DWORD>(left);
        std::memcpy(buffer, file->memory + file->memory_at, want);
        file->memory_at += want;
        return want;
    }
    DWORD got = 0;
    if (!::ReadFile(file->handle, buffer, want, &got, nullptr)) return -1;
    return got;
}

bool os_close(void*, file_handle* file) {
    BOOL closed = file->handle == INVALID_HANDLE_VALUE || ::CloseHandle(file->handle);
    std::free(file->memory);
    delete file;
    return closed != 0;
}

void* os_allocate_zeroed(void*, size_t size) { return std::calloc(size, 1); }

void os_release(void*, void* block) { std::free(block); }

bool os_may_start_thread(void*) { return true; }

// Straight to the standard error handle, bypassing the C runtime's stream
// (buffered or not, it would turn LF into CR LF in text mode): one message
// is one write. A console gets UTF-16, so a name shows right whatever the
// console's code page; a file or pipe gets the bytes, LF line ends as on
// Linux.
void os_message(void*, const char* text, size_t size) {
    wait_while_dying();  // the process is about to end: nothing more to say
    HANDLE handle = ::GetStdHandle(STD_ERROR_HANDLE);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return;
    DWORD mode = 0;
    std::wstring wide;
    if (::GetConsoleMode(handle, &mode) && windows::to_utf16_shown(text, size, wide)) {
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

void os_wait_key(void*) { std::getchar(); }

// A handle of its own, so closing the output leaves the standard handle open.
// Refused where it is the input itself (`>> in.scan`): it would be written
// in place.
file_handle* os_open_standard_output(void*) {
    refused_input = nullptr;
    HANDLE standard = ::GetStdHandle(STD_OUTPUT_HANDLE);
    HANDLE own = INVALID_HANDLE_VALUE;
    BY_HANDLE_FILE_INFORMATION info;
    if (standard != nullptr && standard != INVALID_HANDLE_VALUE &&
        ::GetFileType(standard) == FILE_TYPE_DISK && ::GetFileInformationByHandle(standard, &info)) {
        refused_input = input_of(identity_of(info));
        if (refused_input != nullptr) return nullptr;
    }
    if (standard == nullptr || standard == INVALID_HANDLE_VALUE ||
        !::DuplicateHandle(::GetCurrentProcess(), standard, ::GetCurrentProcess(), &own, 0, FALSE,
                           DUPLICATE_SAME_ACCESS))
        return nullptr;
    return wrap(own);
}

const char* os_refused_for_input(void*) {
    return refused_input != nullptr ? refused_input->path.c_str() : nullptr;
}

int os_name_error(void*, const char* path) {
    std::wstring wide;
    if (!windows::to_utf16(path, std::strlen(path), wide)) return 0;
    return name_error_of_path(wide);
}

void clear_system_error() {
    errno = 0;
    ::SetLastError(0);
}

// The Win32 calls set no errno: the common causes, named as on Linux.
int mapped_system_error() {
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
        case ERROR_FILENAME_EXCED_RANGE:
            return ENAMETOOLONG;
        case ERROR_INVALID_HANDLE:
            return EBADF;
        case ERROR_CRC:
        case ERROR_READ_FAULT:
        case ERROR_WRITE_FAULT:
        case ERROR_GEN_FAILURE:
            return EIO;
        default:
            return errno;
    }
}

template <auto call, class... Args>
auto noted(void* context, Args... args) {
    return platform::noted<call, clear_system_error, mapped_system_error>(context, args...);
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
            .refused_for_input = os_refused_for_input,
            .name_error = os_name_error,
            // No mapped output: one thread writes.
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
