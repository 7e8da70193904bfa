#pragma once
// The program's one main window: counters, four tabs of item cards, the scan
// and the action flows.

#include <QMainWindow>
#include <QString>
#include <array>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/records.h"
#include "ui/dialogs.h"
#include "ui/window_services.h"
#include "ui/workers.h"

class QCheckBox;
class QCloseEvent;
class QFrame;
class QLabel;
class QProgressBar;
class QScrollArea;
class QTimer;
class QPushButton;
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

class StatCard;

// The window's tabs, in the order they are shown.
enum class Tab { Programs, Drivers, Cleanup, Startup };
inline constexpr std::size_t kTabCount = 4;

// The tab a name ("programs", "drivers", "cleanup", "startup") stands for, and back.
std::optional<Tab> tab_named(const std::string& name);
std::string name_of(Tab tab);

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

// Its widgets are its own; they carry stable object names ("status_label",
// "scan_button", "actionButton", "tab_<name>", "stat_<name>", "items_widget",
// ...) by which tests and style sheets find them.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    // Uses settings(), backup_manager(), telemetry() and the current machine.
    MainWindow();
    explicit MainWindow(const WindowServices& services);
    // Asks a running worker to stop and waits for it, so that no thread
    // outlives the window.
    ~MainWindow() override;

    // Any name is taken: one that is not a tab shows no list and leaves every
    // tab button unmarked.
    void switch_tab(const std::string& tab_name);
    void show_items(const std::vector<ScanItem>& items);
    QFrame* create_item_widget(const ScanItem& item);
    void toggle_select_all();
    void update_selected_count();
    void apply_translations();

    void show_welcome_wizard();
    void show_language_dialog();
    void show_settings_dialog();
    // The Backups dialog, window-modal; returns at once. A restore that wrote
    // entries back starts a scan, so that the STARTUP tab shows them.
    void show_backups_dialog();

    void start_scan();
    void on_scan_progress(int percent, const QString& message);
    void on_scan_complete(const quorlin::ScanResults& results);
    void on_scan_error(const QString& error);

    void start_action();
    void on_action_progress(int percent, const QString& message);
    void on_item_done(const quorlin::ScanItem& item, bool success);
    void on_action_complete(int success, int total);
    void on_action_error(const QString& error);

    const std::vector<ScanItem>& list_for(Tab tab) const;
    // A scan or an action has started and not yet reported its end.
    bool busy() const { return scan_running_ || action_running_; }
    // Closed while a worker ran: hidden, and waiting for the workers to end
    // before the close completes.
    bool closing() const { return closing_; }

    // How long a closed window waits for a scan that does not stop (a Windows
    // Update search cannot be interrupted) before the process is ended anyway.
    std::chrono::milliseconds close_grace{std::chrono::seconds(5)};

    std::optional<SettingsAccess> settings;  // always set once constructed
    std::unique_ptr<BackupService> backup_manager;
    std::unique_ptr<TelemetryService> telemetry;
    std::unique_ptr<SystemScanner> scanner;
    std::unique_ptr<SystemCleaner> cleaner;
    std::unique_ptr<SystemUpdater> updater;

    std::string current_tab = "programs";  // as last switched to, a tab's name or not
    std::vector<ScanItem> programs;
    std::vector<ScanItem> drivers;  // DriverItem entries
    std::vector<ScanItem> cleanup_items;
    std::vector<ScanItem> startup_items;
    // Why lists are empty, from the last scan that completed: by tab name.
    std::map<std::string, std::string> scan_failures;
    // Cleanup folders the last scan found and does not offer (links).
    std::vector<LeftAloneFolder> left_alone_folders;

    std::unique_ptr<ScanWorker> scan_worker;
    std::unique_ptr<ActionWorker> action_worker;

protected:
    // Never waits: with a worker still running the window hides at once, asks
    // the workers to stop (a scan at once, an action after its current item)
    // and completes the close, quitting the application when it is the last
    // window, once they have ended.
    void closeEvent(QCloseEvent* event) override;
    // Called when a closed window's scan is still running after close_grace:
    // logs and ends the process. Only read-only scanning is left at that point,
    // and settings, statistics and backups are written by the GUI thread, which
    // is here, between writes. Tests replace it.
    virtual void abandon_scan();

    // Seams for tests: the worker a scan runs, and the action bound to a tab's
    // component (empty when the tab has none).
    virtual std::unique_ptr<ScanWorker> make_scan_worker();
    virtual ActionFunction action_for(Tab tab);

private:
    void add_left_alone_cards();
    void construct(const WindowServices* services);
    // Puts on the window's style sheet, then makes every widget, without
    // texts, so that none is ever missing.
    void build_widgets();
    // The window's texts and icon, then the first tab.
    void init_ui();
    void switch_tab(Tab tab);
    std::vector<ScanItem>& mutable_list_for(Tab tab);
    bool has_component(Tab tab) const;
    void update_counters();
    void update_accessible_texts();
    void set_busy_controls(bool busy);
    // Stops listening to the workers' results and asks running ones to stop;
    // true when one is still running (its end is reported to worker_ended).
    bool finish_workers();
    bool workers_running() const;
    void worker_ended();
    // Whether Qt would quit on this window's close: the last visible window.
    bool last_window() const;
    // The backup set made before a cleanup or a disable; false when the user
    // chose to stop after it failed.
    bool backup_first(const std::string& description);

    platform::Machine& machine_;
    bool scan_running_ = false;
    bool action_running_ = false;
    bool closing_ = false;
    QTimer* close_grace_timer_ = nullptr;
    // The tab an action was started on: its removals, event and redraw go there
    // even when the user has moved on.
    std::optional<Tab> action_tab_;
    // The set made before the action under way, for its summary.
    std::optional<std::string> action_backup_id_;

    QLabel* title_label_ = nullptr;
    QPushButton* lang_button_ = nullptr;
    QPushButton* settings_button_ = nullptr;
    QPushButton* backups_button_ = nullptr;
    std::array<StatCard*, kTabCount> stat_cards_{};
    std::array<QPushButton*, kTabCount> tab_buttons_{};
    QScrollArea* scroll_area_ = nullptr;
    QWidget* items_widget_ = nullptr;
    QVBoxLayout* items_layout_ = nullptr;
    QLabel* empty_label_ = nullptr;
    QLabel* status_label_ = nullptr;
    QProgressBar* progress_bar_ = nullptr;
    QCheckBox* select_all_checkbox_ = nullptr;
    QLabel* selected_count_label_ = nullptr;
    QPushButton* scan_button_ = nullptr;
    QPushButton* action_button_ = nullptr;
};

}  // namespace quorlin::ui
