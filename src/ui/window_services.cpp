#include "ui/window_services.h"

#include <memory>

#include "core/backup.h"
#include "utils/telemetry.h"

namespace quorlin::ui {

SettingsAccess built_in_settings() {
    // Shared by both functions, so that a value set is read back.
    auto values = std::make_shared<json>(json{{"first_run", false},
                                              {"backup_before_clean", false},
                                              {"confirm_recycle_bin", true},
                                              {"auto_check_updates", false},
                                              {"enable_driver_updates", false}});
    // A key already held wins over the caller's default: asking for "confirm_recycle_bin" with a
    // default of false still gives true. The default is returned but not stored, so a later read
    // may pass another.
    return SettingsAccess(
        [values](const std::string& key, const json& default_value) {
            const auto it = values->find(key);
            return it == values->end() ? default_value : *it;
        },
        [values](const std::string& key, const json& value) {
            (*values)[key] = value;
            return false;  // nothing was saved
        });
}

namespace {
constexpr const char* kNoBackups = "Backups are not available";
}

// An empty list comes with a reason, so that the caller can tell unavailable backups from there
// being none.
BackupSurvey BackupService::survey_backups() { return BackupSurvey{{}, kNoBackups}; }

RestoreReport BackupService::restore_backup(const std::string&) { return RestoreReport{false, {}, {kNoBackups}}; }

bool BackupService::delete_backup(const std::string&) { return false; }

std::optional<std::string> SharedBackupManager::create_backup(const std::string& description) {
    return manager_.create_backup(description);
}

BackupSurvey SharedBackupManager::survey_backups() { return manager_.survey_backups(); }

RestoreReport SharedBackupManager::restore_backup(const std::string& backup_id) {
    return manager_.restore_backup_with_report(backup_id);
}

bool SharedBackupManager::delete_backup(const std::string& backup_id) { return manager_.delete_backup(backup_id); }

// Overrides creation alone; listing, restoring and deleting fall through to the refusals of
// BackupService.
std::optional<std::string> FallbackBackupManager::create_backup(const std::string&) { return std::nullopt; }

bool SharedTelemetry::track_event(const std::string& event, const std::optional<nlohmann::ordered_json>& data) {
    return telemetry_.track_event(event, data);
}

nlohmann::ordered_json SharedTelemetry::get_stats_summary() { return telemetry_.get_stats_summary(); }

bool FallbackTelemetry::track_event(const std::string&, const std::optional<nlohmann::ordered_json>&) { return false; }

// An empty object, not the null of a default-constructed value, so that callers can still look up
// keys in it.
nlohmann::ordered_json FallbackTelemetry::get_stats_summary() { return nlohmann::ordered_json::object(); }

}  // namespace quorlin::ui
