/*
 * Drives SystemUpdater's driver path against a simulated machine and checks three things together:
 * the returned flag, the exact log and progress texts, and the state left in windows_update.json.
 * Tests seed an update through add_driver, call update_driver, then read the stored entry back to
 * see whether it was really installed. The seeded entry and the `display` record must agree on
 * update id and revision, because that pair is what the lookup matches. Cases that loop rewrite
 * the state file and clear the log first, so one case's result cannot satisfy the next.
 */
#include <gtest/gtest.h>

#include "support/machine_fixture.h"
#include "core/scanner.h"
#include "core/updater.h"
#include "platform/sandbox/state_util.h"

using namespace quorlin;
using namespace quorlin::test;
using Json = nlohmann::ordered_json;
namespace sandbox = quorlin::platform::sandbox;

namespace {

const std::string kId = "7b1f3c9e-0d2a-4b8e-9c1d-2f3a4b5c6d7e";

class DriverUpdate_ : public ::testing::Test {
protected:
    SandboxHome home;
    // Bound to the machine that `home` owns, so `home` has to stay declared first; the updater
    // below is built on this reference in turn.
    platform::SandboxMachine& machine = *home.machine;
    SystemUpdater updater{machine};
    LogCapture log;
    std::vector<std::string> progress;
    // Appends only, so a test that runs several updates has to clear `progress` between them.
    ProgressCallback collect = [this](const std::string& text) { progress.push_back(text); };
    DriverUpdate display{"Intel Display", "Intel - Display", kId, 3, 512.0, false};

