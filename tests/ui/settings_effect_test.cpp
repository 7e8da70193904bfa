// What the settings the user sees do in the window: "Confirm before cleanup"
// asks, "Check for updates" checks, and an on/off value reads the same in the
// settings dialog and in the action it guards.

#include <future>

#include "platform/sandbox/state_util.h"
#include "ui/workers.h"
#include "window_fixture.h"

namespace quorlin::test {
namespace {

namespace fs = std::filesystem;

// Remembers what it was given; succeeds.
struct RecordingAction {
    std::vector<std::string> seen;
    // The returned closure writes through this, so the recorder has to stay in place while a
    // worker may still call it. Each item handed over is noted by name and reported as done, and
    // nothing on disk is touched.
    ui::ActionFunction function() {
        return [this](const ScanItem& item, const ui::ItemProgressReport&) {
            seen.push_back(item_name(item));
            return true;
        };
    }
};

// Two files of 1500 and 2500 bytes lie under the temp folder, one of them in a subfolder, so a
// right total of 4000 shows that the measure goes down the tree. The recycle bin holds one item of
// 3000 bytes, which makes 7000 for both.
class ConfirmCleanup : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        write_file(temp() / "a.tmp", std::string(1500, 'a'));
        write_file(temp() / "cache/b.bin", std::string(2500, 'b'));
        platform::sandbox::add_recycle_bin_item(*machine, "old.docx", 3000);
    }
    fs::path temp() const { return machine->home() / "AppData/Local/Temp"; }
    ScanItem temp_item() const { return cleanup_item("User Temp", machine->native_path(temp())); }
    // ScanItem holds one of several item types, so the cleanup item is taken out, given its type
    // and wrapped again on return.
    ScanItem bin_item() const {
        CleanupItem bin = std::get<CleanupItem>(cleanup_item("Recycle Bin", ""));
        bin.item_type = "recyclebin";
        return bin;
    }

    // Ticks both items, presses the action button and lets the measure end.
    void press_clean(TestWindow& window) {
        // Returns with the measure started but its result not yet handled, so a test can look at
        // the window or close it before it calls finish_measure.
        load(window, {}, {}, {temp_item(), bin_item()}, {});
        window.switch_tab("cleanup");
        select_all_checkbox(window)->click();
        action_button(window)->click();
    }
    // Waiting ends the worker thread; settle() then gives the GUI thread its turn to handle the
    // result. Both are needed, in this order. A failed ASSERT leaves only this helper, not the
    // test that called it.
    static void finish_measure(TestWindow& window) {
        ASSERT_NE(window.cleanup_measure_worker(), nullptr);
        window.cleanup_measure_worker()->wait();
        settle();
    }
};

