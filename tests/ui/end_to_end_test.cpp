// The whole window on a simulated machine: scan, tick, act on every tab,
// answer the questions, and look at the machine afterwards.

#include <filesystem>

#include "platform/sandbox/state_util.h"
#include "support/test_env.h"
#include "window_fixture.h"

namespace quorlin::test {
namespace {

namespace fs = std::filesystem;
using platform::Hive;
using platform::RegistryValue;

// Drives one window through scan, upgrade, driver install, cleanup and startup removal, then
// compares what it shows with the simulated machine behind it. The fixture fills the machine
// before the window exists, and the test goes on in one sequence, so each tab starts from what the
// steps before it left. Answers to message boxes are queued before the click that opens them.
// Results are checked twice: in the window's cards and counters, and in the machine's stored
// state, files, registry and saved statistics.
constexpr const char* kRunKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";

// Matches on part of the name and takes the first hit, so "Intel - Display" finds the card with
// the longer driver title. Nothing matching gives nullopt.
std::optional<Card> card_named(const ui::MainWindow& window, const QString& name) {
    for (const Card& card : cards(window))
        if (label_text(card, "item_name").contains(name)) return card;
    return std::nullopt;
}

// Ticks the named cards, presses the action button and waits for the batch.
void act_on(ui::MainWindow& window, const std::vector<QString>& names) {
    for (const auto& name : names) {
        const std::optional<Card> card = card_named(window, name);
        // A fatal assertion leaves only this helper; the calling test runs on.
        ASSERT_TRUE(card) << name.toStdString();
        card->click();
    }
    ASSERT_TRUE(action_button(window)->isEnabled());
    action_button(window)->click();
}

class EndToEndTest : public UiTest {
protected:
    void SetUp() override {
        // The base set-up comes first: the lines below already use the machine and the store.
        UiTest::SetUp();
        using namespace platform::sandbox;
        add_winget_package(*machine, {{"name", "Mozilla Firefox"}, {"id", "Mozilla.Firefox"}, {"version", "124.0"},
                                      {"available", "125.0"}, {"source", "winget"}});
        // The upgrade entry makes this package the failing one: exit code 1 and nothing applied,
        // so its version is still 1.0 after the batch.
        add_winget_package(*machine, {{"name", "Stuck Tool"}, {"id", "Stuck.Tool"}, {"version", "1.0"},
                                      {"available", "2.0"}, {"source", "winget"},
                                      {"upgrade", {{"exit_code", 1}, {"apply", false}}}});
        add_windows_update(*machine, {{"title", "Intel - Display - 31.0.101"}, {"update_id", "drv-1"}, {"revision", 2},
                                      {"type", "Driver"}, {"max_download_size", 2 * 1048576}});
        put_registry_value(*machine, Hive::CurrentUser, kRunKey,
                           RegistryValue::string_value("Spotify", "C:\\Apps\\Spotify.exe /minimized"));
        write_file(machine->home() / "AppData/Local/Temp/installer.tmp", std::string(300 * 1024, 'u'));
        write_file(machine->system_drive() / "Windows/Temp/update.log", std::string(300 * 1024, 's'));
        // Makes the cleanup steps try a backup first, which the blocked backup folder later turns
        // into a question.
        store->set("backup_before_clean", true);
    }

    // Loads the state anew on each call, so it sees what a batch has just changed. An unknown id
    // gives a null JSON value, on which value() throws, so a lost package still fails the test.
    nlohmann::ordered_json package(const std::string& id) {
        const auto state = machine->load_state("packages.json");
        for (const auto& p : state["winget"]["packages"])
            if (p.value("id", "") == id) return p;
        return nullptr;
    }

