#pragma once
#include "platform/host/process_runner.h"
#include "platform/machine.h"

namespace quorlin::platform {

// This computer as it is. On Linux: not Windows, no registry, no COM, no shell.
class HostMachine : public Machine {
public:
    HostMachine();
    bool is_windows() const override { return false; }
    std::filesystem::path home() const override;
    std::filesystem::path system_drive() const override;
    std::string native_path(const std::filesystem::path& path) const override;
    std::filesystem::path host_path(const std::string& native) const override;
    Registry* registry() override { return nullptr; }
    Com* com() override { return nullptr; }
    Shell* shell() override { return nullptr; }
    ProcessRunner& processes() override { return runner_; }
    ProbeResult probe_process(std::int64_t pid) override;
    std::optional<std::filesystem::path> process_image(std::int64_t pid) override;
    std::int64_t own_process_id() const override;
    std::string decode_ansi(const std::string& bytes) const override;

private:
    QtProcessRunner runner_;
};

// Probe by signal 0: asks whether the process exists and delivers nothing.
ProbeResult probe_host_process(std::int64_t pid);

}  // namespace quorlin::platform
