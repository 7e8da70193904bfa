#pragma once
// The main window's modal dialogs: the welcome wizard of the first run, the
// language dialog and the settings dialog. Every checkbox saves its setting the
// moment it changes; nothing is kept between openings.

#include <QDialog>
#include <QString>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "config/settings.h"
#include "core/cleanup_rules.h"
#include "core/package_rules.h"
#include "platform/machine.h"

class QCheckBox;
class QComboBox;
class QListWidget;
class QPushButton;
class QRadioButton;
class QButtonGroup;
class QScrollArea;
class QWidget;

namespace quorlin::ui {

class ScheduleSection;

// The settings store as the dialogs see it: the real store, or any pair of
// get/set functions (an in-memory fallback, a test double).
class SettingsAccess {
public:
    using Getter = std::function<json(const std::string& key, const json& default_value)>;
    using Setter = std::function<bool(const std::string& key, const json& value)>;

    SettingsAccess(Settings& store);  // NOLINT(google-explicit-constructor): a store is an access
    SettingsAccess(Getter getter, Setter setter);

    json get(const std::string& key, const json& default_value = nullptr) const;
    bool set(const std::string& key, const json& value) const;
    // Why the last set that returned false failed, when the store said.
    std::string last_failure() const { return *failure_; }

private:
    Getter getter_;
    Setter setter_;
    std::shared_ptr<std::string> failure_ = std::make_shared<std::string>();
};

// What the user keeps out of every clean, as the store holds it now.
CleanupRules stored_cleanup_rules(const SettingsAccess& settings);

// The programs the user leaves alone, as the store holds them now.
PackageRules stored_package_rules(const SettingsAccess& settings);
// Stores the rules' keys that differ from what is stored; false when one
// could not be saved (its failure in `settings.last_failure()`).
bool store_package_rules(const SettingsAccess& settings, const PackageRules& rules);

// Tells in a message box that a change could not be saved, and why; titled
// `title`, or the settings' own title when none is given.
void tell_not_saved(QWidget* parent, const std::string& failure, const QString& title = {});

// A checkbox that mirrors one boolean setting: it starts in the stored state
// and saves each change at once. A change that could not be saved is told
// in a message box, and the box goes back to what the store holds.
QCheckBox* make_setting_checkbox(const QString& text, const std::string& key, const SettingsAccess& settings,
                                 QWidget* parent);

class WelcomeWizard : public QDialog {
    Q_OBJECT
public:
    explicit WelcomeWizard(const SettingsAccess& settings, QWidget* parent = nullptr);

    QCheckBox* backup_checkbox = nullptr;   // backup_before_clean
    QCheckBox* updates_checkbox = nullptr;  // auto_check_updates
    QPushButton* start_button = nullptr;    // "Get Started"
};

class LanguageDialog : public QDialog {
    Q_OBJECT
public:
    // Reads the current language from `settings` and ticks its button.
    explicit LanguageDialog(const SettingsAccess& settings, QWidget* parent = nullptr);

    // "tr" when "Türkçe" is ticked, else "en".
    std::string selected_code() const;

    QRadioButton* english_radio = nullptr;
    QRadioButton* turkish_radio = nullptr;
    QButtonGroup* group = nullptr;
    QPushButton* ok_button = nullptr;
};

class SettingsDialog : public QDialog {
    Q_OBJECT
public:
    // `machine`: whose Task Scheduler the schedule is kept in.
    explicit SettingsDialog(const SettingsAccess& settings, QWidget* parent = nullptr,
                            platform::Machine& machine = platform::current_machine());

    QScrollArea* scroll_area = nullptr;
    QCheckBox* backup_checkbox = nullptr;   // backup_before_clean
    QCheckBox* confirm_checkbox = nullptr;  // confirm_recycle_bin
    QComboBox* keep_hours_combo = nullptr;  // keep_changed_hours, one of the offered ages
    QListWidget* exclusion_list = nullptr;  // cleanup_exclusions, one row each
    QPushButton* remove_exclusion_button = nullptr;  // removes the selected row's exclusion
    QListWidget* left_alone_list = nullptr;  // ignored_programs and skipped_versions, a row per program
    QPushButton* remove_left_alone_button = nullptr;  // offers the selected row's program again
    QCheckBox* updates_checkbox = nullptr;  // auto_check_updates
    QCheckBox* driver_checkbox = nullptr;   // enable_driver_updates
    ScheduleSection* schedule_section = nullptr;  // the scheduled task, read from and saved to the Task Scheduler
    QPushButton* close_button = nullptr;
};

// Shows the welcome wizard modally; returns when it is closed, however that
// happens. Failures are logged, never thrown. Setting first_run is the caller's.
void show_welcome_wizard(QWidget* parent, const SettingsAccess& settings);

// Shows the language dialog modally; on "OK" saves the choice, switches the
// interface language and calls `apply_translations` (when given).
void show_language_dialog(QWidget* parent, const SettingsAccess& settings,
                          const std::function<void()>& apply_translations = {});

// Shows the settings dialog modally.
void show_settings_dialog(QWidget* parent, const SettingsAccess& settings,
                          platform::Machine& machine = platform::current_machine());

}  // namespace quorlin::ui
