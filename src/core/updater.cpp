#include "core/updater.h"

namespace quorlin {

SystemUpdater::SystemUpdater(platform::Machine& machine) : is_windows(machine.is_windows()), machine_(machine) {}
bool SystemUpdater::update_program(const ProgramUpdate&, const ProgressCallback&) { return false; }
bool SystemUpdater::update_driver(const std::variant<DriverUpdate, DriverItem>&, const ProgressCallback&) { return false; }
bool SystemUpdater::get_reboot_required() const { return reboot_required_; }
void SystemUpdater::reset_reboot_required() { reboot_required_ = false; }
void SystemUpdater::request_stop() { stop_requested_ = true; }
void SystemUpdater::reset_stop() { stop_requested_ = false; }

}  // namespace quorlin
