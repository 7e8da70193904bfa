#include "platform/sandbox/facilities.h"

namespace quorlin::platform::sandbox {

ProcessResult run_schtasks(SandboxMachine&, const ProcessRequest& request) { return not_found(request.arguments.front()); }

}  // namespace quorlin::platform::sandbox
