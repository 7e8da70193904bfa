#pragma once
// The pieces the Windows machine is assembled from. Standard C++ and Win32 only.

#include <cstdint>
#include <memory>

#include "platform/machine.h"

namespace quorlin::platform::win {

std::unique_ptr<Registry> make_registry();
std::unique_ptr<Com> make_com();
std::unique_ptr<Shell> make_shell();

// Whether a process with this identifier exists; asks, and delivers nothing to it.
ProbeResult probe_process(std::int64_t pid);

}  // namespace quorlin::platform::win
