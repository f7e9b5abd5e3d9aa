#include "platform/file_system.h"

#include <cstdarg>
#include <cstdio>
#include <string>

namespace scanlist {

void report(const file_system& fs, const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    const int length = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    // A message that cannot be formatted in full (no memory for its text)
    // is cut to what fits here rather than lost.
    char small[512];
    if (length > 0 && static_cast<size_t>(length) < sizeof small) {
        std::vsnprintf(small, sizeof small, format, again);
        fs.console.message(fs.console.context, small, static_cast<size_t>(length));
    } else if (length > 0) {
        void* block = fs.memory.allocate_zeroed(fs.memory.context, static_cast<size_t>(length) + 1);
        if (block != nullptr) {
            std::vsnprintf(static_cast<char*>(block), static_cast<size_t>(length) + 1, format, again);
            fs.console.message(fs.console.context, static_cast<const char*>(block), static_cast<size_t>(length));
            fs.memory.release(fs.memory.context, block);
        } else {
            std::vsnprintf(small, sizeof small, format, again);
            fs.console.message(fs.console.context, small, sizeof small - 1);
        }
    }
    va_end(again);
}

bool identify_file(const file_system& fs, const char* path, file_id* id) {
    return fs.files.identify != nullptr && fs.files.identify(fs.files.context, path, id);
}

bool same_regular_file(const file_id& a, const file_id& b) {
    // Only files on disk have an identity worth the name: two pipes or
    // consoles are never taken for one file.
    return a.kind == file_kind::regular && b.kind == file_kind::regular && a.volume == b.volume &&
           a.file == b.file;
}

bool same_file(const file_system& fs, const char* a, const char* b) {
    file_id first, second;
    return identify_file(fs, a, &first) && identify_file(fs, b, &second) &&
           same_regular_file(first, second);
}

}  // namespace scanlist
