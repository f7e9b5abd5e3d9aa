#include "view/run_viewer.h"

int main(int argc, char** argv) {
    return scanlist::view::run_viewer(argc, argv, scanlist::system_file_system());
}
