// The action button: checks, questions, the action worker and the summary.

#include <QRegularExpression>
#include <atomic>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

#include "support/test_env.h"
#include "ui/workers.h"
#include "window_fixture.h"

namespace quorlin::test {
namespace {

namespace fs = std::filesystem;

// Succeeds for items whose name starts with "ok"; remembers what it was given.
struct ScriptedAction {
    // The callable runs on the action worker while the test lives on the window's thread, so
    // `seen` is written under this lock. The tests read it without the lock only after
    // finish_action, when no call is running.
    std::mutex mutex;
    std::vector<std::string> seen;

    // The callable holds a pointer to this object, not a copy, so the ScriptedAction has to stay
    // alive until the batch has ended.
    ui::ActionFunction function() {
        return [this](const ScanItem& item, const ui::ItemProgressReport&) {
            const std::string name = item_name(item);
            std::lock_guard lock(mutex);
            seen.push_back(name);
            // rfind with position 0 can match only at the very start, which makes this a prefix
            // test: "ok temp" succeeds, while "locked cache" fails without throwing.
            return name.rfind("ok", 0) == 0;
        };
    }
};

// Records (bar value, status text) each time the bar moves.
std::vector<std::pair<int, QString>>* watch_bar(ui::MainWindow& window, std::vector<std::pair<int, QString>>& out) {
    // valueChanged fires only when the value differs, so setting 0 on a bar already at 0 leaves no
    // entry. The status text is read at that same moment, so a pair comes out as expected only if
    // the window sets its text before it moves the bar. Both captures are references and must be
    // alive whenever the bar moves.
    QObject::connect(progress_bar(window), &QProgressBar::valueChanged, progress_bar(window),
                     [&out, &window](int v) { out.push_back({v, status_label(window)->text()}); });
    return &out;
}

// Three ticked items, of which the second fails, are followed through bar, summary, list,
// counters, log and statistics.
TEST_F(UiTest, ABatchRunsItemByItemAndDropsWhatSucceeded) {
    auto window = make_window();
    ScriptedAction action;
    window->actions["cleanup"] = action.function();
    load(*window, {}, {}, {cleanup_item("ok temp"), cleanup_item("locked cache"), cleanup_item("ok logs")}, {});
    window->switch_tab("cleanup");
    select_all_checkbox(*window)->click();
    std::vector<std::pair<int, QString>> bar;
    watch_bar(*window, bar);
    // The answer is queued before the click because the summary box opens while finish_action
    // runs, when the test has no chance to press anything.
    modals.expect(ModalAnswer::press(QMessageBox::Ok));

    action_button(*window)->click();
    // Checked between the click and finish_action, so this is the state during the run: neither a
    // scan nor a second action can be started from the buttons.
    EXPECT_FALSE(scan_button(*window)->isEnabled());
    EXPECT_FALSE(action_button(*window)->isEnabled());
    finish_action(*window);

    // The bar says what is done: nothing when the first item starts (it
    // rests at 0), the last item's share only once it has ended.
    const std::vector<std::pair<int, QString>> expected = {{33, "Processing locked cache..."},
                                                           {66, "Processing ok logs..."},
                                                           {100, "✅ Complete: 2/3 successful"},
                                                           {0, "✅ Complete: 2/3 successful"}};
    // Shares are whole numbers rounded down: one of three items done is 100 / 3 = 33, two are 200
    // / 3 = 66. The failed item counts towards the bar like the others, and the closing 0 is the
    // reset after the summary text is set.
    EXPECT_EQ(bar, expected);
    EXPECT_EQ(action.seen, (std::vector<std::string>{"ok temp", "locked cache", "ok logs"}));

    ASSERT_EQ(modals.seen().size(), 1u);
    EXPECT_EQ(modals.seen()[0].title, "Action Complete");
    // A batch with a failure is not announced as a success.
    EXPECT_EQ(modals.seen()[0].text, "Operation completed with errors.\n\n2 out of 3 items processed.");
    EXPECT_EQ(modals.seen()[0].icon, QMessageBox::Warning);

    EXPECT_EQ(status_label(*window)->text(), "✅ Complete: 2/3 successful");
    EXPECT_EQ(card_names(*window), std::vector<QString>{"locked cache"});
    // The failed item stays in the list but loses its tick, which is why the action button below
    // is disabled again: a retry needs a new selection.
    EXPECT_FALSE(cards(*window)[0].ticked());
    EXPECT_EQ(stat_card(*window, "cleanup")->value_label->text(), "1");
    EXPECT_TRUE(scan_button(*window)->isEnabled());
    EXPECT_FALSE(action_button(*window)->isEnabled());
    EXPECT_FALSE(select_all_checkbox(*window)->isChecked());
    EXPECT_TRUE(log.contains(LogLevel::Info, "Action completed: 2/3 successful"));

    ASSERT_EQ(stats->events.size(), 2u);  // the launch, then the batch
    EXPECT_EQ(stats->events[1].name, "cleanup_completed");
    EXPECT_EQ(stats->events[1].data, (nlohmann::ordered_json{{"success", 2}, {"total", 3}}));
}

// A long clean on a slow drive: the bar climbs within the one item, and the
// status line counts its files against the scan's count of them.
TEST_F(UiTest, ALongCleanShowsItsProgressClimbing) {
    const fs::path temp = machine->home() / "AppData/Local/Temp";
    // 20 folders of 50 files make the 1,000 files that the pattern further down expects in the
    // status line; changing either count means changing the pattern too.
    for (int f = 0; f < 20; ++f)
        for (int i = 0; i < 50; ++i)
            write_file(temp / ("d" + std::to_string(f)) / (std::to_string(i) + ".tmp"), std::string(200, 'x'));
    // The delay stretches the removal so that progress reports arrive while the item is still
    // running. Without it the bar might go straight to 100 and the size check below would fail.
    machine->set_removal_delay(std::chrono::milliseconds(2));  // a second or more
    auto window = make_window();
    scan_button(*window)->click();
    finish_scan(*window);
    window->switch_tab("cleanup");
    bool ticked = false;
    // The card is looked up by part of its name, and `ticked` makes the test stop here if the scan
    // found no such card, instead of running an empty action.
    for (const Card& card : cards(*window))
        if (label_text(card, "item_name").contains("User Temp")) {
            card.click();
            ticked = true;
        }
    ASSERT_TRUE(ticked);
    std::vector<std::pair<int, QString>> bar;
    watch_bar(*window, bar);
    modals.expect(ModalAnswer::press(QMessageBox::Ok));

    action_button(*window)->click();
    finish_action(*window);

    // is_empty throws for a path that does not exist, so this also requires the Temp folder itself
    // to survive the clean.
    EXPECT_TRUE(fs::is_empty(temp));
    ASSERT_GE(bar.size(), 4u);  // at least two steps within the item, then full and reset
    EXPECT_EQ(bar[bar.size() - 2].first, 100);
    // Capture 1 is the percentage and capture 2 the files done, with thousands commas, as in "37 %
    // (370 of 1,000 files, ...". The two sizes after it are matched only by shape, as number and
    // unit.
    const QRegularExpression told(R"(^Processing .*User Temp\.\.\. (\d+) % \(([\d,]+) of 1,000 files, \S+ \S+ of \S+ \S+\)$)");
    int last_percent = 0;
    std::uint64_t last_files = 0;
    // The last two entries, 100 and the reset to 0, carry the completion text and are left out.
    // With the minimum of four entries, indexes 0 and 1 are examined.
    for (std::size_t i = 0; i + 2 < bar.size(); ++i) {
        const auto& [value, status] = bar[i];
        const auto match = told.match(status);
        ASSERT_TRUE(match.hasMatch()) << status.toStdString();
        // Strictly greater, starting from 0: a step back or a restart of the bar within the item
        // fails here. 100 is kept for the finished item.
        EXPECT_GT(value, last_percent);
        EXPECT_LT(value, 100);
        EXPECT_EQ(match.captured(1).toInt(), value);  // one item: its share is the bar
        // The commas have to go before the conversion, since toULongLong gives 0 for text it
        // cannot parse; "1,000" becomes 1000.
        const std::uint64_t files = match.captured(2).remove(',').toULongLong();
        // The file count may repeat between two steps of the bar, but it may not fall or pass the
        // scan's total.
        EXPECT_GE(files, last_files);
        EXPECT_LE(files, 1000u);
        last_percent = value;
        last_files = files;
    }
}

// The counterpart of a batch with failures: the same flow with one item that succeeds, giving the
// information icon and the success wording. No tab is switched to, as the window starts on
// programs.
TEST_F(UiTest, AWhollySuccessfulBatchSaysSo) {
    auto window = make_window();
    ScriptedAction action;
    window->actions["programs"] = action.function();
    load(*window, {program_item("ok editor")}, {}, {}, {});
    std::vector<std::pair<int, QString>> bar;
    watch_bar(*window, bar);
    tick_all(*window);
    modals.expect(ModalAnswer::press(QMessageBox::Ok));

    window->start_action();
    finish_action(*window);

    // The one item starts with the bar at 0; it is full once the item is done.
    EXPECT_EQ(bar, (std::vector<std::pair<int, QString>>{{100, "✅ Complete: 1/1 successful"},
                                                         {0, "✅ Complete: 1/1 successful"}}));
    ASSERT_EQ(modals.seen().size(), 1u);
    EXPECT_EQ(modals.seen()[0].text, "Operation completed successfully!\n\n1 out of 1 items processed.");
    EXPECT_EQ(modals.seen()[0].icon, QMessageBox::Information);
    EXPECT_EQ(empty_message(*window), "✅\nEvery program is up to date");  // the batch took them all
    EXPECT_EQ(stat_card(*window, "programs")->value_label->text(), "0");
}

struct EventCase {
    const char* tab;
    // Empty means that a successful batch on this tab records no event at all, as for startup.
    std::optional<std::string> event;
};

TEST_F(UiTest, EachTabRecordsItsOwnStatisticsEvent) {
    // With consent already stored, the drivers round opens no question; otherwise the single
    // queued Ok would meet the consent box instead of the summary.
    store->set("enable_driver_updates", true);
    const EventCase cases[] = {
        {"programs", "update_completed"},
        {"drivers", "driver_update_completed"},
        {"cleanup", "cleanup_completed"},
        {"startup", std::nullopt},
    };
    // The window is new in each round, but settings, statistics and the machine's home folder are
    // shared, so the totals read after the loop add up over all rounds.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tab);
        auto window = make_window();
        ScriptedAction action;
        window->actions[c.tab] = action.function();
        load(*window, {program_item("ok a")}, {ui::to_driver_item(DriverUpdate{"ok b", "", "u", 1, 0.0, false})},
             {cleanup_item("ok c")}, {startup_item("ok d")});
        window->switch_tab(c.tab);
        tick_all(*window);
        // Drops what making the window recorded, so that the size checks below count only the
        // batch.
        stats->events.clear();
        modals.expect(ModalAnswer::press(QMessageBox::Ok));

        window->start_action();
        finish_action(*window);

        if (c.event) {
            ASSERT_EQ(stats->events.size(), 1u);
            EXPECT_EQ(stats->events[0].name, *c.event);
            EXPECT_EQ(stats->events[0].data, (nlohmann::ordered_json{{"success", 1}, {"total", 1}}));
        } else {
            EXPECT_TRUE(stats->events.empty());
        }
        EXPECT_TRUE(window->model().items(*ui::tab_named(c.tab)).empty());
    }
    // The counts reach the statistics file.
    const auto saved = nlohmann::json::parse(read_file(machine->home() / ".quorlin_optimizer" / "stats.json"));
    EXPECT_EQ(saved.at("total_updates"), 1);
    EXPECT_EQ(saved.at("total_driver_updates"), 1);
    EXPECT_EQ(saved.at("total_cleanups"), 1);
}

TEST_F(UiTest, StatisticsFailingAtTheEndStillShowTheSummary) {
    auto window = make_window();
    ScriptedAction action;
    window->actions["programs"] = action.function();
    load(*window, {program_item("ok editor")}, {}, {}, {});
    tick_all(*window);
    // Set only after the window is made and loaded, so the failure strikes at the event for the
    // finished batch and not at the launch event.
    stats->fail_with = "stats file locked";
    modals.expect(ModalAnswer::press(QMessageBox::Ok));

    window->start_action();
    finish_action(*window);

    ASSERT_EQ(modals.seen().size(), 1u);
    EXPECT_EQ(modals.seen()[0].title, "Action Complete");
    EXPECT_EQ(modals.seen()[0].text, "Operation completed successfully!\n\n1 out of 1 items processed.");
    EXPECT_EQ(status_label(*window)->text(), "✅ Complete: 1/1 successful");
    EXPECT_EQ(stat_card(*window, "programs")->value_label->text(), "0");
    EXPECT_TRUE(scan_button(*window)->isEnabled());
    EXPECT_EQ(progress_bar(*window)->value(), 0);
    // The failure leaves a trace at Debug level only: it is neither shown to the user nor logged
    // as an error, and the bar, list and buttons are reset as usual.
    EXPECT_TRUE(log.contains(LogLevel::Debug, "Telemetry error: stats file locked"));
    EXPECT_TRUE(log.messages(LogLevel::Error).empty());
}

TEST_F(UiTest, NothingTickedAsksForASelection) {
    auto window = make_window();
    load(*window, {program_item("ok a")}, {}, {}, {});
    // Called directly because the button is disabled while nothing is ticked. The check inside
    // start_action has to hold by itself, ending with a status text, no worker and no box.
    window->start_action();
    EXPECT_EQ(status_label(*window)->text(), "⚠️ Please select at least one item!");
    EXPECT_FALSE(window->action_worker());
    EXPECT_TRUE(modals.seen().empty());
}

struct MissingCase {
    bool with_cleaner;
    bool with_updater;
    const char* tab;
    bool available;
};

TEST_F(UiTest, ATabWithoutItsComponentTellsTheUser) {
    // The table pins which component serves which tab: the cleaner brings startup but not
    // programs, and the updater brings drivers but not cleanup.
    const MissingCase cases[] = {
        {false, false, "programs", false}, {false, false, "drivers", false}, {false, false, "cleanup", false},
        {false, false, "startup", false},  {true, false, "programs", false},  {true, false, "startup", true},
        {false, true, "drivers", true},    {false, true, "cleanup", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.tab) + (c.with_cleaner ? " +cleaner" : "") + (c.with_updater ? " +updater" : ""));
        auto s = services();
        s.with_scanner = false;
        s.with_cleaner = c.with_cleaner;
        s.with_updater = c.with_updater;
        auto window = make_window(s);
        window->switch_tab(c.tab);
        EXPECT_TRUE(modals.unexpected().empty());
        // Boxes and log lines pile up over the rounds. Clearing them here, after confirming that
        // making the window and switching tabs opened no unexpected box, lets the checks below
        // speak for this row alone.
        modals.clear();
        log.clear();
        if (!c.available) modals.expect(ModalAnswer::press(QMessageBox::Ok));

        window->start_action();

        const std::string upper = QString(c.tab).toUpper().toStdString();
        // Nothing is loaded or ticked in any row, so the selection message shows that the
        // component check passed. In the other rows the missing component is reported first,
        // before the selection is looked at.
        if (c.available) {
            EXPECT_TRUE(modals.seen().empty());
            EXPECT_EQ(status_label(*window)->text(), "⚠️ Please select at least one item!");
        } else {
            ASSERT_EQ(modals.seen().size(), 1u);
            EXPECT_EQ(modals.seen()[0].title, "Feature Not Available");
            EXPECT_EQ(modals.seen()[0].text.toStdString(),
                      upper + " feature is not available. Please check dependencies.");
            EXPECT_EQ(status_label(*window)->text().toStdString(), "⚠️ " + upper + " feature not available");
            EXPECT_TRUE(log.contains(LogLevel::Error, std::string(c.tab) + " component is not available"));
        }
        EXPECT_FALSE(window->action_worker());
        EXPECT_TRUE(scan_button(*window)->isEnabled());
    }
}

