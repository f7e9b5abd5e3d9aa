#include "listing/listing_output.h"

#include <cstdlib>
#include <new>

namespace scanlist {

namespace {
// Big enough that the write calls cost nothing next to the formatting.
constexpr size_t buffer_size = size_t{1} << 20;
}  // namespace

listing_output::listing_output(const file_system& fs, file_handle* file, size_t expected_size)
    : fs_(fs), file_(fs, file) {
    size_t size = expected_size < buffer_size ? expected_size : buffer_size;
    if (size > sizeof small_) heap_.reset(new (std::nothrow) char[size]);
    begin_ = heap_ ? heap_.get() : small_;
    next_ = begin_;
    end_ = begin_ + (heap_ ? size : sizeof small_);
}

void listing_output::flush() {
    if (!failed_ && next_ != begin_ &&
        !fs_.write(fs_.context, file_.get(), begin_, static_cast<size_t>(next_ - begin_)))
        failed_ = true;
    next_ = begin_;
}

void listing_output::put_block(const char* data, size_t size) {
    flush();
    if (!failed_ && size > 0 && !fs_.write(fs_.context, file_.get(), data, size)) failed_ = true;
}

bool listing_output::finish() {
    flush();
    bool closed = file_.close();
    return !failed_ && closed;
}

block_buffer::~block_buffer() { std::free(data_); }

char* block_buffer::grow(size_t size) {
    size_t wanted = capacity_ < buffer_size ? buffer_size : capacity_;
    while (wanted - size_ < size) wanted *= 2;
    if (!failed_) {
        auto* bigger = static_cast<char*>(std::realloc(data_, wanted));
        if (bigger != nullptr) {
            data_ = bigger;
            capacity_ = wanted;
            return data_ + size_;
        }
        failed_ = true;
    }
    // Out of memory: the block is lost; let the formatting run on harmlessly.
    static thread_local char scratch[listing_output::max_reserve];
    return scratch;
}

file_handle* open_listing(const char* path, const file_system& fs) {
    file_handle* file = fs.open_write(fs.context, path);
    if (file == nullptr) report(fs, "Open data file failure : %s", path);
    return file;
}

}  // namespace scanlist
