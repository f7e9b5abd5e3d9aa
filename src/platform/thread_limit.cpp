#include "platform/thread_limit.h"

#include <algorithm>
#include <atomic>
#include <thread>

#if defined(__linux__)
#include <sched.h>
#endif

namespace scanlist {

namespace {

std::atomic<unsigned> limit{0};

}  // namespace

unsigned usable_cores() {
#if defined(__linux__)
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0) return static_cast<unsigned>(count);
    }
#endif
    // 0 when the count is not known.
    return std::max(1u, std::thread::hardware_concurrency());
}

void set_thread_limit(unsigned threads) { limit.store(threads, std::memory_order_relaxed); }

unsigned thread_limit() { return limit.load(std::memory_order_relaxed); }

unsigned threads_for_run(unsigned own_most) {
    const unsigned set = thread_limit();
    const unsigned wanted = set > 0 ? set : std::min(usable_cores(), own_most);
    return std::clamp(wanted, 1u, max_threads);
}

}  // namespace scanlist