TEST_F(UiTest, DriverUpdatesNeedConsentOnce) {
    auto window = make_window();
    ScriptedAction action;
    window->actions["drivers"] = action.function();
    const auto driver = ui::to_driver_item(DriverUpdate{"ok Realtek Audio", "Sound", "u1", 4, 3.5, false});
    load(*window, {}, {driver, ui::to_driver_item(DriverUpdate{"ok Intel Wi-Fi", "Net", "u2", 1, 1.0, false})}, {},
         {});
    window->switch_tab("drivers");
    const auto settings_file = store->config_file;

    // No: nothing happens but the status line.
    cards(*window)[0].click();
    modals.expect(ModalAnswer::press(QMessageBox::No));
    window->start_action();
    ASSERT_EQ(modals.seen().size(), 1u);
    EXPECT_EQ(modals.seen()[0].title, "Driver Updates");
    EXPECT_EQ(modals.seen()[0].text,
              "Driver updates can make direct system changes and may cause stability issues on some systems. "
              "Do you want to enable driver updates?");
    EXPECT_EQ(status_label(*window)->text(), "❌ Action canceled - driver updates disabled");
    EXPECT_FALSE(window->action_worker());
    EXPECT_EQ(store->get("enable_driver_updates"), false);
    EXPECT_TRUE(action_button(*window)->isEnabled());

    // Closing the box is a no as well.
    modals.expect(ModalAnswer::close());
    window->start_action();
    EXPECT_FALSE(window->action_worker());

    // Yes: the setting is saved and the action starts at once.
    std::vector<std::pair<int, QString>> bar;
    watch_bar(*window, bar);
    // Answers are used in order: Yes goes to the consent box inside start_action, Ok to the
    // summary inside finish_action.
    modals.expect({ModalAnswer::press(QMessageBox::Yes), ModalAnswer::press(QMessageBox::Ok)});
    window->start_action();
    ASSERT_TRUE(window->action_worker());
    // Read while the batch has not yet been finished by the test, so the consent must reach the
    // file before the action runs and not at its end.
    EXPECT_EQ(nlohmann::json::parse(read_file(settings_file)).at("enable_driver_updates"), true);
    finish_action(*window);
    ASSERT_FALSE(bar.empty());
    EXPECT_EQ(bar.front(), (std::pair<int, QString>{100, "✅ Complete: 1/1 successful"}));
    EXPECT_EQ(action.seen, std::vector<std::string>{"ok Realtek Audio"});
    EXPECT_EQ(card_names(*window), std::vector<QString>{"ok Intel Wi-Fi"});

    // Later driver actions ask no more.
    const auto asked = modals.seen().size();
    // One answer is enough now. A second consent question would use it up and also break the count
    // of boxes below.
    modals.expect(ModalAnswer::press(QMessageBox::Ok));
    tick_all(*window);
    window->start_action();
    finish_action(*window);
    EXPECT_EQ(modals.seen().size(), asked + 1);  // the summary only
    EXPECT_EQ(modals.seen().back().title, "Action Complete");
    EXPECT_TRUE(window->model().items(ui::Tab::Drivers).empty());
}

