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

    // `expected_size` sizes the buffer: a short listing needs no megabyte.
    listing_output(const file_system& fs, file_handle* file, size_t expected_size);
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
    // For text that was lost before it reached the file.
    void mark_failed() { failed_ = true; }

    // Writes a finished block of text after what is buffered, straight from
    // the caller's memory.
    void put_block(const char* data, size_t size);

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

// A block of listing text formatted away from the file, by a worker thread:
// the same reserve/commit protocol as listing_output, in a heap buffer that
// grows as needed. If it cannot grow it is marked failed and further text
// goes to a scratch area, so the caller can finish and report.
class block_buffer {
public:
    block_buffer() = default;
    block_buffer(const block_buffer&) = delete;
    block_buffer& operator=(const block_buffer&) = delete;
    ~block_buffer();

    char* reserve(size_t size) {
        if (capacity_ - size_ < size) return grow(size);
        return data_ + size_;
    }
    void commit(char* new_end) {
        if (new_end >= data_ && new_end <= data_ + capacity_)
            size_ = static_cast<size_t>(new_end - data_);
    }
    void clear() {
        size_ = 0;
        failed_ = false;
    }
    const char* data() const { return data_; }
    size_t size() const { return size_; }
    bool failed() const { return failed_; }

private:
    char* grow(size_t size);

    char* data_ = nullptr;
    size_t size_ = 0;
    size_t capacity_ = 0;
    bool failed_ = false;
};

// Opens `path` as a listing, or reports "Open data file failure : <path>"
// and returns nullptr.
file_handle* open_listing(const char* path, const file_system& fs);

}  // namespace scanlist
