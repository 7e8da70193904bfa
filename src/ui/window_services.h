#pragma once
// What the main window needs of the shared services, the adapters onto the
// real ones, and the stand-ins it works on when a service cannot be had.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "core/backup.h"
#include "ui/dialogs.h"

namespace quorlin {
class Settings;
class Telemetry;
}  // namespace quorlin

namespace quorlin::ui {

// In memory only, with the defaults of a run that has no settings file: never
// writes, and every set reports that nothing was saved.
SettingsAccess built_in_settings();

// The window makes backup sets; its Backups dialog lists, restores and
// deletes them, from a worker thread. A service without sets has none to list
// and restores or deletes nothing.
class BackupService {
public:
    virtual ~BackupService() = default;
    virtual std::optional<std::string> create_backup(const std::string& description) = 0;
    virtual BackupSurvey survey_backups();
    virtual RestoreReport restore_backup(const std::string& backup_id);
    virtual bool delete_backup(const std::string& backup_id);
};

class SharedBackupManager : public BackupService {
public:
    explicit SharedBackupManager(BackupManager& manager) : manager_(manager) {}
    std::optional<std::string> create_backup(const std::string& description) override;
    BackupSurvey survey_backups() override;
    RestoreReport restore_backup(const std::string& backup_id) override;
    bool delete_backup(const std::string& backup_id) override;

private:
    BackupManager& manager_;
};

// Makes no backup: a failed backup, every time.
class FallbackBackupManager : public BackupService {
public:
    std::optional<std::string> create_backup(const std::string& description) override;
};

class TelemetryService {
public:
    virtual ~TelemetryService() = default;
    virtual bool track_event(const std::string& event,
                             const std::optional<nlohmann::ordered_json>& data = std::nullopt) = 0;
    virtual nlohmann::ordered_json get_stats_summary() = 0;
};

class SharedTelemetry : public TelemetryService {
public:
    explicit SharedTelemetry(Telemetry& telemetry) : telemetry_(telemetry) {}
    bool track_event(const std::string& event,
                     const std::optional<nlohmann::ordered_json>& data = std::nullopt) override;
    nlohmann::ordered_json get_stats_summary() override;

private:
    Telemetry& telemetry_;
};

// Records nothing.
class FallbackTelemetry : public TelemetryService {
public:
    bool track_event(const std::string& event,
                     const std::optional<nlohmann::ordered_json>& data = std::nullopt) override;
    nlohmann::ordered_json get_stats_summary() override;
};

}  // namespace quorlin::ui
