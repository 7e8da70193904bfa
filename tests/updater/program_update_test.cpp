#include <gtest/gtest.h>

#include "support/machine_fixture.h"
#include "core/scanner.h"
#include "core/updater.h"
#include "platform/host/host_machine.h"
#include "platform/sandbox/state_util.h"

using namespace quorlin;
using namespace quorlin::test;
using Json = nlohmann::ordered_json;
namespace sandbox = quorlin::platform::sandbox;

namespace {

class ProgramUpdate_ : public ::testing::Test {
protected:
    SandboxHome home;
    platform::SandboxMachine& machine = *home.machine;
    RecordingRunner runner{machine.processes()};
    DelegatingMachine recorded = [this] {
        DelegatingMachine m(machine);
        m.runner_override = &runner;
        return m;
    }();
    SystemUpdater updater{recorded};
    LogCapture log;
    std::vector<std::string> progress;
    ProgressCallback collect = [this](const std::string& text) { progress.push_back(text); };
    ProgramUpdate firefox{"Mozilla Firefox", "Mozilla.Firefox", "124.0.1", "125.0.2"};

    void add_firefox(const Json& plan = nullptr) {
        Json p = {{"name", "Mozilla Firefox"}, {"id", "Mozilla.Firefox"}, {"version", "124.0.1"}, {"available", "125.0.2"}};
        if (!plan.is_null()) p["upgrade"] = plan;
        sandbox::add_winget_package(machine, p);
    }
    std::string installed_version() { return machine.load_state("packages.json")["winget"]["packages"][0]["version"]; }
};

TEST_F(ProgramUpdate_, UpgradeRunsWingetAndFollowsItsOutput) {
    add_firefox();
    EXPECT_TRUE(updater.update_program(firefox, collect));

    const std::vector<std::string> command = {"winget", "upgrade", "--id", "Mozilla.Firefox", "--accept-package-agreements",
                                              "--accept-source-agreements", "--silent", "--force"};
    ASSERT_EQ(runner.calls.size(), 1u);
    EXPECT_EQ(runner.calls[0], command);
    EXPECT_EQ(runner.limits[0], std::chrono::seconds(240));
    EXPECT_TRUE(log.contains(LogLevel::Info, "Updating program: Mozilla Firefox (ID: Mozilla.Firefox)"));
    EXPECT_TRUE(log.contains(LogLevel::Debug,
                             "Running winget command: winget upgrade --id Mozilla.Firefox --accept-package-agreements "
                             "--accept-source-agreements --silent --force"));
    EXPECT_TRUE(log.contains(LogLevel::Info, "\u2705 Successfully updated: Mozilla Firefox"));
    EXPECT_EQ(installed_version(), "125.0.2");
    // The output's lines, progress bars ended by a lone CR among them, each choose a text.
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.front(), "\U0001F504 Updating Mozilla Firefox...");
    EXPECT_NE(std::find(progress.begin(), progress.end(), "\u2B07\uFE0F Downloading Mozilla Firefox..."), progress.end());
    EXPECT_EQ(progress.back(), "\u2699\uFE0F Installing Mozilla Firefox...");  // "Successfully installed" holds "install"

    // The next listing no longer offers it.
    for (const auto& p : SystemScanner(machine).get_program_updates()) EXPECT_NE(p.id, "Mozilla.Firefox");
}

TEST_F(ProgramUpdate_, ProgressTextsChosenLineByLine) {
    add_firefox({{"exit_code", 0},
                 {"stdout", "Download complete\r\nSuccessfully installed\rOPERATION COMPLETE\nnothing here\r\nSUCCESS\r\n"},
                 {"apply", true}});
    EXPECT_TRUE(updater.update_program(firefox, collect));
    EXPECT_EQ(progress, (std::vector<std::string>{
                            "\U0001F504 Updating Mozilla Firefox...",
                            "\u2B07\uFE0F Downloading Mozilla Firefox...",
                            "\u2699\uFE0F Installing Mozilla Firefox...",
                            "\u2705 Mozilla Firefox updated!",
                            "\u2705 Mozilla Firefox updated!",
                        }));
}

