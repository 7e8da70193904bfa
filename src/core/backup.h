#pragma once
// Backup sets of the startup configuration under <data dir>/backups.

#include <chrono>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/machine.h"

namespace quorlin {

class BackupManager {
public:
    explicit BackupManager(platform::Machine& machine = platform::current_machine());

    // A set made within the same second as an existing one is named with the
    // next free suffix ("backup_20240101_120000_02"), so no set is ever
    // overwritten and names still sort by time.
    std::optional<std::string> create_backup(const std::string& description = "Manual backup");
    std::vector<nlohmann::ordered_json> _backup_registry(const std::filesystem::path& set_dir);
    // A file name found in both Startup folders keeps one copy per folder.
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
    // The clock that names and dates sets (local time is taken from it).
    std::function<std::chrono::system_clock::time_point()> clock = [] { return std::chrono::system_clock::now(); };

private:
    platform::Machine& machine_;
};

// The process-wide instance, created at start-up.
BackupManager& backup_manager();

// The task records ({"name", "status"?}) of a `schtasks /query /fo LIST /v`
// listing: a "TaskName:" line opens a record, a "Status:" line sets its status;
// labels are matched exactly, so listings in other languages give none.
std::vector<nlohmann::ordered_json> parse_scheduled_task_listing(const std::string& text);

// The text without the white space (as Unicode counts it) at both ends.
std::string strip_whitespace(std::string_view text);

}  // namespace quorlin