// Fails outright, as a backup whose folder has gone does.
class ThrowingBackup : public ui::BackupService {
public:
    // Throwing is the second way to fail; the first is to return an empty optional, as in the
    // "made nothing" row.
    std::optional<std::string> create_backup(const std::string&) override {
        throw std::runtime_error("backup folder gone");
    }
};

// A backup that made nothing and one that failed outright are both a failed
// backup: the user is asked before anything is cleaned.
TEST_F(UiTest, AFailedBackupAsksBeforeCleaning) {
    struct Row {
        const char* title;
        bool throws;
    };
    for (const Row row : {Row{"made nothing", false}, Row{"failed outright", true}}) {
        SCOPED_TRACE(row.title);
        store->set("backup_before_clean", true);
        auto s = services();
        s.backup_manager = nullptr;  // the stand-in never makes a backup
        auto window = make_window(s);
        if (row.throws) window->use_backups(std::make_unique<ThrowingBackup>());
        ScriptedAction action;
        window->actions["cleanup"] = action.function();
        load(*window, {}, {}, {cleanup_item("ok temp")}, {});
        window->switch_tab("cleanup");
        tick_all(*window);
        // The list of seen boxes grows over both rows, so the count is compared with its value at
        // the start of the row.
        const auto asked_before = modals.seen().size();

        modals.expect(ModalAnswer::press(QMessageBox::No));
        window->start_action();
        ASSERT_EQ(modals.seen().size(), asked_before + 1);
        EXPECT_EQ(modals.seen().back().title, "Backup Failed");
        EXPECT_EQ(modals.seen().back().text, "Backup failed. Continue anyway?");
        EXPECT_EQ(status_label(*window)->text(), "❌ Action canceled");
        EXPECT_FALSE(window->action_worker());
        EXPECT_TRUE(action.seen.empty());
        // The error line belongs to the throwing row only. When the backup merely made nothing,
        // the question to the user is the same but this text must not be logged.
        EXPECT_EQ(log.contains(LogLevel::Error, "Backup error: backup folder gone"), row.throws);

        // The refused attempt left the item ticked, so the second start tries the backup again,
        // fails again and asks again. Yes carries on without a backup, and Ok closes the summary.
        modals.expect({ModalAnswer::press(QMessageBox::Yes), ModalAnswer::press(QMessageBox::Ok)});
        window->start_action();
        finish_action(*window);
        EXPECT_EQ(action.seen, std::vector<std::string>{"ok temp"});
        EXPECT_TRUE(window->model().items(ui::Tab::Cleanup).empty());
        log.clear();
    }
}

