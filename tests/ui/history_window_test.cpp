// What the window changes is written to the history, item by item.
#include "core/history.h"
#include "platform/sandbox/state_util.h"
#include "window_fixture.h"

namespace quorlin::test {
namespace {

namespace fs = std::filesystem;

// Runs upgrades, a driver install and a cleanup through the window, then reads the history back
// and compares it with what each action did. The fixture's helper handles a whole tab: it ticks
// everything, queues the answer to the summary box, acts and waits. It unticks the select-all box
// at the end, because its click toggles and must start from an unticked box on the next tab.
class WindowHistory : public UiTest {
protected:
    void act_on_all(ui::MainWindow& window, const char* tab) {
        window.switch_tab(tab);
        select_all_checkbox(window)->click();
        modals.expect(ModalAnswer::press(QMessageBox::Ok));
        action_button(window)->click();
        finish_action(window);
        select_all_checkbox(window)->setChecked(false);
    }
};

TEST_F(WindowHistory, UpgradesDriversAndCleansAreRecordedWithWhatTheyChanged) {
    using namespace platform::sandbox;
    add_winget_package(*machine, {{"name", "Git"}, {"id", "Git.Git"}, {"version", "2.40.0"}, {"available", "2.41.0"},
                                  {"source", "winget"}});
    add_winget_package(*machine, {{"name", "Stuck Tool"}, {"id", "Stuck.Tool"}, {"version", "1.0"}, {"available", "2.0"},
                                  {"source", "winget"}, {"upgrade", {{"exit_code", 1}, {"apply", false}}}});
    add_windows_update(*machine, {{"title", "Intel - Display - 31.0.101"}, {"update_id", "drv-1"}, {"revision", 2},
                                  {"type", "Driver"}, {"max_download_size", 2 * 1048576}});
    const fs::path temp = machine->home() / "AppData/Local/Temp";
    // Three files of 60,000 bytes give the 3 files and 180,000 bytes expected in the clean's
    // entry.
    for (int i = 0; i < 3; ++i) write_file(temp / ("d/" + std::to_string(i) + ".tmp"), std::string(60'000, 'x'));
    // With drivers already allowed no question comes first, so the helper's single queued OK is
    // enough.
    store->set("enable_driver_updates", true);
    auto window = make_window();
    scan_button(*window)->click();
    finish_scan(*window);
    act_on_all(*window, "programs");
    act_on_all(*window, "drivers");
    window->switch_tab("cleanup");
    for (const Card& card : cards(*window))
        if (label_text(card, "item_name").contains("User Temp")) card.click();
    modals.expect(ModalAnswer::press(QMessageBox::Ok));
    action_button(*window)->click();
    finish_action(*window);

    // Read through a second History named "reader"; the entries must still say "window", the
    // source that wrote them.
    const HistoryRead read = History(machine->home(), "reader").read();
    // Entries come back in the order they were made: two upgrades, the driver, the clean.
    ASSERT_EQ(read.entries.size(), 4u);
    const HistoryEntry& git = read.entries[0];
    EXPECT_EQ(git.kind, ChangeKind::Upgrade);
    EXPECT_EQ(git.item, "Git");
    EXPECT_EQ(git.id, "Git.Git");
    EXPECT_EQ(git.old_version, "2.40.0");
    EXPECT_EQ(git.new_version, "2.41.0");
    EXPECT_TRUE(git.done);
    EXPECT_EQ(read.entries[1].item, "Stuck Tool");
    // A failed upgrade is recorded too, marked as not done.
    EXPECT_FALSE(read.entries[1].done);
    EXPECT_EQ(read.entries[2].kind, ChangeKind::Driver);
    EXPECT_EQ(read.entries[2].item, "Intel - Display - 31.0.101");
    const HistoryEntry& clean = read.entries[3];
    EXPECT_EQ(clean.kind, ChangeKind::Clean);
    EXPECT_EQ(clean.item, "User Temp");
    EXPECT_EQ(clean.files, 3u);
    EXPECT_EQ(clean.bytes, 180'000u);
    for (const auto& entry : read.entries) EXPECT_EQ(entry.source, "window");
}

}  // namespace
}  // namespace quorlin::test
