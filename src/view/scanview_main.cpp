#include <exception>

#include "platform/file_size_limit.h"
#include "platform/file_system.h"
#include "platform/program_arguments.h"
#include "platform/stack_reserve.h"
#include "view/run_viewer.h"

int main(int argc, char** argv) {
    scanlist::platform::reserve_main_stack();
    scanlist::platform::treat_file_size_limit_as_write_failure();
    scanlist::enable_signal_cleanup();
    const scanlist::file_system& fs = scanlist::system_file_system();
    try {
        scanlist::platform::program_arguments args(argc, argv);
        return scanlist::view::run_viewer(args.count(), args.values(), fs);
    } catch (const std::exception&) {
        scanlist::report(fs, "Not enough memory for the command line.\n");
        return 1;
    }
}
