#include "app/cli.h"
#include "ui/application.h"

int main(int argc, char** argv) {
    // Decided before anything starts: the command line never opens a window.
    if (quorlin::app::wants_command_line(argc, argv)) return quorlin::app::run_command_line(argc, argv);
    return quorlin::ui::run_application(argc, argv);
}
