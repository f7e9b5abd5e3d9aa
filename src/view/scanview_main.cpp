#include "platform/program_arguments.h"
#include "view/run_viewer.h"

int main(int argc, char** argv) {
    scanlist::platform::program_arguments args(argc, argv);
    return scanlist::view::run_viewer(args.count(), args.values(), scanlist::system_file_system());
}