    // `extra` is merged over the defaults key by key: {"revision", 4} replaces the 3 and leaves
    // the rest. The default size is in bytes, and 536870912 / 1048576 gives the 512.0 that
    // `display` carries.
    void add_driver(Json extra = Json::object()) {
        Json u = {{"title", "Intel Display"}, {"update_id", kId}, {"revision", 3}, {"type", "Driver"},
                  {"max_download_size", 536870912}, {"eula_accepted", false}};
        u.update(extra);
        sandbox::add_windows_update(machine, u);
    }
    // Reads the file afresh on each call and sees only the first update, so a test that adds two
    // cannot check the second through it.
    Json entry() { return machine.load_state("windows_update.json")["updates"][0]; }
    // A state without the counter reads as 0, which is also what a machine that was never searched
    // reports.
    long sessions() { return machine.load_state("windows_update.json").value("sessions_created", 0L); }
};

TEST_F(DriverUpdate_, RecordAndKeyValueFormInstallAlike) {
    const std::variant<DriverUpdate, DriverItem> forms[] = {display, DriverItem::from(display)};
    for (const auto& form : forms) {
        SCOPED_TRACE(form.index() == 0 ? "DriverUpdate" : "DriverItem");
        // The first form leaves the entry installed, and an installed update is no longer found,
        // so the second form needs a fresh one.
        machine.save_state("windows_update.json", Json::object());
        add_driver();
        progress.clear();
        log.clear();
        EXPECT_TRUE(updater.update_driver(form, collect));
        EXPECT_EQ(progress, (std::vector<std::string>{"\U0001F527 Searching for Intel Display...",
                                                       "\u2B07\uFE0F Downloading Intel Display...",
                                                       "\u2699\uFE0F Installing Intel Display...",
                                                       "\u2705 Intel Display updated!"}));
        EXPECT_TRUE(log.contains(LogLevel::Info, "Updating driver: Intel Display"));
        EXPECT_TRUE(log.contains(LogLevel::Debug, "Searching for driver: Intel Display (ID: " + kId + ")"));
        EXPECT_TRUE(log.contains(LogLevel::Info, "\u2705 Successfully installed driver: Intel Display"));
        EXPECT_TRUE(entry()["installed"].get<bool>());
        // The entry was seeded with the licence not accepted, so a true here was set by the update
        // itself.
        EXPECT_TRUE(entry()["eula_accepted"].get<bool>());
        EXPECT_EQ(machine.load_state("windows_update.json")["client_application_id"], "Quorlin Optimizer");
        EXPECT_TRUE(SystemScanner(machine).get_driver_updates().empty());
        EXPECT_FALSE(updater.get_reboot_required());
    }
}

TEST_F(DriverUpdate_, MissingIdentityCreatesNoSession) {
    add_driver();
    DriverItem no_id = DriverItem::from(display);
    no_id.values["update_id"] = nullptr;
    DriverItem no_revision = DriverItem::from(display);
    no_revision.values["revision"] = nullptr;
    DriverItem text_revision = DriverItem::from(display);
    // The revision must be a number; the text "3" counts as missing although it would convert to
    // the right value.
    text_revision.values["revision"] = "3";
    DriverItem without_keys;
    without_keys.values = {{"name", "Intel Display"}};
    DriverUpdate revision_zero = display;
    // Zero and the empty id are the typed record's way of having no value, since its fields cannot
    // be null.
    revision_zero.revision = 0;
    DriverUpdate empty_id = display;
    empty_id.update_id = "";
    const std::variant<DriverUpdate, DriverItem> items[] = {no_id, no_revision, text_revision, without_keys,
                                                            revision_zero, empty_id};
    for (const auto& item : items) {
        log.clear();
        EXPECT_FALSE(updater.update_driver(item));
        // Compares the whole log, so a search or download message slipping in before the identity
        // check would fail here too.
        EXPECT_EQ(log.all_messages(), std::vector<std::string>{"Driver Intel Display: Missing UpdateID or Revision"});
    }
    EXPECT_EQ(sessions(), 0);
    EXPECT_FALSE(entry().value("installed", false));
}

TEST_F(DriverUpdate_, NotFoundWhenInstalledOrOfAnotherRevision) {
    // Two near misses for revision 3 of the same id: the first matches but is already installed,
    // the second is not installed but is revision 4.
    add_driver({{"installed", true}});
    add_driver({{"revision", 4}});
    EXPECT_FALSE(updater.update_driver(display));
    EXPECT_TRUE(log.contains(LogLevel::Warning, "Driver not found: Intel Display (may already be installed)"));
}

TEST_F(DriverUpdate_, DownloadAndInstallResultCodes) {
    struct Case {
        const char* label;
        // Result codes as the simulated download and install report them. The cases treat 2 and 3
        // as success and 4 and 5 as failure; an install code of 0 fails as well.
        int download;
        int install;
        bool reboot;
        bool result;
        std::string line;
    };
    const Case cases[] = {
        {"download with errors still installs", 3, 2, false, true, "\u2705 Successfully installed driver: Intel Display"},
        {"install with errors succeeds", 2, 3, false, true, "\u2705 Successfully installed driver: Intel Display"},
        {"download failed", 4, 2, false, false, "Driver download failed: Intel Display (code 4)"},
        {"download aborted", 5, 2, false, false, "Driver download failed: Intel Display (code 5)"},
        {"install failed, reboot asked", 2, 4, true, false, "\u274C Driver installation failed: Intel Display (code 4)"},
        {"install not started", 2, 0, false, false, "\u274C Driver installation failed: Intel Display (code 0)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        machine.save_state("windows_update.json", Json::object());
        add_driver({{"download_result", {{"result_code", c.download}}},
                    {"install_result", {{"result_code", c.install}, {"reboot_required", c.reboot}}}});
        // The reboot flag lives in the updater and stays set, so a shared one would carry the true
        // of "install failed, reboot asked" into "install not started", which expects false.
        SystemUpdater fresh(machine);
        log.clear();
        EXPECT_EQ(fresh.update_driver(display), c.result);
        const auto messages = log.all_messages();
        const auto line = std::find(messages.begin(), messages.end(), c.line);
        EXPECT_NE(line, messages.end()) << ::testing::PrintToString(messages);
        EXPECT_EQ(fresh.get_reboot_required(), c.reboot);
        if (c.reboot) {
            // The reboot warning comes before the outcome, also on failure.
            const auto warning = std::find(messages.begin(), messages.end(), "Driver Intel Display requires reboot");
            // Both are iterators into `messages`, so less means logged earlier. A missing warning
            // is end() and fails the comparison as well.
            EXPECT_LT(warning, line);
        }
        EXPECT_EQ(entry().value("installed", false), c.result);
    }
}

TEST_F(DriverUpdate_, ComFailures) {
    add_driver();
    machine.set_fault("search_fails", true);
    EXPECT_FALSE(updater.update_driver(display));
    bool traced = false;
    // Level, prefix and trace must all sit on the same record; separate checks could be met by
    // three different ones.
    for (const auto& r : log.records())
        traced = traced || (r.level == LogLevel::Error && r.message.starts_with("Error updating driver: ") && r.has_trace);
    EXPECT_TRUE(traced) << ::testing::PrintToString(log.all_messages());

    // Lifted before the next fault is set, so the second failure can only come from the missing
    // COM support.
    machine.set_fault("search_fails", false);
    machine.set_fault("com_missing", true);
    log.clear();
    EXPECT_FALSE(updater.update_driver(display));
    // Has to be an ASSERT, because the next line indexes the first error.
    ASSERT_EQ(log.messages(LogLevel::Error).size(), 1u);
    EXPECT_TRUE(log.messages(LogLevel::Error)[0].starts_with("COM support is missing - install"));
    EXPECT_FALSE(entry().value("installed", false));
}

}  // namespace
