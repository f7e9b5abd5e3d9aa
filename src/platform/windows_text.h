// Windows only: text between the UTF-16 of the Windows API and the UTF-8
// byte strings the core passes around. The command line is taken wide and
// turned into UTF-8 once; a path goes back to UTF-16 at the moment a file is
// opened, and a message goes to a console as UTF-16 (elsewhere as its UTF-8
// bytes), so names outside the ANSI code page survive every step.
#pragma once

#ifdef _WIN32

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <climits>
#include <cstddef>
#include <string>

namespace scanlist::windows {

// UTF-16 to UTF-8. An unpaired surrogate, which no UTF-8 can hold, becomes
// U+FFFD, so such a name cannot be opened and is reported as given.
inline bool to_utf8(const wchar_t* text, size_t length, std::string& out) {
    out.clear();
    if (length == 0) return true;
    if (length > static_cast<size_t>(INT_MAX)) return false;
    int wide_length = static_cast<int>(length);
    int size = ::WideCharToMultiByte(CP_UTF8, 0, text, wide_length, nullptr, 0, nullptr, nullptr);
    if (size <= 0) return false;
    out.resize(static_cast<size_t>(size));
    return ::WideCharToMultiByte(CP_UTF8, 0, text, wide_length, out.data(), size, nullptr,
                                 nullptr) == size;
}

// UTF-8 to UTF-16; invalid bytes become U+FFFD.
inline bool to_utf16(const char* text, size_t length, std::wstring& out) {
    out.clear();
    if (length == 0) return true;
    if (length > static_cast<size_t>(INT_MAX)) return false;
    int narrow_length = static_cast<int>(length);
    int size = ::MultiByteToWideChar(CP_UTF8, 0, text, narrow_length, nullptr, 0);
    if (size <= 0) return false;
    out.resize(static_cast<size_t>(size));
    return ::MultiByteToWideChar(CP_UTF8, 0, text, narrow_length, out.data(), size) == size;
}

}  // namespace scanlist::windows

#endif  // _WIN32