    // Returns the status code of the open if that fails, otherwise that of the query; the value's
    // data is dropped, since only its presence matters.
    long run_value(const std::string& name) {
        std::unique_ptr<platform::RegistryKey> key;
        const long opened = machine->registry()->open_key(Hive::CurrentUser, kRunKey, platform::KeyAccess::Read, key);
        if (opened != platform::kErrorSuccess) return opened;
        RegistryValue value;
        return key->query_value(name, value);
    }
};

TEST_F(EndToEndTest, EveryTabActsOnTheMachine) {
    auto window = make_window();

    scan_button(*window)->click();
    finish_scan(*window);
    EXPECT_EQ(stat_card(*window, "programs")->value_label->text(), "2");
    EXPECT_EQ(stat_card(*window, "drivers")->value_label->text(), "1");
    EXPECT_EQ(stat_card(*window, "cleanup")->value_label->text(), "2");
    EXPECT_EQ(stat_card(*window, "startup")->value_label->text(), "1");

    // Software: one upgrade goes through, the other fails and stays listed.
    modals.expect(ModalAnswer::press(QMessageBox::Ok));
    // Both cards go into one batch, so a single summary box covers a success and a failure: 1 out
    // of 2.
    act_on(*window, {"Mozilla Firefox", "Stuck Tool"});
    finish_action(*window);
    EXPECT_EQ(modals.seen().back().text, "Operation completed with errors.\n\n1 out of 2 items processed.");
    EXPECT_EQ(package("Mozilla.Firefox").value("version", ""), "125.0");
    EXPECT_EQ(package("Stuck.Tool").value("version", ""), "1.0");
    EXPECT_EQ(card_names(*window), std::vector<QString>{"Stuck Tool"});
    // The counter follows the list: of the 2 programs found, the upgraded one has gone and the
    // failed one still counts.
    EXPECT_EQ(stat_card(*window, "programs")->value_label->text(), "1");

    // Drivers: refused once, then allowed and installed.
    tab_button(*window, "drivers")->click();
    // Kept to compare after the refusal: the same pointer then shows that no new worker was
    // started.
    const ui::ActionWorker* software_batch = window->action_worker();
    modals.expect(ModalAnswer::press(QMessageBox::No));
    act_on(*window, {"Intel - Display"});
    EXPECT_EQ(window->action_worker(), software_batch);
    EXPECT_EQ(status_label(*window)->text(), "❌ Action canceled - driver updates disabled");
    // Two boxes follow in this order: the driver question, then the summary. The card is still
    // ticked from the refused attempt, so only the button is pressed.
    modals.expect({ModalAnswer::press(QMessageBox::Yes), ModalAnswer::press(QMessageBox::Ok)});
    action_button(*window)->click();
    finish_action(*window);
    EXPECT_EQ(modals.seen().back().text, "Operation completed successfully!\n\n1 out of 1 items processed.");
    EXPECT_EQ(machine->load_state("windows_update.json")["updates"][0].value("installed", false), true);
    // The Yes is kept as a setting as well as being used for this batch.
    EXPECT_EQ(store->get("enable_driver_updates"), true);
    EXPECT_EQ(stat_card(*window, "drivers")->value_label->text(), "0");

    // Cleanup: backups cannot be written, so the user is asked; no, then yes.
    const fs::path backup_dir = machine->home() / ".quorlin_optimizer" / "backups";
    fs::remove_all(backup_dir);
    // A plain file at this path keeps the folder from being created, so the backup fails.
    write_file(backup_dir, "a file where the backup folder belongs");
    tab_button(*window, "cleanup")->click();
    modals.expect(ModalAnswer::press(QMessageBox::No));
    act_on(*window, {"User Temp"});
    EXPECT_EQ(modals.seen().back().title, "Backup Failed");
    EXPECT_EQ(status_label(*window)->text(), "❌ Action canceled");
    // Saying no must stop the cleanup before it deletes anything.
    EXPECT_TRUE(fs::exists(machine->home() / "AppData/Local/Temp/installer.tmp"));

    modals.expect({ModalAnswer::press(QMessageBox::Yes), ModalAnswer::press(QMessageBox::Ok)});
    action_button(*window)->click();
    finish_action(*window);
    EXPECT_FALSE(fs::exists(machine->home() / "AppData/Local/Temp/installer.tmp"));
    // Only the ticked card is cleaned; the system's file stays for the next step.
    EXPECT_TRUE(fs::exists(machine->system_drive() / "Windows/Temp/update.log"));

    // With the folder back, the next cleanup makes its backup set first.
    fs::remove(backup_dir);
    // The folder is made anew and empty, so the one set counted below can only come from this
    // cleanup.
    fs::create_directories(backup_dir);
    modals.expect(ModalAnswer::press(QMessageBox::Ok));
    act_on(*window, {"System Temp"});
    finish_action(*window);
    EXPECT_FALSE(fs::exists(machine->system_drive() / "Windows/Temp/update.log"));
    std::vector<fs::path> sets;
    for (const auto& entry : fs::directory_iterator(backup_dir)) sets.push_back(entry.path());
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_TRUE(fs::exists(sets[0] / "metadata.json"));
    EXPECT_EQ(stat_card(*window, "cleanup")->value_label->text(), "0");

    // Startup: the Run value goes away.
    tab_button(*window, "startup")->click();
    modals.expect(ModalAnswer::press(QMessageBox::Ok));
    act_on(*window, {"Spotify"});
    finish_action(*window);
    // The value is looked up in the registry itself, not inferred from the card having gone.
    EXPECT_EQ(run_value("Spotify"), platform::kErrorFileNotFound);
    EXPECT_EQ(stat_card(*window, "startup")->value_label->text(), "0");
    EXPECT_EQ(status_label(*window)->text(), "✅ Complete: 1/1 successful");
    EXPECT_EQ(progress_bar(*window)->value(), 0);
    EXPECT_TRUE(scan_button(*window)->isEnabled());

    const auto saved = nlohmann::json::parse(read_file(machine->home() / ".quorlin_optimizer" / "stats.json"));
    EXPECT_EQ(saved.at("total_launches"), 1);
    // Successes are counted, not attempts: the failed upgrade adds nothing here, and the two
    // cleanups, User Temp and System Temp, make total_cleanups 2.
    EXPECT_EQ(saved.at("total_updates"), 1);
    EXPECT_EQ(saved.at("total_driver_updates"), 1);
    EXPECT_EQ(saved.at("total_cleanups"), 2);

    // A new scan finds only what is left.
    scan_button(*window)->click();
    finish_scan(*window);
    // The new scan reads the machine again, so an item that was only dropped from the list would
    // come back here.
    ASSERT_EQ(window->model().items(ui::Tab::Programs).size(), 1u);
    EXPECT_EQ(item_name(window->model().items(ui::Tab::Programs)[0]), "Stuck Tool");
    EXPECT_TRUE(window->model().items(ui::Tab::Drivers).empty());
    EXPECT_TRUE(window->model().items(ui::Tab::Cleanup).empty());
    EXPECT_TRUE(window->model().items(ui::Tab::Startup).empty());
}

}  // namespace
}  // namespace quorlin::test