TEST_F(UiTest, ABackupSetIsMadeBeforeACleanupWhenAsked) {
    const auto backup_dir = machine->home() / ".quorlin_optimizer" / "backups";
    // Off comes first on purpose of the check: both rounds share one backup folder, and a set made
    // by the "on" round would still be there to fail the empty check.
    for (const bool backup_first : {false, true}) {
        SCOPED_TRACE(backup_first ? "backup on" : "backup off");
        store->set("backup_before_clean", backup_first);
        auto window = make_window();
        ScriptedAction action;
        window->actions["cleanup"] = action.function();
        load(*window, {}, {}, {cleanup_item("ok temp")}, {});
        window->switch_tab("cleanup");
        tick_all(*window);
        modals.expect(ModalAnswer::press(QMessageBox::Ok));

        window->start_action();
        // Taken between start and finish, because the completion text replaces it later. It also
        // shows that the backup is made within start_action, before the batch gets going.
        const QString status = status_label(*window)->text();
        finish_action(*window);

        std::vector<std::string> sets;
        // directory_iterator throws on a missing folder, and with backups off there may be none.
        if (std::filesystem::exists(backup_dir))
            for (const auto& entry : std::filesystem::directory_iterator(backup_dir))
                sets.push_back(entry.path().filename().string());
        if (backup_first) {
            ASSERT_EQ(sets.size(), 1u);
            EXPECT_EQ(status.toStdString(), "✅ Backup created: " + sets[0]);
        } else {
            EXPECT_TRUE(sets.empty());
            EXPECT_EQ(status, "✅ Scan complete!");  // no backup texts
        }
        EXPECT_EQ(action.seen, std::vector<std::string>{"ok temp"});
    }
}

