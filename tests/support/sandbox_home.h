#pragma once
// A simulated Windows machine in a private home folder, for the suites that
// also run in the Windows build.

#include <memory>

#include "platform/sandbox/sandbox_machine.h"
#include "support/test_env.h"

namespace quorlin::test {

struct SandboxHome {
    ScopedHome home;
    std::unique_ptr<platform::SandboxMachine> machine = platform::SandboxMachine::create(home.path() / "machine");
};

}  // namespace quorlin::test
