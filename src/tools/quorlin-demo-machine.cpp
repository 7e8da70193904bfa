// Prepares a believable simulated Windows machine in a folder, once, so that
// every tab of the program fills after Scan:
//
//   quorlin-demo-machine <folder>
//
// A folder that already holds a machine is left as it is.

#include <iostream>

#include "platform/sandbox/demo_machine.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: quorlin-demo-machine <folder>\n";
        return 2;
    }
    std::string message;
    const bool ok = quorlin::platform::sandbox::prepare_demo_machine(argv[1], message);
    (ok ? std::cout : std::cerr) << message << "\n";
    return ok ? 0 : 1;
}
