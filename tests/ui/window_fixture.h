#pragma once
// A main window on a simulated machine with its own settings, statistics and
// backups, and the helpers the GUI tests share.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLayout>
#include <QProgressBar>
#include <QPushButton>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "config/settings.h"
#include "core/backup.h"
#include "platform/sandbox/sandbox_machine.h"
#include "support/modal.h"
#include "support/qt_app.h"
#include "support/test_env.h"
#include "ui/main_window.h"
#include "ui/stat_card.h"
#include "utils/i18n.h"
#include "utils/telemetry.h"

namespace quorlin::test {

// The real statistics, with every event also kept in memory; can be told to fail.
class RecordingTelemetry : public Telemetry {
public:
    using Telemetry::Telemetry;
    struct Event {
        std::string name;
        std::optional<nlohmann::ordered_json> data;
    };
    bool track_event(const std::string& event, const std::optional<nlohmann::ordered_json>& data) override {
        if (fail_with) throw std::runtime_error(*fail_with);
        events.push_back({event, data});
        return Telemetry::track_event(event, data);
    }
    std::vector<Event> events;
    std::optional<std::string> fail_with;
};

// The window with its two seams open: the scan worker it starts and the action
// bound to a tab can be replaced.
class TestWindow : public ui::MainWindow {
public:
    using MainWindow::MainWindow;
    std::function<std::unique_ptr<ui::ScanWorker>()> scan_factory;
    std::map<std::string, ui::ActionFunction> actions;
    int abandoned = 0;  // scans given up after a close (the real window ends the process)

protected:
    void abandon_scan() override { ++abandoned; }
    std::unique_ptr<ui::ScanWorker> make_scan_worker() override {
        return scan_factory ? scan_factory() : MainWindow::make_scan_worker();
    }
    ui::ActionFunction action_for(ui::Tab tab) override {
        const auto it = actions.find(ui::name_of(tab));
        return it != actions.end() ? it->second : MainWindow::action_for(tab);
    }
};

inline constexpr const char* kTabNames[] = {"programs", "drivers", "cleanup", "startup"};

// A widget of the window by its object name; the test fails when it is missing.
template <typename Widget>
Widget* find_widget(const QObject& root, const QString& name) {
    auto* found = root.findChild<Widget*>(name);
    if (found == nullptr) ADD_FAILURE() << "no " << Widget::staticMetaObject.className() << " named " << name.toStdString();
    return found;
}

inline QLabel* title_label(const ui::MainWindow& w) { return find_widget<QLabel>(w, "title_label"); }
inline QPushButton* lang_button(const ui::MainWindow& w) { return find_widget<QPushButton>(w, "lang_button"); }
inline QPushButton* settings_button(const ui::MainWindow& w) { return find_widget<QPushButton>(w, "settings_button"); }
inline ui::StatCard* stat_card(const ui::MainWindow& w, const char* tab) {
    return find_widget<ui::StatCard>(w, QString("stat_") + tab);
}
inline QPushButton* tab_button(const ui::MainWindow& w, const char* tab) {
    return find_widget<QPushButton>(w, QString("tab_") + tab);
}
inline QLayout* items_layout(const ui::MainWindow& w) { return find_widget<QWidget>(w, "items_widget")->layout(); }
inline QLabel* empty_label(const ui::MainWindow& w) { return find_widget<QLabel>(w, "empty_label"); }
inline QLabel* status_label(const ui::MainWindow& w) { return find_widget<QLabel>(w, "status_label"); }
inline QProgressBar* progress_bar(const ui::MainWindow& w) { return find_widget<QProgressBar>(w, "progress_bar"); }
inline QCheckBox* select_all_checkbox(const ui::MainWindow& w) {
    return find_widget<QCheckBox>(w, "select_all_checkbox");
}
inline QLabel* selected_count_label(const ui::MainWindow& w) {
    return find_widget<QLabel>(w, "selected_count_label");
}
inline QPushButton* scan_button(const ui::MainWindow& w) { return find_widget<QPushButton>(w, "scan_button"); }
inline QPushButton* action_button(const ui::MainWindow& w) { return find_widget<QPushButton>(w, "actionButton"); }

// Loads a locale for one test and leaves none loaded afterwards.
struct LocaleGuard {
    ~LocaleGuard() {
        set_application_root({});
        load_locale("no-such-language");
    }
};

// Delivers what the workers and timers posted.
inline void settle() {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

// Cards of the list in screen order (entries that hold a checkbox).
inline std::vector<QFrame*> cards(const ui::MainWindow& window) {
    std::vector<QFrame*> out;
    for (int i = 0; i < items_layout(window)->count(); ++i) {
        auto* frame = qobject_cast<QFrame*>(items_layout(window)->itemAt(i)->widget());
        if (frame && frame->findChild<QCheckBox*>()) out.push_back(frame);
    }
    return out;
}

inline QCheckBox* checkbox_of(QFrame* card) { return card->findChild<QCheckBox*>(); }

inline QString label_text(QFrame* card, const char* object_name) {
    auto* label = card->findChild<QLabel*>(object_name);
    return label ? label->text() : QString("<no %1>").arg(object_name);
}

inline std::vector<QString> card_names(const ui::MainWindow& window) {
    std::vector<QString> out;
    for (QFrame* card : cards(window)) out.push_back(label_text(card, "item_name"));
    return out;
}

// The text of the list's only entry when it is the empty-list message.
inline QString empty_message(const ui::MainWindow& window) {
    if (items_layout(window)->count() != 1) return {};
    auto* label = qobject_cast<QLabel*>(items_layout(window)->itemAt(0)->widget());
    return label ? label->text() : QString();
}

inline ScanItem cleanup_item(const std::string& name, const std::string& path = "C:\\Temp") {
    CleanupItem item;
    item.name = name;
    item.description = name + " files";
    item.path = path;
    item.item_type = "folder";
    item.size_mb = 1.5;
    item.file_count = 3;
    return item;
}

inline ScanItem program_item(const std::string& name, const std::string& current = "1.0",
                             const std::string& next = "2.0") {
    return ProgramUpdate{name, "Vendor." + name, current, next};
}

inline ScanItem startup_item(const std::string& name) {
    StartupItem item;
    item.name = name;
    item.description = "C:\\Apps\\" + name + ".exe";
    item.path = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";
    item.location = "registry";
    item.value_name = name;
    return item;
}

class UiTest : public ::testing::Test {
protected:
    void SetUp() override {
        machine = platform::SandboxMachine::create(home.path() / "machine");
        store = std::make_unique<Settings>(machine->home());
        store->set("first_run", false);
        store->set("backup_before_clean", false);
        stats = std::make_unique<RecordingTelemetry>(false, machine->home());
        backups = std::make_unique<BackupManager>(*machine);
    }

    void TearDown() override {
        EXPECT_EQ(modals.pending(), 0u) << "a modal that was to be answered never appeared";
        for (const auto& m : modals.unexpected())
            ADD_FAILURE() << "unexpected modal " << m.class_name.toStdString() << " \"" << m.title.toStdString()
                          << "\": " << m.text.toStdString();
    }

    ui::WindowServices services() {
        return ui::WindowServices{*machine, store.get(), backups.get(), stats.get()};
    }

    std::unique_ptr<TestWindow> make_window() { return std::make_unique<TestWindow>(services()); }
    std::unique_ptr<TestWindow> make_window(const ui::WindowServices& s) { return std::make_unique<TestWindow>(s); }

    // Fills the four lists as a completed scan would.
    static void load(ui::MainWindow& window, std::vector<ScanItem> programs, std::vector<ScanItem> drivers,
                     std::vector<ScanItem> cleanup, std::vector<ScanItem> startup) {
        ScanResults results;
        results.programs = std::move(programs);
        results.drivers = std::move(drivers);
        results.cleanup = std::move(cleanup);
        results.startup = std::move(startup);
        window.on_scan_complete(results);
    }

    static void finish_scan(ui::MainWindow& window) {
        ASSERT_TRUE(window.scan_worker);
        window.scan_worker->wait();
        settle();
    }

    static void finish_action(ui::MainWindow& window) {
        ASSERT_TRUE(window.action_worker);
        window.action_worker->wait();
        settle();
    }

    static void tick_all(ui::MainWindow& window) {
        for (QFrame* card : cards(window)) checkbox_of(card)->setChecked(true);
    }

    ScopedHome home;
    std::unique_ptr<platform::SandboxMachine> machine;
    std::unique_ptr<Settings> store;
    std::unique_ptr<RecordingTelemetry> stats;
    std::unique_ptr<BackupManager> backups;
    ModalAnswerer modals;
    LogCapture log;
};

// True when `wanted` occur in `messages` in this order (others may come between).
inline bool in_order(const std::vector<std::string>& messages, const std::vector<std::string>& wanted) {
    std::size_t next = 0;
    for (const auto& m : messages)
        if (next < wanted.size() && m == wanted[next]) ++next;
    return next == wanted.size();
}

}  // namespace quorlin::test
