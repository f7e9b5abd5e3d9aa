// The command line as UTF-8 strings, for a program's main().
//
// On Linux the arguments already are byte strings and are passed on as
// they are. On Windows the narrow argv is in the ANSI code page, which
// cannot hold every file name, so the wide command line is read instead
// and each argument converted to UTF-8; the file layer turns a path back
// into UTF-16 when it opens it.
#pragma once

#ifdef _WIN32
#include <cwchar>
#include <string>
#include <vector>

#include "platform/windows_text.h"  // <windows.h>, which shellapi.h needs first

#include <shellapi.h>
#endif

namespace scanlist::platform {

class program_arguments {
public:
#ifndef _WIN32
    program_arguments(int argc, char** argv) : count_(argc), values_(argv) {}

    int count() const { return count_; }
    const char* const* values() const { return values_; }

private:
    int count_;
    const char* const* values_;
#else
    program_arguments(int, char**) {
        // A drive without a medium then fails its open instead of asking
        // on screen; set once here, as every program starts this way.
        ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
        int count = 0;
        wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
        if (wide != nullptr) {
            for (int i = 0; i < count; ++i) {
                std::string word;
                // An argument that does not convert stays empty: it names no file.
                windows::to_utf8(wide[i], std::wcslen(wide[i]), word);
                words_.push_back(std::move(word));
            }
            ::LocalFree(wide);
        }
        for (const std::string& word : words_) values_.push_back(word.c_str());
        values_.push_back(nullptr);
    }
    program_arguments(const program_arguments&) = delete;
    program_arguments& operator=(const program_arguments&) = delete;

    int count() const { return static_cast<int>(words_.size()); }
    const char* const* values() const { return values_.data(); }

private:
    std::vector<std::string> words_;
    std::vector<const char*> values_;
#endif
};

}  // namespace scanlist::platform