TEST_F(ConfirmCleanup, NoChangesNothingAndYesCleansWhatItNamed) {
    store->set("confirm_recycle_bin", true);
    for (const bool yes : {false, true}) {
        SCOPED_TRACE(yes ? "yes" : "no");
        auto window = make_window();
        RecordingAction action;
        window->actions["cleanup"] = action.function();
        // Yes leads to two boxes, the question and the message at the end of the action. No leads
        // to the question alone, so only one answer is queued.
        if (yes)
            modals.expect({ModalAnswer::press(QMessageBox::Yes), ModalAnswer::press(QMessageBox::Ok)});
        else
            modals.expect(ModalAnswer::press(QMessageBox::No));
        // The list of seen boxes grows over both rounds of the loop, so the question of this round
        // is found by its index, counted before the click.
        const auto before = modals.seen().size();

        press_clean(*window);
        // Measured off the GUI thread: nothing asked yet, nothing else startable.
        EXPECT_TRUE(window->busy());
        EXPECT_FALSE(scan_button(*window)->isEnabled());
        EXPECT_EQ(modals.seen().size(), before);
        finish_measure(*window);

        // Guards the index below: without a new box, seen()[before] would read past the end.
        ASSERT_GT(modals.seen().size(), before);
        const SeenModal& asked = modals.seen()[before];
        EXPECT_EQ(asked.title, "Confirm Cleanup");
        // The text is compared whole, so wording, order and line breaks all count. User Temp is
        // 1500 + 2500 = 4000 bytes in 2 files, the bin adds 3000, and the sum is 7000. The count
        // is put before a fixed "items", hence "1 items".
        const QString expected =
            "Clean these 2 items?\n\n• User Temp: 2 files, " + ui::size_text(4000) + "\n• Recycle Bin: 1 items, " +
            ui::size_text(3000) + "\n\nIn total " + ui::size_text(7000) + " will be removed.";
        EXPECT_EQ(asked.text, expected);
        if (yes) {
            finish_action(*window);
            EXPECT_EQ(action.seen, (std::vector<std::string>{"User Temp", "Recycle Bin"}));
        } else {
            EXPECT_TRUE(action.seen.empty());
            // No worker at all, rather than one that ended early: the refusal comes before an
            // action thread is made.
            EXPECT_EQ(window->action_worker(), nullptr);
            EXPECT_EQ(status_label(*window)->text(), "❌ Action canceled");
            EXPECT_FALSE(window->busy());
            EXPECT_TRUE(scan_button(*window)->isEnabled());
            EXPECT_TRUE(action_button(*window)->isEnabled()) << "the ticks are kept for another try";
        }
        // SetUp ran once for both rounds, so the second question can name the same sizes only if
        // the first round left the files alone.
        EXPECT_TRUE(fs::exists(temp() / "a.tmp")) << "the window's action was replaced: the files stay";
    }
}

TEST_F(ConfirmCleanup, OffTheActionRunsAtOnceAndOtherTabsAreNeverAsked) {
    struct Row {
        const char* tab;
        bool confirm;
    };
    // Each row takes away one of the two conditions for asking: the first is the cleanup tab with
    // the setting off, the second has the setting on but another tab.
    for (const Row row : {Row{"cleanup", false}, Row{"startup", true}}) {
        SCOPED_TRACE(row.tab);
        store->set("confirm_recycle_bin", row.confirm);
        auto window = make_window();
        RecordingAction action;
        window->actions[row.tab] = action.function();
        load(*window, {}, {}, {temp_item()}, {startup_item("Chat")});
        window->switch_tab(row.tab);
        select_all_checkbox(*window)->click();
        // The one answer is for the closing message. A question before it would use up this answer
        // and break the count of boxes below.
        modals.expect(ModalAnswer::press(QMessageBox::Ok));
        const auto before = modals.seen().size();
        action_button(*window)->click();
        // Checked straight after the click, before events are handled: the measure was skipped,
        // not merely finished quickly.
        EXPECT_EQ(window->cleanup_measure_worker(), nullptr);
        finish_action(*window);
        ASSERT_EQ(modals.seen().size(), before + 1);
        EXPECT_EQ(modals.seen().back().title, "Action Complete");
        EXPECT_EQ(action.seen.size(), 1u);
    }
}

TEST_F(ConfirmCleanup, ClosingWhileMeasuringAsksNothingAndCleansNothing) {
    store->set("confirm_recycle_bin", true);
    auto window = make_window();
    RecordingAction action;
    window->actions["cleanup"] = action.function();
    window->show();
    press_clean(*window);
    // No answer is queued in this test, since a window closed during the measure must not open a
    // box when the result arrives.
    window->close();
    finish_measure(*window);
    // Closing may end some time after the worker does, so the flag is polled instead of read once.
    EXPECT_TRUE(eventually([&] { return !window->closing(); }));
    EXPECT_TRUE(action.seen.empty());
    EXPECT_TRUE(modals.seen().empty());
}

