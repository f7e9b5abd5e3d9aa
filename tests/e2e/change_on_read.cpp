// Preloaded into a program under test (LD_PRELOAD) to change its input at
// a chosen read, so a test of a file that shrinks or grows while it is
// read never races: before read number SCANLIST_TEST_CHANGE_AT (from 1)
// of the regular file SCANLIST_TEST_CHANGE_FILE, counted over every
// descriptor open on it, the file is truncated to SCANLIST_TEST_CHANGE_SIZE
// bytes, or extended to that size with bytes 0x7f (never zeros, so a scan
// padded with zeros cannot pass for one filled from them), and
// SCANLIST_TEST_CHANGE_MARK (a path) is created to show that it was.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>

namespace {

using read_function = ssize_t (*)(int, void*, size_t);

read_function next_read() {
    static const auto next = reinterpret_cast<read_function>(::dlsym(RTLD_NEXT, "read"));
    return next;
}

std::atomic<unsigned long long> reads_of_the_file{0};
std::atomic<bool> changed{false};

unsigned long long number(const char* name) {
    const char* text = std::getenv(name);
    return text != nullptr ? std::strtoull(text, nullptr, 10) : 0;
}

void change_before_this_read(int fd) {
    const char* path = std::getenv("SCANLIST_TEST_CHANGE_FILE");
    if (path == nullptr || changed.load()) return;
    struct stat of_fd {}, of_path {};
    if (::fstat(fd, &of_fd) != 0 || !S_ISREG(of_fd.st_mode) || ::stat(path, &of_path) != 0 ||
        of_fd.st_dev != of_path.st_dev || of_fd.st_ino != of_path.st_ino)
        return;
    if (++reads_of_the_file != number("SCANLIST_TEST_CHANGE_AT")) return;
    changed.store(true);
    const auto size = static_cast<off_t>(number("SCANLIST_TEST_CHANGE_SIZE"));
    if (size <= of_path.st_size) {
        if (::truncate(path, size) != 0) return;
    } else {
        const int out = ::open(path, O_WRONLY | O_APPEND | O_CLOEXEC);
        if (out < 0) return;
        char more[4096];
        for (char& c : more) c = 0x7f;
        for (off_t left = size - of_path.st_size; left > 0;) {
            const size_t want = left < static_cast<off_t>(sizeof more) ? static_cast<size_t>(left) : sizeof more;
            const ssize_t put = ::write(out, more, want);
            if (put <= 0) break;
            left -= put;
        }
        ::close(out);
    }
    if (const char* mark = std::getenv("SCANLIST_TEST_CHANGE_MARK")) {
        const int made = ::open(mark, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (made >= 0) ::close(made);
    }
}

}  // namespace

extern "C" ssize_t read(int fd, void* buffer, size_t size) {
    change_before_this_read(fd);
    return next_read()(fd, buffer, size);
}