TEST_F(UiTest, EqualItemsLeaveTogetherAndFailuresStay) {
    auto window = make_window();
    // Atomic because the worker increments it while the test owns it on the window's thread.
    std::atomic<int> calls{0};
    window->actions["startup"] = [&calls](const ScanItem& item, const ui::ItemProgressReport&) {
        ++calls;
        if (item_name(item) == "boom") throw std::runtime_error("registry gone");
        return item_name(item) == "ok twin";
    };
    load(*window, {}, {}, {}, {startup_item("ok twin"), startup_item("boom"), startup_item("ok twin")});
    window->switch_tab("startup");
    // One twin and "boom" are ticked, so two calls are made. The third card is never processed,
    // yet it leaves too, because it equals the item that succeeded: three cards become one, while
    // the summary counts 1 of 2.
    cards(*window)[0].click();
    cards(*window)[1].click();
    modals.expect(ModalAnswer::press(QMessageBox::Ok));

    window->start_action();
    finish_action(*window);

    EXPECT_EQ(calls, 2);
    EXPECT_EQ(card_names(*window), std::vector<QString>{"boom"});
    EXPECT_EQ(stat_card(*window, "startup")->value_label->text(), "1");
    EXPECT_TRUE(log.contains(LogLevel::Error, "Error processing item: registry gone"));
    EXPECT_EQ(modals.seen().back().text, "Operation completed with errors.\n\n1 out of 2 items processed.");
}

