/*
 * Checks how SystemUpdater upgrades a program through winget: the command it runs, how it judges
 * exit codes and output, the progress texts it reports and the identifiers it refuses. A recording
 * runner sits between the updater and the simulated machine, so tests can compare the exact
 * arguments as well as the package versions left in packages.json. Most tests seed a package,
 * optionally with a scripted upgrade outcome, then call update_program and inspect the return
 * value, log and state. The listing test runs the scanner first and passes its result to the
 * updater. The last two tests use the host machine instead and check only log and flags.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "support/machine_fixture.h"
#include "core/scanner.h"
#include "core/updater.h"
#include "platform/host/host_machine.h"
#include "platform/sandbox/state_util.h"

using namespace quorlin;
using namespace quorlin::test;
using Json = nlohmann::ordered_json;
namespace sandbox = quorlin::platform::sandbox;
namespace fs = std::filesystem;

namespace {

class ProgramUpdate_ : public ::testing::Test {
protected:
    SandboxHome home;
    platform::SandboxMachine& machine = *home.machine;
    // Records the calls that reach the simulated machine's process runner. It is declared ahead of
    // `recorded`, which keeps a pointer to it.
    RecordingRunner runner{machine.processes()};
    // Built in a lambda so that the override is in place before `updater`, the next member, is
    // constructed on this machine. Tests that read or change state use `machine` directly, which
    // is the same simulated machine underneath.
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

    // Without a plan the "upgrade" key is left out and the simulated winget behaves in its
    // ordinary way. A plan scripts the outcome instead: exit code, output, whether the new version
    // is applied, or a hang.
    void add_firefox(const Json& plan = nullptr) {
        Json p = {{"name", "Mozilla Firefox"}, {"id", "Mozilla.Firefox"}, {"version", "124.0.1"}, {"available", "125.0.2"}};
        if (!plan.is_null()) p["upgrade"] = plan;
        sandbox::add_winget_package(machine, p);
    }
    // Looks at the first package only, so it answers for Firefox just as long as nothing was added
    // before it.
    std::string installed_version() { return machine.load_state("packages.json")["winget"]["packages"][0]["version"]; }
};

TEST_F(ProgramUpdate_, UpgradeRunsWingetAndFollowsItsOutput) {
    add_firefox();
    EXPECT_TRUE(updater.update_program(firefox, collect));

    const std::vector<std::string> command = {"winget", "upgrade", "--id", "Mozilla.Firefox", "--exact", "--accept-package-agreements",
                                              "--accept-source-agreements", "--silent", "--force"};
    ASSERT_EQ(runner.calls.size(), 1u);
    // The whole argument list is compared, order included, so an added or dropped option shows up
    // here.
    EXPECT_EQ(runner.calls[0], command);
    EXPECT_EQ(runner.limits[0], std::chrono::seconds(240));
    EXPECT_TRUE(log.contains(LogLevel::Info, "Updating program: Mozilla Firefox (ID: Mozilla.Firefox)"));
    EXPECT_TRUE(log.contains(LogLevel::Debug,
                             "Running winget command: winget upgrade --id Mozilla.Firefox --exact --accept-package-agreements "
                             "--accept-source-agreements --silent --force"));
    EXPECT_TRUE(log.contains(LogLevel::Info, "\u2705 Successfully updated: Mozilla Firefox"));
    EXPECT_EQ(installed_version(), "125.0.2");
    // The output's lines, progress bars ended by a lone CR among them, each choose a text.
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.front(), "\U0001F504 Updating Mozilla Firefox...");
    // Searched for rather than placed, because how many lines the ordinary simulated output has
    // between first and last is not this test's concern.
    EXPECT_NE(std::find(progress.begin(), progress.end(), "\u2B07\uFE0F Downloading Mozilla Firefox..."), progress.end());
    EXPECT_EQ(progress.back(), "\u2699\uFE0F Installing Mozilla Firefox...");  // "Successfully installed" holds "install"

    // The next listing no longer offers it.
    for (const auto& p : SystemScanner(machine).get_program_updates()) EXPECT_NE(p.id, "Mozilla.Firefox");
}

TEST_F(ProgramUpdate_, ProgressTextsChosenLineByLine) {
    // Line ends are mixed on purpose: CRLF, a lone CR and a lone LF all end a line. "Download
    // complete" gives the download text although it also holds "complete", "Successfully
    // installed" gives the install text, and "OPERATION COMPLETE" and "SUCCESS" match despite
    // their case. "nothing here" reports nothing, so five lines add four texts to the opening one,
    // and the repeated last text is not merged.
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
        // Kept as JSON because the same winget code is given both signed and unsigned, and the
        // unsigned form does not fit an int.
        Json exit_code;
        const char* out;
        const char* err;
        bool success;
    };
    // The first two rows are one 32-bit value written two ways: 2316632107 - 4294967296 =
    // -1978335189. Further down, a known phrase on stdout turns a nonzero code into success, even
    // 1603, but the same phrase on stderr does not.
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
        // Drops the package of the previous case, whose scripted outcome would otherwise still be
        // in the list.
        machine.save_state("packages.json", Json::object());
        add_firefox({{"exit_code", c.exit_code}, {"stdout", c.out}, {"stderr", c.err}});
        log.clear();
        EXPECT_EQ(updater.update_program(firefox), c.success);
        if (!c.success) {
            // The log shows the code as a signed 32-bit number, so the expected text is folded the
            // same way before comparing.
            const auto code = std::to_string(sandbox::as_int32(c.exit_code));
            EXPECT_TRUE(log.contains(LogLevel::Warning, "\u274C Update failed: Mozilla Firefox (exit code: " + code + ")"));
            // Checks both directions: "boom" must be logged, and with an empty stderr no "Error
            // output: " line may appear.
            EXPECT_EQ(log.contains(LogLevel::Debug, std::string("Error output: ") + c.err), std::string(c.err) != "");
        }
    }
}

TEST_F(ProgramUpdate_, TimeOutMissingWingetAndBadIdentifiers) {
    // The scripted upgrade never finishes by itself, so the result comes from the 240 second
    // limit, and the installed version must stay as it was.
    add_firefox({{"hang", true}});
    EXPECT_FALSE(updater.update_program(firefox));
    EXPECT_TRUE(log.contains(LogLevel::Warning, "Update timeout for Mozilla Firefox after 240s"));
    EXPECT_EQ(installed_version(), "124.0.1");

    // Stays set for the rest of the test. The refusal below is still told apart, by its own
    // message and by the runner having recorded no call.
    machine.set_fault("winget_missing", true);
    EXPECT_FALSE(updater.update_program(firefox));
    EXPECT_TRUE(log.contains(LogLevel::Error, "winget not found - install App Installer from Microsoft Store"));

    // An identifier winget would take for an option is never passed on.
    runner.calls.clear();
    EXPECT_FALSE(updater.update_program({"Evil", "--override", "1", "2"}));
    EXPECT_TRUE(log.contains(LogLevel::Error, "Invalid package identifier: --override"));
    EXPECT_TRUE(runner.calls.empty());
}

TEST_F(ProgramUpdate_, AnIdentifierNamesOnlyItsOwnPackage) {
    // winget alone would match "Vendor.App" inside "Vendor.AppPlus" and upgrade that.
    sandbox::add_winget_package(machine, {{"name", "App Plus"}, {"id", "Vendor.AppPlus"}, {"version", "1.0"},
                                          {"available", "2.0"}, {"source", "winget"}});
    // The return value is left unchecked; what counts is that the command carried --exact and that
    // the longer-named package kept its version.
    updater.update_program({"App", "Vendor.App", "1.0", "2.0"});
    ASSERT_EQ(runner.calls.size(), 1u);
    // Position 4 follows "winget", "upgrade", "--id" and the identifier itself.
    EXPECT_EQ(runner.calls[0][4], "--exact");
    EXPECT_EQ(machine.load_state("packages.json")["winget"]["packages"][0]["version"], "1.0");

    // An identifier winget cut short in its listing is never passed on.
    runner.calls.clear();
    // The name is complete and only the identifier ends in an ellipsis, which alone is enough to
    // refuse it before any process starts.
    EXPECT_FALSE(updater.update_program({"App Plus", "Vendor.App\u2026", "1.0", "2.0"}));
    EXPECT_TRUE(runner.calls.empty());
    EXPECT_TRUE(log.contains(LogLevel::Error, "Package identifier cut short by winget, not upgraded: Vendor.App\u2026"));
    EXPECT_EQ(machine.load_state("packages.json")["winget"]["packages"][0]["version"], "1.0");
}

TEST_F(ProgramUpdate_, IdentifiersCutInTheListingAreFoundInFullOrRefused) {
    // The source defaults to winget; passing an empty one makes a package that was installed from
    // elsewhere.
    const auto add = [this](const char* name, const char* id, const char* source = "winget") {
        sandbox::add_winget_package(machine, {{"name", name}, {"id", id}, {"version", "1.0"}, {"available", "2.0"},
                                              {"source", source}});
    };
    add("Secure DNS Terminal", "Texnomic.SecureDNS-Terminal");
    add("Twin One", "Vendor.VeryLongProduct.One");
    add("Twin Two", "Vendor.VeryLongProduct.Two");
    add("Short", "Short.Id");
    add("Sideloaded Long Tool Pro", "Local.SideloadedLongTool", "");
    auto state = machine.load_state("packages.json");
    // Narrows the listing's columns to 20 characters, the ellipsis included.
    // "Vendor.VeryLongProduct.One" therefore shows as 19 characters plus the ellipsis, and so does
    // its twin, which makes the two ids identical in the listing.
    state["winget"]["column_limit"] = 20;
    machine.save_state("packages.json", state);

    const auto found = SystemScanner(recorded).get_program_updates();
    std::map<std::string, std::pair<std::string, std::string>> by_name;  // name -> id, reason
    for (const auto& u : found) by_name[u.name] = {u.id, u.not_upgradable};
    // Counts the list itself, because the map would silently fold two updates of the same name
    // into one.
    ASSERT_EQ(found.size(), 5u);
    const std::string cut = "\u2026";
    struct Row {
        std::string shown_name, id;
        bool upgradable;
    };
    // An id is restored only when exactly one installed package fits it.
    // "Texnomic.SecureDNS-Terminal" is too long for the column but unique, so it comes back whole;
    // the twins fit each other's cut id and stay cut; the sideloaded tool finds no match, and its
    // name of 24 characters is cut too. "Short.Id" was never cut.
    const Row rows[] = {
        {"Secure DNS Terminal", "Texnomic.SecureDNS-Terminal", true},
        {"Twin One", "Vendor.VeryLongProd" + cut, false},
        {"Twin Two", "Vendor.VeryLongProd" + cut, false},
        {"Short", "Short.Id", true},
        {"Sideloaded Long Too" + cut, "Local.SideloadedLon" + cut, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.shown_name);
        // Must stop the test on a missing name: operator[] would insert an empty entry, whose
        // empty reason then reads as upgradable.
        ASSERT_EQ(by_name.count(row.shown_name), 1u);
        EXPECT_EQ(by_name[row.shown_name].first, row.id);
        EXPECT_EQ(by_name[row.shown_name].second.empty(), row.upgradable) << by_name[row.shown_name].second;
    }
    // The two refusals carry different reasons, so a user can tell an ambiguous id from one that
    // matched nothing.
    EXPECT_NE(by_name["Twin One"].second.find("several installed packages"), std::string::npos);
    EXPECT_NE(by_name["Sideloaded Long Too" + cut].second.find("no installed package"), std::string::npos);
    // The export file was the program's own and is gone.
    EXPECT_FALSE(fs::exists(machine.home() / ".quorlin_optimizer" /
                            ("winget-export-" + std::to_string(machine.own_process_id()) + ".json")));

    // What was found in full upgrades that package and no other.
    for (const auto& u : found) {
        // Passes the scanner's own record on unchanged, which proves that the restored id is one
        // the updater accepts.
        if (u.name == "Secure DNS Terminal") {
            EXPECT_TRUE(updater.update_program(u));
        }
    }
    const Json after = machine.load_state("packages.json");
    // Goes through all five packages: one must have moved to 2.0 and the other four must still be
    // at 1.0.
    for (const auto& p : after["winget"]["packages"])
        EXPECT_EQ(p["version"], p["id"] == "Texnomic.SecureDNS-Terminal" ? "2.0" : "1.0") << p["id"];
}

TEST_F(ProgramUpdate_, FailingCallbackChangesNothing) {
    add_firefox();
    // The callback throws at the first progress text, yet the upgrade has to run to its end and
    // report success.
    EXPECT_TRUE(updater.update_program(firefox, [](const std::string&) { throw std::runtime_error("callback broke"); }));
    EXPECT_EQ(installed_version(), "125.0.2");
}

TEST(ProgramUpdateOffWindows, NothingIsRun) {
    ScopedHome home;
    platform::HostMachine host;
    SystemUpdater updater(host);
    LogCapture log;
    EXPECT_FALSE(updater.update_program({"Git", "Git.Git", "1", "2"}));
    // The id and revision are both present, so the refusal comes from the platform and not from
    // the identity check.
    EXPECT_FALSE(updater.update_driver(DriverUpdate{"Intel Display", "", "abc", 1}));
    // Comparing the full log shows that each call stopped at its platform message and logged
    // nothing further.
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
    // Three calls but two messages: clearing the stop request is silent, while resetting the
    // reboot flag is logged even though it was not set.
    EXPECT_EQ(log.all_messages(),
              (std::vector<std::string>{"Stop requested for updater operations", "Reboot required flag reset"}));
}

}  // namespace
