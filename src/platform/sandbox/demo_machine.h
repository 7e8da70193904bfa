#pragma once
// A believable simulated Windows machine for trying the program out: program
// updates in two tables, driver updates (one hidden), cleanup folders partly
// filled, a recycle bin with items, Run values in all four keys, Startup-folder
// files (one of them and one Run value turned off in Task Manager), scheduled
// tasks and the Windows Update service.

#include <filesystem>
#include <string>

#include "platform/sandbox/sandbox_machine.h"

namespace quorlin::platform::sandbox {

// Adds the demo content to a fresh machine.
void fill_demo_machine(SandboxMachine& machine);

// Lays out a demo machine in `folder` unless one is there; `message` says what
// happened. False when it could not be prepared.
bool prepare_demo_machine(const std::filesystem::path& folder, std::string& message);

}  // namespace quorlin::platform::sandbox
