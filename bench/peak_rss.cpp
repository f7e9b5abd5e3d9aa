// peak_rss: runs one command and measures it.
//
//   peak_rss COMMAND [ARG...]
//
// Prints one line on standard output once the command has ended:
//   <wall seconds> <peak resident KiB> <exit status>
// the wall time from just before the fork to the reaped exit, the peak
// resident set of the child as wait4 reports it, and the exit status
// (128 + N when killed by signal N). The child's standard output goes to
// standard error, so that line is all this program's standard output holds.
// Exits 0 when the command ran (whatever its status), 127 when it could not.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <sys/resource.h>
#include <sys/time.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

double seconds_now() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: peak_rss COMMAND [ARG...]\n");
        return 127;
    }
    std::fflush(nullptr);
    const double start = seconds_now();
    const pid_t child = fork();
    if (child < 0) {
        std::perror("peak_rss: fork");
        return 127;
    }
    if (child == 0) {
        dup2(STDERR_FILENO, STDOUT_FILENO);
        execvp(argv[1], argv + 1);
        std::fprintf(stderr, "peak_rss: cannot run %s: %s\n", argv[1], std::strerror(errno));
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    pid_t done;
    do {
        done = wait4(child, &status, 0, &usage);
    } while (done < 0 && errno == EINTR);
    const double elapsed = seconds_now() - start;
    if (done != child) {
        std::perror("peak_rss: wait4");
        return 127;
    }
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (code == 127) return 127;  // the exec failed (or the command says so)
#ifdef __APPLE__
    const long peak_kib = usage.ru_maxrss / 1024;  // bytes there, KiB on Linux
#else
    const long peak_kib = usage.ru_maxrss;
#endif
    std::printf("%.6f %ld %d\n", elapsed, peak_kib, code);
    return 0;
}
