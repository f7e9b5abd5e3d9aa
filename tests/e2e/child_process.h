// Runs the program under test as a child process: standard output and
// standard error captured apart, standard input from /dev/null, closed, or
// a pipe the test writes to. A child that outlives its deadline is killed,
// so a program that hangs fails its test instead of stalling the suite.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace e2e {

enum class child_input {
    dev_null,  // at end of input at once
    closed,    // descriptor 0 not open at all
    pipe,      // an open pipe: the test writes to it or closes it
};

// What the child's process is given before the program starts.
struct child_setup {
    // RLIMIT_FSIZE in bytes (`ulimit -f`), when not negative.
    long long file_size_limit = -1;
    // Every open with O_TMPFILE fails with EOPNOTSUPP (a seccomp filter), as
    // on a file system without unnamed files; see refusing_unnamed_files_works.
    bool refuse_unnamed_files = false;
};

// Whether this system can make O_TMPFILE be refused for a child (Linux
// with seccomp filters, on an architecture the filter knows).
bool refusing_unnamed_files_works();

// Whether `directory`'s file system makes O_TMPFILE files.
bool unnamed_files_work(const std::string& directory);

struct child_result {
    std::string out;
    std::string err;
    bool exited = false;  // ended by exit(); exit_status then valid
    int exit_status = -1;
    int signal = 0;  // the signal that ended it, if any
    bool timed_out = false;
};

// Describes how a child ended, for failure messages.
std::string describe(const child_result& result);

class child_process {
public:
    // Starts `program` (looked up in PATH when it has no slash) in
    // `directory` with the argument vector `argv`, whose first element is
    // the name the program sees itself invoked as. On failure to start,
    // started() is false and start_error() tells why.
    child_process(const std::string& program, const std::vector<std::string>& argv,
                  const std::string& directory, child_input input, const child_setup& setup = {});
    child_process(const child_process&) = delete;
    child_process& operator=(const child_process&) = delete;
    ~child_process();  // kills and reaps a child still running

    bool started() const { return pid_ > 0; }
    // The child's process id, to signal it (-1 when it did not start).
    pid_t pid() const { return pid_; }
    const std::string& start_error() const { return start_error_; }

    // True while the child has not ended (it is not reaped by this).
    bool running();

    // Collects output until standard error holds at least `size` bytes or
    // `timeout` passes; false on timeout or when both streams ended first.
    bool wait_for_stderr(size_t size, std::chrono::milliseconds timeout);

    // Writes to the child's standard input (pipe mode); false on failure.
    bool write_input(const std::string& text);
    // Closes the write end of the input pipe: the child sees end of input.
    void close_input();

    // Collects everything until the child ends, killing it after `timeout`.
    child_result finish(std::chrono::milliseconds timeout);

private:
    // Reads what is available, waiting at most `wait_ms`; false when both
    // output streams have ended.
    bool pump(int wait_ms);

    pid_t pid_ = -1;
    int out_fd_ = -1;
    int err_fd_ = -1;
    int in_fd_ = -1;
    std::string out_;
    std::string err_;
    std::string start_error_;
    bool reaped_ = false;
    int wait_status_ = 0;
};

}  // namespace e2e
