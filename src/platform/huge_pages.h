// A large block of memory about to be filled once, front to back (a
// scan store as it loads): in huge pages that is a page fault every
// 2 MiB instead of every 4 KiB, which is most of a load's time (numpy
// asks the same for its large arrays). A hint only: where the system
// has none, or refuses it, nothing changes.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace scanlist {

inline void advise_huge_pages(void* block, size_t size) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr uintptr_t huge_page = uintptr_t{2} << 20;
    if (block == nullptr || size < 2 * huge_page) return;
    const auto from = reinterpret_cast<uintptr_t>(block);
    const uintptr_t begin = (from + huge_page - 1) / huge_page * huge_page;
    const uintptr_t end = (from + size) / huge_page * huge_page;
    if (end > begin) (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
    (void)block;
    (void)size;
#endif
}

}  // namespace scanlist