TEST_F(ProgramUpdate_, ExitCodesAndPhrases) {
    struct Case {
        const char* label;
        Json exit_code;
        const char* out;
        const char* err;
        bool success;
    };
    const Case cases[] = {
        {"no applicable update, unsigned", 2316632107LL, "", "", true},
        {"no applicable update, signed", -1978335189, "", "", true},
        {"restart needed", 3010, "", "", true},
        {"phrase in other case", 1, "No Applicable Update Found.\r\n", "", true},
        {"not installed", 1, "No installed package found matching input criteria.\r\n", "", true},
        {"already up to date", 1, "The package is ALREADY UP to date\r\n", "", true},
        {"no newer package", 5, "No newer package versions are available\r\n", "", true},
        {"no packages found", 5, "no packages found\r\n", "", true},
        {"successfully installed", 1603, "Successfully installed\r\n", "", true},
        {"installer failed", 1603, "Installer failed with exit code: 1603\r\n", "boom", false},
        {"phrase only on stderr", 1, "", "No applicable update found", false},
        {"other winget code", -1978335212, "", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        machine.save_state("packages.json", Json::object());
        add_firefox({{"exit_code", c.exit_code}, {"stdout", c.out}, {"stderr", c.err}});
        log.clear();
        EXPECT_EQ(updater.update_program(firefox), c.success);
        if (!c.success) {
            const auto code = std::to_string(sandbox::as_int32(c.exit_code));
            EXPECT_TRUE(log.contains(LogLevel::Warning, "\u274C Update failed: Mozilla Firefox (exit code: " + code + ")"));
            EXPECT_EQ(log.contains(LogLevel::Debug, std::string("Error output: ") + c.err), std::string(c.err) != "");
        }
    }
}

TEST_F(ProgramUpdate_, TimeOutMissingWingetAndBadIdentifiers) {
    add_firefox({{"hang", true}});
    EXPECT_FALSE(updater.update_program(firefox));
    EXPECT_TRUE(log.contains(LogLevel::Warning, "Update timeout for Mozilla Firefox after 240s"));
    EXPECT_EQ(installed_version(), "124.0.1");

    machine.set_fault("winget_missing", true);
    EXPECT_FALSE(updater.update_program(firefox));
    EXPECT_TRUE(log.contains(LogLevel::Error, "winget not found - install App Installer from Microsoft Store"));

    // An identifier winget would take for an option is never passed on.
    runner.calls.clear();
    EXPECT_FALSE(updater.update_program({"Evil", "--override", "1", "2"}));
    EXPECT_TRUE(log.contains(LogLevel::Error, "Invalid package identifier: --override"));
    EXPECT_TRUE(runner.calls.empty());
}

TEST_F(ProgramUpdate_, FailingCallbackChangesNothing) {
    add_firefox();
    EXPECT_TRUE(updater.update_program(firefox, [](const std::string&) { throw std::runtime_error("callback broke"); }));
    EXPECT_EQ(installed_version(), "125.0.2");
}

TEST(ProgramUpdateOffWindows, NothingIsRun) {
    ScopedHome home;
    platform::HostMachine host;
    SystemUpdater updater(host);
    LogCapture log;
    EXPECT_FALSE(updater.update_program({"Git", "Git.Git", "1", "2"}));
    EXPECT_FALSE(updater.update_driver(DriverUpdate{"Intel Display", "", "abc", 1}));
    EXPECT_EQ(log.all_messages(),
              (std::vector<std::string>{"Program updates only available on Windows", "Driver updates only available on Windows"}));
}

TEST(UpdaterFlags, RebootAndStopFlagsAreLogged) {
    ScopedHome home;
    platform::HostMachine host;
    SystemUpdater updater(host);
    LogCapture log;
    updater.request_stop();
    updater.reset_stop();
    updater.reset_reboot_required();
    EXPECT_FALSE(updater.get_reboot_required());
    EXPECT_EQ(log.all_messages(),
              (std::vector<std::string>{"Stop requested for updater operations", "Reboot required flag reset"}));
}

}  // namespace
