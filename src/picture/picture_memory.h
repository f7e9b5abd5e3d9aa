// The picture's memory. Its point arrays and its SVG text come from the
// file system's allocation hook, so a rigged file system can refuse any
// one of those blocks; the few short texts of the markup (numbers, colours)
// are kept in place and need no allocation at all.
//
// hook_allocator throws std::bad_alloc when the hook refuses a block. That
// exception never leaves the picture module: draw_scan_picture
// (scan_picture.h) catches it and returns false.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/file_system.h"

namespace scanlist::picture {

// A standard allocator over fs.memory.allocate_zeroed and release.
template <class T>
class hook_allocator {
public:
    using value_type = T;
    // A container moved or swapped takes its blocks' allocator along, so
    // the move never copies.
    using propagate_on_container_move_assignment = std::true_type;
    using propagate_on_container_swap = std::true_type;

    explicit hook_allocator(const file_system& fs) noexcept : fs_(&fs) {}
    template <class U>
    hook_allocator(const hook_allocator<U>& other) noexcept : fs_(other.fs_) {}

    T* allocate(size_t n) {
        if (n > SIZE_MAX / sizeof(T)) throw std::bad_array_new_length();
        void* block = fs_->memory.allocate_zeroed(fs_->memory.context, n * sizeof(T));
        if (block == nullptr) throw std::bad_alloc();
        return static_cast<T*>(block);
    }
    void deallocate(T* block, size_t) noexcept { fs_->memory.release(fs_->memory.context, block); }

    const file_system& fs() const noexcept { return *fs_; }

    template <class U>
    bool operator==(const hook_allocator<U>& other) const noexcept {
        return fs_ == other.fs_;
    }

private:
    template <class U>
    friend class hook_allocator;

    const file_system* fs_;
};

template <class T>
using hooked_vector = std::vector<T, hook_allocator<T>>;
using hooked_string = std::basic_string<char, std::char_traits<char>, hook_allocator<char>>;

// A text of at most `capacity` bytes held in the object itself.
struct short_text {
    static constexpr size_t capacity = 63;
    char data[capacity + 1] = {};
    size_t size = 0;

    std::string_view view() const { return {data, size}; }
};

}  // namespace scanlist::picture