// A software scan held until the test lets it go, as a slow winget would be.
struct HeldSoftwareScan {
    std::shared_ptr<std::promise<void>> release = std::make_shared<std::promise<void>>();
    // Built from release, so it must stay declared after it. A promise gives out its future only
    // once; the shared form can be copied into every worker and waited on repeatedly.
    std::shared_future<void> gate = release->get_future().share();
    std::vector<std::string> programs;
    std::optional<std::string> failure;

    std::function<std::unique_ptr<ui::ScanWorker>()> factory() {
        // programs and failure are read when the window asks for a worker, not when factory() is
        // called, so a test may fill them in until then. The struct must still exist at that
        // moment.
        return [this] {
            ui::ScanSteps steps;
            // The step takes copies, so the worker thread does not read this struct while the test
            // uses it.
            steps.programs = [gate = gate, names = programs, failure = failure] {
                gate.wait();
                std::vector<ProgramUpdate> found;
                for (const auto& name : names) found.push_back(std::get<ProgramUpdate>(program_item(name)));
                return Scan<ProgramUpdate>(std::move(found), failure);
            };
            return std::make_unique<ui::ScanWorker>(std::move(steps));
        };
    }
};

class UpdateCheck : public UiTest {
protected:
    // A held scan has to be released before this call, or wait() blocks the test on a worker that
    // is itself waiting at the gate.
    static void finish_check(TestWindow& window) {
        ASSERT_NE(window.update_check_worker(), nullptr);
        window.update_check_worker()->wait();
        settle();
    }
};

TEST_F(UpdateCheck, OnTheShownWindowFillsTheSoftwareTabAlone) {
    store->set("auto_check_updates", true);
    auto window = make_window();
    HeldSoftwareScan scan;
    scan.programs = {"Editor", "Browser"};
    window->update_check_factory = scan.factory();
    // The cleanup item is there to be found again at the end: a check that replaced all lists
    // would wipe it out.
    load(*window, {}, {}, {cleanup_item("Temp")}, {});
    EXPECT_EQ(window->update_check_worker(), nullptr) << "nothing is checked before the window is shown";

    window->show();
    settle();
    ASSERT_NE(window->update_check_worker(), nullptr);
    EXPECT_EQ(status_label(*window)->text(), "🔄 Checking for program updates...");
    EXPECT_FALSE(window->busy()) << "the check keeps nothing from the user";
    EXPECT_TRUE(scan_button(*window)->isEnabled());

    scan.release->set_value();
    finish_check(*window);
    EXPECT_EQ(card_names(*window), (std::vector<QString>{"Editor", "Browser"}));
    EXPECT_EQ(stat_card(*window, "programs")->value_label->text(), "2");
    EXPECT_EQ(status_label(*window)->text(), "✅ Program updates checked: 2 found");
    EXPECT_EQ(window->model().items(ui::Tab::Cleanup).size(), 1u) << "the other tabs stay as they were";

    // Shown again (restored from the taskbar): no second check.
    auto* first = window->update_check_worker();
    window->hide();
    window->show();
    settle();
    EXPECT_EQ(window->update_check_worker(), first);
}

TEST_F(UpdateCheck, AFailedCheckIsNamedAsAFailedScanWouldBe) {
    store->set("auto_check_updates", true);
    auto window = make_window();
    HeldSoftwareScan scan;
    scan.failure = "winget not found";
    // Opened in advance, as this test looks only at the outcome and not at the time while the
    // check runs.
    scan.release->set_value();
    window->update_check_factory = scan.factory();
    window->show();
    settle();
    finish_check(*window);
    EXPECT_EQ(status_label(*window)->text(), "⚠️ Scan finished with problems: Software (winget not found)");
    EXPECT_EQ(empty_message(*window), "⚠️\nSoftware updates could not be checked: winget not found");
}