// An action that holds on its first item until the test lets it go.
struct HeldAction {
    // Has to be declared before `gate`, whose initialiser takes its future from it. A promise can
    // be fulfilled once, so each HeldAction serves a single hold and release.
    std::promise<void> release;
    std::shared_future<void> gate = release.get_future().share();
    std::atomic<int> calls{0};

    ui::ActionFunction function() {
        return [this](const ScanItem&, const ui::ItemProgressReport&) {
            // The increment comes before the wait, so a test can see from `calls` that the first
            // item is under way while it is still held. Later calls do not wait.
            if (calls++ == 0) gate.wait();
            return true;
        };
    }
};

TEST_F(UiTest, AnActionKeepsItsTabWhenTheUserMovesOn) {
    auto window = make_window();
    HeldAction held;
    window->actions["cleanup"] = held.function();
    load(*window, {}, {}, {cleanup_item("Temp"), cleanup_item("Cache")}, {startup_item("Chat")});
    window->switch_tab("cleanup");
    cards(*window)[0].click();
    window->start_action();

    // The user moves to another tab and ticks something there while "Temp" is held. Neither the
    // second action nor the scan may start; both are refused with a warning in the log.
    tab_button(*window, "startup")->click();
    cards(*window)[0].click();
    EXPECT_FALSE(action_button(*window)->isEnabled());  // a tick does not reopen it mid-run
    log.clear();
    window->start_action();
    EXPECT_TRUE(log.contains(LogLevel::Warning, "Action already in progress"));
    window->start_scan();
    EXPECT_TRUE(log.contains(LogLevel::Warning, "Action in progress - scan not started"));
    EXPECT_FALSE(window->scan_worker());

    modals.expect(ModalAnswer::press(QMessageBox::Ok));
    held.release.set_value();
    finish_action(*window);

    // At the end the window goes back to the tab the action began on. Only the ticked "Temp" is
    // gone, "Chat" stays although it was ticked during the run, and the event is recorded for
    // cleanup.
    EXPECT_EQ(window->model().current_tab_name(), "cleanup");
    EXPECT_EQ(card_names(*window), std::vector<QString>{"Cache"});
    EXPECT_EQ(window->model().items(ui::Tab::Startup).size(), 1u);
    EXPECT_EQ(stat_card(*window, "cleanup")->value_label->text(), "1");
    EXPECT_EQ(stats->events.back().name, "cleanup_completed");
}

