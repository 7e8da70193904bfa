#pragma once
// The program's one main window: counters, four tabs of item cards, the scan
// and the action flows.

#include <QFrame>
#include <QMainWindow>
#include <QString>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/records.h"
#include "ui/workers.h"

class QCheckBox;
class QCloseEvent;
class QLabel;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QVBoxLayout;
class QWidget;

namespace quorlin {
class BackupManager;
class Settings;
class SystemCleaner;
class SystemScanner;
class SystemUpdater;
class Telemetry;
namespace platform {
class Machine;
}
}  // namespace quorlin

namespace quorlin::ui {

using json = nlohmann::ordered_json;

// --- What the window needs of the shared services, and stand-ins for when a
// service cannot be had.

class SettingsService {
public:
    virtual ~SettingsService() = default;
    virtual json get(const std::string& key, const json& default_value = nullptr) const = 0;
    virtual bool set(const std::string& key, const json& value) = 0;
};

// In memory only: never writes a file.
class FallbackSettings : public SettingsService {
public:
    FallbackSettings();
    json get(const std::string& key, const json& default_value = nullptr) const override;
    bool set(const std::string& key, const json& value) override;  // stores; reports nothing saved

    json values;
};

// The window only ever makes backup sets.
class BackupService {
public:
    virtual ~BackupService() = default;
    virtual std::optional<std::string> create_backup(const std::string& description) = 0;
};

class FallbackBackupManager : public BackupService {
public:
    std::optional<std::string> create_backup(const std::string& description) override;  // nothing: a failed backup
    std::vector<json> list_backups();
    bool restore_backup(const std::string& backup_id);
};

class TelemetryService {
public:
    virtual ~TelemetryService() = default;
    virtual bool track_event(const std::string& event, const std::optional<json>& data = std::nullopt) = 0;
    virtual json get_stats_summary() = 0;
};

class FallbackTelemetry : public TelemetryService {
public:
    bool track_event(const std::string& event, const std::optional<json>& data = std::nullopt) override;
    json get_stats_summary() override;
};

// Explicit dependencies, for callers that do not want the process-wide ones.
// A null service is replaced by its stand-in; a component left out is absent.
struct WindowServices {
    platform::Machine& machine;
    Settings* settings = nullptr;
    BackupManager* backup_manager = nullptr;
    Telemetry* telemetry = nullptr;
    bool with_scanner = true;
    bool with_cleaner = true;
    bool with_updater = true;
};

// One counter: a title over a big number.
class StatCard : public QFrame {
    Q_OBJECT
public:
    explicit StatCard(const QString& title, const QString& value = "0", const QString& color = "#89B4FA",
                      QWidget* parent = nullptr);
    void set_value(const QString& text);

    QLabel* title_label = nullptr;
    QLabel* value_label = nullptr;
};

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    // Uses settings(), backup_manager(), telemetry() and the current machine.
    MainWindow();
    explicit MainWindow(const WindowServices& services);
    // Waits for a running worker, so that no thread outlives the window.
    ~MainWindow() override;

    void init_ui();
    void switch_tab(const std::string& tab_name);
    void show_items(const std::vector<ScanItem>& items);
    QFrame* create_item_widget(const ScanItem& item);
    void toggle_select_all();
    void update_selected_count();
    void apply_translations();

    void show_welcome_wizard();
    void show_language_dialog();
    void show_settings_dialog();

    void start_scan();
    void on_scan_progress(int percent, const QString& message);
    void on_scan_complete(const quorlin::ScanResults& results);
    void on_scan_error(const QString& error);

    void start_action();
    void on_action_progress(int percent, const QString& message);
    void on_item_done(const quorlin::ScanItem& item, bool success);
    void on_action_complete(int success, int total);
    void on_action_error(const QString& error);

    // The list of a tab ("programs", "drivers", "cleanup", "startup"); nullptr otherwise.
    const std::vector<ScanItem>* list_for(const std::string& tab) const;
    // A scan or an action has started and not yet reported its end.
    bool busy() const { return scan_running_ || action_running_; }

    std::unique_ptr<SettingsService> settings;
    std::unique_ptr<BackupService> backup_manager;
    std::unique_ptr<TelemetryService> telemetry;
    std::unique_ptr<SystemScanner> scanner;
    std::unique_ptr<SystemCleaner> cleaner;
    std::unique_ptr<SystemUpdater> updater;

    std::string current_tab = "programs";
    std::vector<ScanItem> programs;
    std::vector<ScanItem> drivers;  // DriverItem entries
    std::vector<ScanItem> cleanup_items;
    std::vector<ScanItem> startup_items;

    std::unique_ptr<ScanWorker> scan_worker;
    std::unique_ptr<ActionWorker> action_worker;

    QLabel* title_label = nullptr;
    QPushButton* lang_button = nullptr;
    QPushButton* settings_button = nullptr;
    StatCard* stat_programs = nullptr;
    StatCard* stat_drivers = nullptr;
    StatCard* stat_cleanup = nullptr;
    StatCard* stat_startup = nullptr;
    QPushButton* tab_programs = nullptr;
    QPushButton* tab_drivers = nullptr;
    QPushButton* tab_cleanup = nullptr;
    QPushButton* tab_startup = nullptr;
    QScrollArea* scroll_area = nullptr;
    QWidget* items_widget = nullptr;
    QVBoxLayout* items_layout = nullptr;
    QLabel* empty_label = nullptr;
    QLabel* status_label = nullptr;
    QProgressBar* progress_bar = nullptr;
    QCheckBox* select_all_checkbox = nullptr;
    QLabel* selected_count_label = nullptr;
    QPushButton* scan_button = nullptr;
    QPushButton* action_button = nullptr;

protected:
    void closeEvent(QCloseEvent* event) override;

    // Seams for tests: the worker a scan runs, and the action bound to a tab's
    // component (empty when the tab has none).
    virtual std::unique_ptr<ScanWorker> make_scan_worker();
    virtual ActionFunction action_for(const std::string& tab);

private:
    void construct(const WindowServices* services);
    std::vector<ScanItem>* mutable_list_for(const std::string& tab);
    bool has_component(const std::string& tab) const;
    void update_counters();
    void set_status(const QString& text);
    void set_progress(int value);
    void set_enabled(QWidget* widget, bool enabled);
    // Stops listening to the workers and waits for them to end.
    void finish_workers();

    platform::Machine& machine_;
    bool scan_running_ = false;
    bool action_running_ = false;
    // The tab an action was started on: its removals, event and redraw go there
    // even when the user has moved on.
    std::string action_tab_;
};

}  // namespace quorlin::ui
