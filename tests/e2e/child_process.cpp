#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstring>

#if defined(__linux__)
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#endif

namespace e2e {

namespace {

using clock_type = std::chrono::steady_clock;

void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

int remaining_ms(clock_type::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock_type::now());
    return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

// In the child between fork and exec only async-signal-safe calls are made.
[[noreturn]] void child_fail(int report_fd, int error) {
    ssize_t ignored = ::write(report_fd, &error, sizeof error);
    (void)ignored;
    ::_exit(127);
}

// The seccomp architecture of this build, 0 where the filter below is not
// known to fit.
#if defined(__linux__) && defined(__x86_64__)
constexpr unsigned filter_arch = AUDIT_ARCH_X86_64;
#elif defined(__linux__) && defined(__aarch64__)
constexpr unsigned filter_arch = AUDIT_ARCH_AARCH64;
#else
constexpr unsigned filter_arch = 0;
#endif

// Makes every later open with O_TMPFILE fail with EOPNOTSUPP in this
// process and what it executes; openat2, whose flags a filter cannot see,
// fails with ENOSYS (the C library then uses openat). Between fork and
// exec: system calls only. 0, or the errno.
int refuse_unnamed_files() {
#if defined(__linux__) && defined(O_TMPFILE) && defined(SECCOMP_SET_MODE_FILTER)
    if (filter_arch == 0) return ENOSYS;
    constexpr unsigned unnamed_bit = O_TMPFILE & ~O_DIRECTORY;
    constexpr unsigned args = offsetof(struct seccomp_data, args);
    // The low 32 bits of a 64-bit argument.
    constexpr unsigned low = __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__ ? 4 : 0;
    constexpr unsigned refuse = SECCOMP_RET_ERRNO | EOPNOTSUPP;
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, filter_arch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
#ifdef __NR_openat2
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_openat2, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
#endif
#ifdef __NR_open
        // open(): its flags are the second argument; refused or allowed
        // (3 and 4 ahead of the JSET), else on to openat.
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_open, 0, 2),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, args + 1 * 8 + low),
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, unnamed_bit, 3, 4),
#endif
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_openat, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, args + 2 * 8 + low),
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, unnamed_bit, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, refuse),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return errno;
    if (::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) != 0) return errno;
    return 0;
#else
    return ENOSYS;
#endif
}

}  // namespace

bool unnamed_files_work(const std::string& directory) {
#if defined(__linux__) && defined(O_TMPFILE)
    const int fd = ::open(directory.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    ::close(fd);
    return true;
#else
    (void)directory;
    return false;
#endif
}

bool refusing_unnamed_files_works() {
    static const bool works = [] {
#if defined(__linux__) && defined(O_TMPFILE)
        const pid_t pid = ::fork();
        if (pid == 0) {
            if (refuse_unnamed_files() != 0) ::_exit(1);
            const int fd = ::open("/tmp", O_TMPFILE | O_WRONLY, 0600);
            ::_exit(fd < 0 && errno == EOPNOTSUPP ? 0 : 2);
        }
        int status = 0;
        return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
               WEXITSTATUS(status) == 0;
#else
        return false;
#endif
    }();
    return works;
}

std::string describe(const child_result& result) {
    if (result.timed_out) return "timed out and was killed";
    if (result.exited) return "exited with status " + std::to_string(result.exit_status);
    if (result.signal != 0) return std::string("killed by signal ") + ::strsignal(result.signal);
    return "ended in an unknown way";
}

child_process::child_process(const std::string& program, const std::vector<std::string>& argv,
                             const std::string& directory, child_input input,
                             const child_setup& setup) {
    // A write to a child that already ended must fail, not kill the test.
    std::signal(SIGPIPE, SIG_IGN);

    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    int out_pipe[2], err_pipe[2], in_pipe[2] = {-1, -1}, report_pipe[2];
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) {
        start_error_ = std::strerror(errno);
        return;
    }
    ::pipe2(err_pipe, O_CLOEXEC);
    ::pipe2(report_pipe, O_CLOEXEC);
    int null_fd = -1;
    if (input == child_input::pipe) ::pipe2(in_pipe, O_CLOEXEC);
    if (input == child_input::dev_null) null_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);

    pid_t pid = ::fork();
    if (pid == 0) {
        int report = report_pipe[1];
        if (::chdir(directory.c_str()) != 0) child_fail(report, errno);
        if (setup.file_size_limit >= 0) {
            const rlimit limit{static_cast<rlim_t>(setup.file_size_limit),
                               static_cast<rlim_t>(setup.file_size_limit)};
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) child_fail(report, errno);
        }
        if (setup.refuse_unnamed_files) {
            const int error = refuse_unnamed_files();
            if (error != 0) child_fail(report, error);
        }
        if (::dup2(out_pipe[1], 1) < 0 || ::dup2(err_pipe[1], 2) < 0) child_fail(report, errno);
        switch (input) {
        case child_input::dev_null:
            if (::dup2(null_fd, 0) < 0) child_fail(report, errno);
            break;
        case child_input::closed:
            ::close(0);
            break;
        case child_input::pipe:
            if (::dup2(in_pipe[0], 0) < 0) child_fail(report, errno);
            break;
        }
        ::execvp(program.c_str(), args.data());
        child_fail(report, errno);
    }

    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    ::close(report_pipe[1]);
    if (in_pipe[0] >= 0) ::close(in_pipe[0]);
    if (null_fd >= 0) ::close(null_fd);
    out_fd_ = out_pipe[0];
    err_fd_ = err_pipe[0];
    in_fd_ = in_pipe[1];

    if (pid < 0) {
        start_error_ = std::string("fork: ") + std::strerror(errno);
        close_fd(out_fd_);
        close_fd(err_fd_);
        close_fd(in_fd_);
        ::close(report_pipe[0]);
        return;
    }
    pid_ = pid;
    // The report pipe closes on a successful exec; an errno arrives otherwise.
    int error = 0;
    ssize_t got;
    do {
        got = ::read(report_pipe[0], &error, sizeof error);
    } while (got < 0 && errno == EINTR);
    ::close(report_pipe[0]);
    if (got == static_cast<ssize_t>(sizeof error)) {
        start_error_ = "cannot run " + program + ": " + std::strerror(error);
        ::waitpid(pid_, &wait_status_, 0);
        reaped_ = true;
        pid_ = -1;
        close_fd(out_fd_);
        close_fd(err_fd_);
        close_fd(in_fd_);
    }
}

