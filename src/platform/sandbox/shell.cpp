#include "platform/sandbox/facilities.h"

namespace quorlin::platform::sandbox {

namespace {

class SandboxShell : public Shell {
public:
    explicit SandboxShell(SandboxMachine& machine) : machine_(machine) {}
    long empty_recycle_bin(std::uint32_t) override { return static_cast<long>(0x80004005L); }  // E_FAIL until the bin exists
    bool is_user_an_admin() override { return machine_.is_admin(); }
    std::intptr_t shell_execute(const std::string&, const std::string&, const std::string&, int) override { return 0; }

private:
    SandboxMachine& machine_;
};

}  // namespace

std::unique_ptr<Shell> make_shell(SandboxMachine& machine) { return std::make_unique<SandboxShell>(machine); }

}  // namespace quorlin::platform::sandbox
