#pragma once
// The real Windows backend of the seam. Standard C++ and Win32 only.
#include <memory>

#include "platform/machine.h"

namespace quorlin::platform {

// The process runner comes from outside (it is built on the program's toolkit).
std::unique_ptr<Machine> make_windows_machine(std::unique_ptr<ProcessRunner> runner);

}  // namespace quorlin::platform