child_process::~child_process() {
    close_fd(in_fd_);
    if (pid_ > 0 && !reaped_) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &wait_status_, 0);
    }
    close_fd(out_fd_);
    close_fd(err_fd_);
}

bool child_process::running() {
    if (pid_ <= 0 || reaped_) return false;
    pid_t done = ::waitpid(pid_, &wait_status_, WNOHANG);
    if (done == pid_) reaped_ = true;
    return !reaped_;
}

bool child_process::pump(int wait_ms) {
    pollfd fds[2];
    nfds_t n = 0;
    if (out_fd_ >= 0) fds[n++] = {out_fd_, POLLIN, 0};
    if (err_fd_ >= 0) fds[n++] = {err_fd_, POLLIN, 0};
    if (n == 0) return false;
    int ready = ::poll(fds, n, wait_ms);
    if (ready <= 0) return true;
    for (nfds_t i = 0; i < n; ++i) {
        if (fds[i].revents == 0) continue;
        char buffer[65536];
        ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        std::string& sink = fds[i].fd == out_fd_ ? out_ : err_;
        if (got > 0) {
            sink.append(buffer, static_cast<size_t>(got));
        } else {
            close_fd(fds[i].fd == out_fd_ ? out_fd_ : err_fd_);
        }
    }
    return out_fd_ >= 0 || err_fd_ >= 0;
}

bool child_process::wait_for_stderr(size_t size, std::chrono::milliseconds timeout) {
    auto deadline = clock_type::now() + timeout;
    while (err_.size() < size) {
        int left = remaining_ms(deadline);
        if (left == 0 || !pump(left)) return err_.size() >= size;
    }
    return true;
}

bool child_process::write_input(const std::string& text) {
    if (in_fd_ < 0) return false;
    size_t done = 0;
    while (done < text.size()) {
        ssize_t put = ::write(in_fd_, text.data() + done, text.size() - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        done += static_cast<size_t>(put);
    }
    return true;
}

void child_process::close_input() { close_fd(in_fd_); }

child_result child_process::finish(std::chrono::milliseconds timeout) {
    child_result result;
    if (pid_ <= 0) return result;
    auto deadline = clock_type::now() + timeout;
    // Output first: a child blocked on a full pipe would never end.
    while (remaining_ms(deadline) > 0 && pump(remaining_ms(deadline))) {
    }
    // Both streams ended; the child itself still gets the rest of the time.
    while (!reaped_) {
        pid_t done = ::waitpid(pid_, &wait_status_, WNOHANG);
        if (done == pid_) {
            reaped_ = true;
            break;
        }
        if (remaining_ms(deadline) == 0) {
            result.timed_out = true;
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &wait_status_, 0);
            reaped_ = true;
            break;
        }
        ::usleep(2000);
    }
    close_input();
    // Whatever was written before the end (or the kill) is kept; a
    // grandchild still holding the pipes does not hold the test up for long.
    auto drain_deadline = clock_type::now() + std::chrono::milliseconds(500);
    while (remaining_ms(drain_deadline) > 0 && pump(remaining_ms(drain_deadline))) {
    }
    result.out = out_;
    result.err = err_;
    if (!result.timed_out) {
        result.exited = WIFEXITED(wait_status_);
        if (result.exited) result.exit_status = WEXITSTATUS(wait_status_);
        if (WIFSIGNALED(wait_status_)) result.signal = WTERMSIG(wait_status_);
    }
    return result;
}

}  // namespace e2e
