#include "cli/run_converter.h"
#include "platform/program_arguments.h"

int main(int argc, char** argv) {
    scanlist::platform::program_arguments args(argc, argv);
    return scanlist::run_converter(args.count(), args.values(), scanlist::system_file_system());
}
