#pragma once
// Upgrades programs through winget and installs driver updates through the
// Windows Update Agent. (The self-update checker `Updater`, which nothing in
// the program uses yet, is in toolkit/self_update.h.)

#include <atomic>
#include <functional>
#include <string>
#include <variant>

#include "core/records.h"
#include "platform/machine.h"

namespace quorlin {

using ProgressCallback = std::function<void(const std::string&)>;

class SystemUpdater {
public:
    explicit SystemUpdater(platform::Machine& machine = platform::current_machine());

    bool update_program(const ProgramUpdate& program, const ProgressCallback& progress_callback = {});
    bool update_driver(const std::variant<DriverUpdate, DriverItem>& driver,
                       const ProgressCallback& progress_callback = {});
    bool get_reboot_required() const;
    void reset_reboot_required();
    void request_stop();
    void reset_stop();

    bool is_windows;

private:
    platform::Machine& machine_;
    std::atomic<bool> reboot_required_{false};
    std::atomic<bool> stop_requested_{false};
};

}  // namespace quorlin
