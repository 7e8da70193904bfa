#include "platform/sandbox/facilities.h"

namespace quorlin::platform::sandbox {

// Filled in with the simulated hives.
std::unique_ptr<Registry> make_registry(SandboxMachine&) { return nullptr; }

}  // namespace quorlin::platform::sandbox
