#include "core/cleaner.h"

namespace quorlin {

bool is_protected_startup(const std::string&) { return false; }
SystemCleaner::SystemCleaner(platform::Machine& machine) : is_windows(machine.is_windows()), machine_(machine) {}
bool SystemCleaner::clean_item(const CleanupItem&) { return false; }
bool SystemCleaner::_clean_folder(const std::string&) { return false; }
bool SystemCleaner::_empty_recycle_bin() { return false; }
bool SystemCleaner::disable_startup_item(const StartupItem&) { return false; }
bool SystemCleaner::_disable_registry_startup(const StartupItem&) { return false; }
bool SystemCleaner::_disable_folder_startup(const StartupItem&) { return false; }
bool SystemCleaner::_disable_task_startup(const StartupItem&) { return false; }

}  // namespace quorlin
