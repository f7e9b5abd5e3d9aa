#include "cli/run_converter.h"

int main(int argc, char** argv) {
    return scanlist::run_converter(argc, argv, scanlist::system_file_system());
}
