#include "platform/sandbox/facilities.h"

namespace quorlin::platform::sandbox {

// Filled in with the Windows Update catalogue and the Shell's recycle bin folder.
std::unique_ptr<Com> make_com(SandboxMachine&) { return nullptr; }

}  // namespace quorlin::platform::sandbox
