// SCANLIST_TEST_THREADS (a whole number of threads) as the thread limit of
// the whole test program, set while it starts, before any test runs.
#include <cstdio>
#include <cstdlib>

#include "support/thread_limit.h"

namespace {

[[maybe_unused]] const bool limit_from_environment = [] {
    const char* text = std::getenv("SCANLIST_TEST_THREADS");
    if (text == nullptr || *text == '\0') return false;
    char* end = nullptr;
    const unsigned long threads = std::strtoul(text, &end, 10);
    if (*end != '\0' || threads > scanlist::max_threads) {
        // A run meant for many threads must not pass on the default.
        std::fprintf(stderr, "SCANLIST_TEST_THREADS=%s: not 0..%u threads\n", text,
                     scanlist::max_threads);
        std::exit(2);
    }
    scanlist::set_thread_limit(static_cast<unsigned>(threads));
    return true;
}();

}  // namespace