TEST_F(UiTest, ClosingTheWindowDuringAnActionFinishesTheCurrentItemOnly) {
    auto window = make_window();
    HeldAction held;
    window->actions["cleanup"] = held.function();
    load(*window, {}, {}, {cleanup_item("Temp"), cleanup_item("Cache"), cleanup_item("Logs")}, {});
    window->switch_tab("cleanup");
    tick_all(*window);
    window->show();
    window->start_action();
    // Taken while the run is certain to be alive, since the first item is held; the pointer is
    // used below to watch the worker after the window has closed.
    ui::ActionWorker* worker = window->action_worker();
    while (held.calls == 0) std::this_thread::yield();  // the first item is under way

    // Let the first item go only once the window has asked the worker to stop.
    std::thread releaser([worker, &held] {
        while (!worker->isInterruptionRequested()) std::this_thread::yield();
        held.release.set_value();
    });
    window->close();
    EXPECT_TRUE(window->isHidden());
    // The helper thread uses both the worker and `held`, so it has to end before either can go
    // away.
    releaser.join();
    worker->wait();  // the close no longer waits; the worker ends after its current item
    settle();
    EXPECT_FALSE(window->closing());
    // Three items were ticked and one was run, so the stop request is honoured between items and
    // not in the middle of one.
    EXPECT_EQ(held.calls, 1);
    EXPECT_TRUE(modals.seen().empty());  // no summary on a closed window
    EXPECT_FALSE(worker->isRunning());
    // Destroys the window here, with the worker ended and while `held`, to which its action
    // points, still exists. At the end of the scope `held` would go first, being declared later.
    window.reset();
}

TEST_F(UiTest, AnActionErrorIsShownAndScanComesBack) {
    auto window = make_window();
    modals.expect(ModalAnswer::press(QMessageBox::Ok));
    // The handler is called directly, without a worker, and opens its box before it returns, so
    // the answer is queued beforehand and the checks can follow at once.
    window->on_action_error("worker lost");
    ASSERT_EQ(modals.seen().size(), 1u);
    EXPECT_EQ(modals.seen()[0].title, "Action Error");
    EXPECT_EQ(modals.seen()[0].text, "An error occurred:\nworker lost");
    EXPECT_EQ(status_label(*window)->text(), "❌ Action error: worker lost");
    EXPECT_TRUE(scan_button(*window)->isEnabled());
    EXPECT_EQ(progress_bar(*window)->value(), 0);
    EXPECT_TRUE(log.contains(LogLevel::Error, "Action error: worker lost"));
}

}  // namespace
}  // namespace quorlin::test
