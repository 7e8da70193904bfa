#include "core/scanner.h"

namespace quorlin {

SystemScanner::SystemScanner(platform::Machine& machine) : is_windows(machine.is_windows()), machine_(machine) {}
std::vector<ProgramUpdate> SystemScanner::get_program_updates() { return {}; }
std::vector<DriverUpdate> SystemScanner::get_driver_updates() { return {}; }
std::vector<CleanupItem> SystemScanner::get_cleanup_items() { return {}; }
std::vector<StartupItem> SystemScanner::get_startup_programs() { return {}; }
std::vector<ProgramUpdate> parse_winget_upgrade_output(const std::string&) { return {}; }
DriverUpdate driver_update_from_entry(platform::UpdateEntry&) { return {}; }
std::optional<double> parse_recycle_bin_size(const std::string&) { return std::nullopt; }

}  // namespace quorlin
