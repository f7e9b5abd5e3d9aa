// A listing file being written: text is formatted straight into a large
// buffer that goes to the file in few big writes. The first failing write
// or close is remembered; after it nothing more is written and finish()
// reports the failure, so an incomplete listing is never taken for success.
#pragma once

#include <cstddef>
#include <cstring>
#include <memory>

#include "scan/file_system.h"

namespace scanlist {

class listing_output {
public:
    // Largest single reservation a caller may ask for.
    static constexpr size_t max_reserve = 16384;

    listing_output(const file_system& fs, file_handle* file);
    listing_output(const listing_output&) = delete;
    listing_output& operator=(const listing_output&) = delete;

    // A place for up to `size` (<= max_reserve) bytes; commit() what was used.
    char* reserve(size_t size) {
        if (static_cast<size_t>(end_ - next_) < size) flush();
        return next_;
    }
    void commit(char* new_end) { next_ = new_end; }

    void put(const char* text, size_t size) {
        char* at = reserve(size);
        std::memcpy(at, text, size);
        commit(at + size);
    }
    void put_line_end() { put("\r\n", 2); }

    bool failed() const { return failed_; }

    // Writes what is buffered and closes the file; false if any write or the
    // close failed.
    bool finish();

private:
    void flush();

    const file_system& fs_;
    scoped_file file_;
    std::unique_ptr<char[]> heap_;
    char small_[2 * max_reserve];  // if the large buffer cannot be had
    char* begin_;
    char* next_;
    char* end_;
    bool failed_ = false;
};

// Opens `path` as a listing, or reports "Open data file failure : <path>"
// and returns nullptr.
file_handle* open_listing(const char* path, const file_system& fs);

}  // namespace scanlist
