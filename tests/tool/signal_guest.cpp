// A program with signal handlers of its own that writes through the
// library, run as a child by signal_cleanup_e2e_test.cpp. Its report goes
// to standard output; its exit status is 0 when every step it could check
// itself went as it should.
//
//   signal_guest library INPUT OUTPUT
//       SIGTERM and SIGINT handlers of its own, SIGHUP left at its default;
//       exports INPUT to OUTPUT as CSV (api::recording::write_export), then
//       checks that every disposition is still its own and raises SIGTERM
//       and SIGINT: its handlers say "TERM handled" and "INT handled".
//   signal_guest chained DIR
//       a SIGTERM handler of its own, then enable_signal_cleanup(); writes
//       DIR/first.csv and raises SIGTERM before it is put in place: the
//       temporary file is removed, its handler says "TERM handled", the
//       output fails ("first: ERRNO"), and DIR/second.csv is then written
//       as usual ("second: ok").
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/file_system.h"
#include "scanlist/scanlist.h"

namespace {

volatile sig_atomic_t term_seen = 0;
volatile sig_atomic_t int_seen = 0;

extern "C" void on_term(int) { term_seen = 1; }
extern "C" void on_int(int) { int_seen = 1; }

void handle(int signal_number, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal_number, &action, nullptr);
}

bool disposition_is(int signal_number, void (*handler)(int)) {
    struct sigaction now {};
    return ::sigaction(signal_number, nullptr, &now) == 0 && (now.sa_flags & SA_SIGINFO) == 0 &&
           now.sa_handler == handler;
}

// SIGHUP's handler as the program was started with it: at its default, or
// ignored under nohup.
void (*hangup_handler())(int) {
    struct sigaction now {};
    ::sigaction(SIGHUP, nullptr, &now);
    return now.sa_handler;
}

int library(const char* input, const char* output) {
    handle(SIGTERM, on_term);
    handle(SIGINT, on_int);
    void (*const on_hup)(int) = hangup_handler();
    scanlist::api::recording scans;
    if (!scans.open(input) || !scans.write_export("csv", output)) {
        std::printf("export failed\n");
        return 1;
    }
    const bool kept = disposition_is(SIGTERM, on_term) && disposition_is(SIGINT, on_int) &&
                      disposition_is(SIGHUP, on_hup);
    std::printf("dispositions %s\n", kept ? "kept" : "changed");
    ::raise(SIGTERM);
    ::raise(SIGINT);
    if (term_seen) std::printf("TERM handled\n");
    if (int_seen) std::printf("INT handled\n");
    return kept && term_seen && int_seen ? 0 : 1;
}

// Writes `bytes` to `path` through the system file system, with `before_keep`
// run between the writing and the close; 0 or the close's errno.
int write_output(const std::string& path, const std::string& bytes, void (*before_keep)()) {
    const scanlist::file_system& fs = scanlist::system_file_system();
    scanlist::file_handle* file = fs.outputs.open_write(fs.outputs.context, path.c_str());
    if (file == nullptr) return -1;
    if (!fs.outputs.write(fs.outputs.context, file, bytes.data(), bytes.size())) {
        fs.outputs.close_write(fs.outputs.context, file, false);
        return -2;
    }
    before_keep();
    if (fs.outputs.close_write(fs.outputs.context, file, true)) return 0;
    const int error = scanlist::last_error_of(fs);
    return error != 0 ? error : -3;
}

int chained(const std::string& directory) {
    handle(SIGTERM, on_term);
    scanlist::enable_signal_cleanup();
    const int first = write_output(directory + "/first.csv", "first\n", [] { ::raise(SIGTERM); });
    if (term_seen) std::printf("TERM handled\n");
    std::printf("first: %s\n", first == 0 ? "ok" : first > 0 ? std::strerror(first) : "failed");
    const int second = write_output(directory + "/second.csv", "second\n", [] {});
    std::printf("second: %s\n", second == 0 ? "ok" : second > 0 ? std::strerror(second) : "failed");
    return term_seen && first != 0 && second == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "library" && argc == 4) return library(argv[2], argv[3]);
    if (mode == "chained" && argc == 3) return chained(argv[2]);
    std::fprintf(stderr, "usage: signal_guest library INPUT OUTPUT | chained DIR\n");
    return 2;
}
