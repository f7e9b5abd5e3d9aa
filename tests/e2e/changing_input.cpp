#include "changing_input.h"

#include <cstdlib>

namespace e2e {

std::vector<std::string> changing_input_command(const std::vector<std::string>& command,
                                                const input_change& change) {
    const char* asan = std::getenv("ASAN_OPTIONS");
    std::vector<std::string> words = {
        "env",
        "LD_PRELOAD=" CHANGE_ON_READ_LIBRARY,
        // A sanitizer's runtime would otherwise refuse a library loaded before it.
        std::string("ASAN_OPTIONS=") + (asan != nullptr ? std::string(asan) + ":" : "") +
            "verify_asan_link_order=0",
        "SCANLIST_TEST_CHANGE_FILE=" + change.file,
        "SCANLIST_TEST_CHANGE_AT=" + std::to_string(change.at),
        "SCANLIST_TEST_CHANGE_SIZE=" + std::to_string(change.size),
        "SCANLIST_TEST_CHANGE_MARK=" + change.mark,
    };
    words.insert(words.end(), command.begin(), command.end());
    return words;
}

bool change_may_be_missed() { return SCANLIST_TESTS_SANITIZED != 0; }

}  // namespace e2e
