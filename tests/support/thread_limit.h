// The one thread setting (platform/thread_limit.h) in the tests: a limit
// set for a scope and the one before it put back, and the most threads a
// test uses to have more than the cores.
//
// Every test program that links thread_limit.cpp sets the limit from
// SCANLIST_TEST_THREADS before its first test, so one run can put each
// threaded path on more threads than cores (scripts/tsan.sh does).
#pragma once

#include <algorithm>

#include "platform/thread_limit.h"

namespace scanlist_test {

class scoped_thread_limit {
public:
    explicit scoped_thread_limit(unsigned threads) : before_(scanlist::thread_limit()) {
        scanlist::set_thread_limit(threads);
    }
    scoped_thread_limit(const scoped_thread_limit&) = delete;
    scoped_thread_limit& operator=(const scoped_thread_limit&) = delete;
    ~scoped_thread_limit() { scanlist::set_thread_limit(before_); }

private:
    unsigned before_;
};

// More threads than this process has cores, where max_threads allows.
inline unsigned more_threads_than_cores() {
    return std::min(scanlist::usable_cores() + 2, scanlist::max_threads);
}

}  // namespace scanlist_test
