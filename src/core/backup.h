#pragma once
// Backup sets of the startup configuration under <data dir>/backups.

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/machine.h"

namespace quorlin {

class BackupManager {
public:
    explicit BackupManager(platform::Machine& machine = platform::current_machine());

    std::optional<std::string> create_backup(const std::string& description = "Manual backup");
    std::vector<nlohmann::ordered_json> _backup_registry(const std::filesystem::path& set_dir);
    std::vector<nlohmann::ordered_json> _backup_startup_folders(const std::filesystem::path& set_dir);
    std::vector<nlohmann::ordered_json> _backup_scheduled_tasks(const std::filesystem::path& set_dir);

    // Listing, restore and retention.
    std::vector<nlohmann::ordered_json> list_backups();
    bool restore_backup(const std::string& backup_id);
    bool _restore_registry(const std::filesystem::path& set_dir);
    bool _restore_startup_folders(const std::filesystem::path& set_dir);
    bool delete_backup(const std::string& backup_id);
    int auto_cleanup_old_backups(int keep_count = 10);

    std::filesystem::path backup_dir;

private:
    platform::Machine& machine_;
};

// The process-wide instance, created at start-up.
BackupManager& backup_manager();

}  // namespace quorlin
