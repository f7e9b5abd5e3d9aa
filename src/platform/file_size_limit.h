// A file-size limit (RLIMIT_FSIZE, `ulimit -f`) sends SIGXFSZ to a process
// whose write would pass it, and that signal's default ends the process at
// once, with no message and its temporary file left behind. Every program
// ignores it instead, so the write fails with EFBIG like any other write
// failure: the program's own message and status, nothing left of the output.
#pragma once

#include <csignal>

namespace scanlist::platform {

inline void treat_file_size_limit_as_write_failure() {
#ifdef SIGXFSZ
    std::signal(SIGXFSZ, SIG_IGN);
#endif
}

}  // namespace scanlist::platform
