#pragma once
// A main window on a simulated machine with its own settings, statistics and
// backups, and the helpers the GUI tests share.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QCoreApplication>
#include <QLabel>
#include <QListView>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "config/settings.h"
#include "core/backup.h"
#include "platform/sandbox/sandbox_machine.h"
#include "support/modal.h"
#include "support/qt_app.h"
#include "support/test_env.h"
#include "ui/item_delegate.h"
#include "ui/cleanup_preview_dialog.h"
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
    using MainWindow::action_worker;
    using MainWindow::backups_in_use;
    using MainWindow::cleaner;
    using MainWindow::scan_worker;
    using MainWindow::scanner;
    using MainWindow::settings_in_use;
    using MainWindow::telemetry_in_use;
    using MainWindow::use_backups;
    using MainWindow::update_check_worker;
    using MainWindow::cleanup_measure_worker;
    using MainWindow::updater;
    std::function<std::unique_ptr<ui::ScanWorker>()> scan_factory;
    std::function<std::unique_ptr<ui::ScanWorker>()> update_check_factory;
    std::map<std::string, ui::ActionFunction> actions;
    int abandoned = 0;  // scans given up after a close (the real window ends the process)

protected:
    void abandon_scan() override { ++abandoned; }
    std::unique_ptr<ui::ScanWorker> make_scan_worker() override {
        return scan_factory ? scan_factory() : MainWindow::make_scan_worker();
    }
    std::unique_ptr<ui::ScanWorker> make_update_check_worker() override {
        return update_check_factory ? update_check_factory() : MainWindow::make_update_check_worker();
    }
    ui::ActionFunction change_for(ui::Tab tab) override {
        const auto it = actions.find(ui::name_of(tab));
        return it != actions.end() ? it->second : MainWindow::change_for(tab);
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
inline QListView* item_list(const ui::MainWindow& w) { return find_widget<QListView>(w, "item_list"); }
// A list view's text at a row and column, as its model gives it.
inline QString cell(const QAbstractItemView& view, int row, int column) {
    return view.model()->index(row, column).data().toString();
}
inline int row_count(const QAbstractItemView& view) { return view.model()->rowCount(); }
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

// The shipped catalogues under an application root of the test's own (the
// window draws its icon into the root), which becomes the program's.
inline void use_shipped_locales(const std::filesystem::path& root) {
    std::filesystem::create_directories(root / "config" / "locales");
    for (const char* file : {"en.json", "tr.json"})
        std::filesystem::copy_file(std::filesystem::path(QUORLIN_SOURCE_DIR) / "src/config/locales" / file,
                                   root / "config" / "locales" / file,
                                   std::filesystem::copy_options::overwrite_existing);
    set_application_root(root);
}

// Delivers what the workers and timers posted.
inline void settle() {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

// One card of the list as a user meets it: drawn by the view, ticked by a click.
struct Card {
    QListView* view;
    int row;

    QModelIndex index() const { return view->model()->index(row, 0); }
    bool ticked() const { return index().data(Qt::CheckStateRole).value<Qt::CheckState>() == Qt::Checked; }
    // A left click on the card's check box.
    void click() const { QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, parts().check.center()); }
    // Where the card's parts are drawn, scrolled into view.
    ui::ItemDelegate::Parts parts() const {
        view->scrollTo(index());
        QStyleOptionViewItem option;
        option.initFrom(view);
        option.rect = view->visualRect(index());
        option.widget = view;
        return qobject_cast<ui::ItemDelegate*>(view->itemDelegate())->parts(option, index());
    }
    // Where the card's button of that name is drawn ("preview", "skip", "ignore"); empty without one.
    QRect button_rect(const QString& name) const { return parts().button(name); }
    QRect preview_rect() const { return button_rect(QStringLiteral("preview")); }
    void click_button(const QString& name) const {
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, button_rect(name).center());
    }
    void click_preview() const { click_button(QStringLiteral("preview")); }
    void set_ticked(bool on) const { view->model()->setData(index(), on ? Qt::Checked : Qt::Unchecked, Qt::CheckStateRole); }
    ScanItem item() const { return index().data(ui::WindowModel::ItemRole).value<ScanItem>(); }
    // A part of the card by the name it had as a widget: "item_name",
    // "item_description", "item_error", or the note ("item_turned_off", "item_not_upgradable").
    QString text(const QString& part) const {
        if (part == "item_name") return index().data().toString();
        if (part == "item_description") return index().data(ui::WindowModel::DescriptionRole).toString();
        if (part == "item_error") return index().data(ui::WindowModel::ErrorRole).toString();
        if (index().data(ui::WindowModel::NoteNameRole).toString() == part)
            return index().data(ui::WindowModel::NoteRole).toString();
        return QString("<no %1>").arg(part);
    }
};

inline int row_kind(const ui::MainWindow& window, int row) {
    return window.model().index(row, 0).data(ui::WindowModel::KindRole).toInt();
}

// Cards of the list in screen order (rows of scanned items).
inline std::vector<Card> cards(const ui::MainWindow& window) {
    std::vector<Card> out;
    QListView* view = item_list(window);
    for (int row = 0; row < window.model().rowCount(); ++row)
        if (row_kind(window, row) == static_cast<int>(ui::WindowModel::RowKind::Item)) out.push_back({view, row});
    return out;
}

inline QString label_text(const Card& card, const char* part) { return card.text(part); }

inline std::vector<QString> card_names(const ui::MainWindow& window) {
    std::vector<QString> out;
    for (const Card& card : cards(window)) out.push_back(card.text("item_name"));
    return out;
}

// The text of the list's only row when it is the empty-list message.
inline QString empty_message(const ui::MainWindow& window) {
    if (window.model().rowCount() != 1 || row_kind(window, 0) != static_cast<int>(ui::WindowModel::RowKind::Message))
        return {};
    return window.model().index(0, 0).data().toString();
}

// Polls until `done` holds; bounded, so that a broken stop fails a test
// instead of holding it.
template <typename Condition>
bool eventually(Condition done, bool with_events = true) {
    for (int i = 0; i < 3000; ++i) {
        if (with_events) settle();
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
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
        // Tests of these two turn them on; elsewhere a question before each
        // cleanup and a check at each show would come between a test and what it watches.
        store->set("confirm_recycle_bin", false);
        store->set("auto_check_updates", false);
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

    static ui::ScanWorker* scan_worker_of(ui::MainWindow& window) {
        return static_cast<TestWindow&>(window).scan_worker();
    }
    static ui::ActionWorker* action_worker_of(ui::MainWindow& window) {
        return static_cast<TestWindow&>(window).action_worker();
    }

    static void finish_scan(ui::MainWindow& window) {
        ASSERT_TRUE(scan_worker_of(window));
        scan_worker_of(window)->wait();
        settle();
    }

    static void finish_action(ui::MainWindow& window) {
        ASSERT_TRUE(action_worker_of(window));
        action_worker_of(window)->wait();
        settle();
    }

    static void tick_all(ui::MainWindow& window) {
        for (const Card& card : cards(window)) card.set_ticked(true);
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