TEST_F(UpdateCheck, AScanPressedMeanwhileRunsAtOnceAndItsListsWin) {
    store->set("auto_check_updates", true);
    auto window = make_window();
    HeldSoftwareScan slow;
    slow.programs = {"Stale"};
    window->update_check_factory = slow.factory();
    // The full scan has no gate, so it can finish while the check is still held. Its one program,
    // "Fresh", tells its list from the check's "Stale".
    window->scan_factory = [] {
        ui::ScanSteps steps;
        steps.programs = [] { return Scan<ProgramUpdate>({std::get<ProgramUpdate>(program_item("Fresh"))}); };
        steps.drivers = [] { return Scan<DriverUpdate>(); };
        steps.cleanup = [] { return Scan<CleanupItem>(); };
        steps.startup = [] { return Scan<StartupItem>(); };
        return std::make_unique<ui::ScanWorker>(std::move(steps));
    };
    window->show();
    settle();
    // The closed gate guarantees the overlap: the check cannot end before the scan below has
    // delivered its lists.
    ASSERT_TRUE(window->update_check_worker()->isRunning());

    scan_button(*window)->click();
    finish_scan(*window);
    EXPECT_EQ(card_names(*window), std::vector<QString>{"Fresh"});
    EXPECT_EQ(status_label(*window)->text(), "✅ Scan complete!");

    slow.release->set_value();
    finish_check(*window);
    EXPECT_EQ(card_names(*window), std::vector<QString>{"Fresh"}) << "the older check's list is dropped";
    // The status is read again because a late result that was accepted would also replace this
    // text with its own count.
    EXPECT_EQ(status_label(*window)->text(), "✅ Scan complete!");
}

TEST_F(UpdateCheck, OffNothingRunsAtStart) {
    store->set("auto_check_updates", false);
    auto window = make_window();
    HeldSoftwareScan scan;
    window->update_check_factory = scan.factory();
    window->show();
    settle();
    EXPECT_EQ(window->update_check_worker(), nullptr);
    EXPECT_EQ(status_label(*window)->text(), "Ready");
}

// A hand-edited value shows ticked exactly when the action backs up.
TEST_F(UiTest, AnOnOffSettingReadsTheSameInTheDialogAndInTheAction) {
    // Booleans, numbers, strings and null, as a JSON file can hold them. "false" and "no" are
    // strings with content and still count as off, and "TRUE" shows that case does not matter.
    const std::vector<std::pair<nlohmann::ordered_json, bool>> rows = {
        {true, true},   {1, true},     {"yes", true},   {"TRUE", true}, {false, false},
        {0, false},     {"false", false}, {"", false}, {"no", false},  {nullptr, false},
    };
    const fs::path sets = machine->home() / ".quorlin_optimizer" / "backups";
    for (const auto& [value, on] : rows) {
        SCOPED_TRACE(value.dump());
        store->set("backup_before_clean", value);
        const ui::SettingsAccess access(*store);
        ui::SettingsDialog dialog(access);
        EXPECT_EQ(dialog.backup_checkbox->isChecked(), on);
        EXPECT_FALSE(dialog.backup_checkbox->toolTip().isEmpty());

        auto window = make_window();
        RecordingAction action;
        // Only the action itself is replaced. The backup is made by the window around it, so sets
        // still appear on disk.
        window->actions["startup"] = action.function();
        load(*window, {}, {}, {}, {startup_item("Chat")});
        window->switch_tab("startup");
        select_all_checkbox(*window)->click();
        std::error_code ec;
        const auto count = [&] {
            std::size_t n = 0;
            // Before the first backup the folder may not exist. The iterator then reports through
            // ec instead of throwing, the loop does not start and the count is 0.
            for (auto it = fs::directory_iterator(sets, ec); !ec && it != fs::directory_iterator(); ++it) ++n;
            return n;
        };
        // Sets pile up from row to row, so each row is measured against its own start: the four
        // rows that are on add one each, and the later ones must leave the number as it is.
        const std::size_t before = count();
        modals.expect(ModalAnswer::press(QMessageBox::Ok));
        action_button(*window)->click();
        finish_action(*window);
        EXPECT_EQ(count(), before + (on ? 1 : 0));
    }
}

}  // namespace
}  // namespace quorlin::test
