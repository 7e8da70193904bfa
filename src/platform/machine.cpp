#include "platform/machine.h"

#include <cstdlib>

#include "platform/host/host_machine.h"
#include "platform/sandbox/sandbox_machine.h"
#include "platform/text.h"
#ifdef _WIN32
#include "platform/windows/windows_machine.h"
#endif

namespace quorlin::platform {

std::string decode_utf8_replace(const std::string& bytes) { return utf8_replacing_invalid(bytes); }

Machine& current_machine() {
    static std::unique_ptr<Machine> machine = []() -> std::unique_ptr<Machine> {
        const char* sandbox = std::getenv("QUORLIN_SANDBOX");
        if (sandbox != nullptr && *sandbox != '\0') {
            return std::make_unique<SandboxMachine>(std::filesystem::path(sandbox));
        }
#ifdef _WIN32
        return make_windows_machine(std::make_unique<QtProcessRunner>());
#else
        return std::make_unique<HostMachine>();
#endif
    }();
    return *machine;
}

}  // namespace quorlin::platform
