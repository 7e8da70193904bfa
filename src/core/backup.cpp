#include "core/backup.h"

namespace quorlin {

BackupManager::BackupManager(platform::Machine& machine)
    : backup_dir(machine.home() / ".quorlin_optimizer" / "backups"), machine_(machine) {}
std::optional<std::string> BackupManager::create_backup(const std::string&) { return std::nullopt; }
std::vector<nlohmann::ordered_json> BackupManager::_backup_registry(const std::filesystem::path&) { return {}; }
std::vector<nlohmann::ordered_json> BackupManager::_backup_startup_folders(const std::filesystem::path&) { return {}; }
std::vector<nlohmann::ordered_json> BackupManager::_backup_scheduled_tasks(const std::filesystem::path&) { return {}; }
BackupManager& backup_manager() {
    static BackupManager instance;
    return instance;
}

}  // namespace quorlin
