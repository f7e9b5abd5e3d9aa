/*
 * Starts the process, prepares the platform and passes the arguments, the file system and two
 * terminal flags to run_scantool, whose result becomes the exit status. The preparation comes
 * before the arguments are built and any command runs. Exceptions that escape are turned into a
 * message and status 1.
 */
#include <cstdio>
#include <exception>
#include <new>

#ifdef _WIN32
#include "platform/windows_text.h"
#else
#include <unistd.h>
#endif

#include "platform/file_size_limit.h"
#include "platform/file_system.h"
#include "platform/program_arguments.h"
#include "platform/stack_reserve.h"
#include "tool/command_line.h"

namespace {

bool standard_error_is_terminal() {
#ifdef _WIN32
    DWORD mode = 0;
    // GetConsoleMode succeeds only on a console handle, so output redirected to a file or pipe
    // gives false.
    return ::GetConsoleMode(::GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
#else
    return ::isatty(2) == 1;
#endif
}

bool standard_output_is_terminal() {
#ifdef _WIN32
    DWORD mode = 0;
    return ::GetConsoleMode(::GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
#else
    return ::isatty(1) == 1;
#endif
}

}  // namespace

int main(int argc, char** argv) {
    scanlist::platform::reserve_main_stack();
    scanlist::platform::treat_file_size_limit_as_write_failure();
    scanlist::enable_signal_cleanup();
    const scanlist::file_system& fs = scanlist::system_file_system();
    // The runs catch what they can; whatever still gets here ends the
    // program with a message and status 1, never an abort.
    try {
        // Built inside the try so that a failure here is reported too; it must outlive
        // run_scantool, which uses its values.
        scanlist::platform::program_arguments args(argc, argv);
        return scanlist::tool::run_scantool(args.count(), args.values(), fs,
                                            standard_error_is_terminal(),
                                            standard_output_is_terminal());
    } catch (const std::bad_alloc&) {
        // bad_alloc derives from std::exception, so its handler has to come first to be reached.
        scanlist::report(fs, "scantool: not enough memory\n");
    } catch (const std::exception& e) {
        scanlist::report(fs, "scantool: %s\n", e.what());
    } catch (...) {
        scanlist::report(fs, "scantool: unexpected error\n");
    }
    return 1;
}
