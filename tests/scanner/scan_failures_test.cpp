// Whether a scan could do its work: what last_failure() says after each scan.

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "core/scanner.h"
#include "platform/sandbox/facilities.h"
#include "platform/sandbox/state_util.h"
#include "platform/winget_table.h"
#include "support/fake_machine.h"
#include "support/test_env.h"

using namespace quorlin;
using namespace quorlin::platform;
namespace fs = std::filesystem;

namespace {

const std::string kRun = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
// Copies kRun, so it has to stay below it: objects at namespace scope in one file are initialised
// in the order they are defined.
const std::string kRunKeys[] = {kRun, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce",
                                "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Run"};

// The fake machine whose paths can also be made unnameable.
class ScanMachine : public test::FakeMachine {
public:
    using FakeMachine::FakeMachine;
    // The throw comes before the base class is asked, and its text has to match the "paths cannot
    // be named" row, which expects the scan to report it unchanged.
    std::string native_path(const fs::path& path) const override {
        if (paths_fail) throw std::runtime_error("the path cannot be named");
        return FakeMachine::native_path(path);
    }
    bool paths_fail = false;
};

enum class Scan { Programs, Drivers, Cleanup, Startup };

// Runs one scan; hands back how many items it found.
std::size_t run_scan(SystemScanner& scanner, Scan scan) {
    // Startup leaves the switch by break and is served by the last return, so the function returns
    // a value on every path.
    switch (scan) {
        case Scan::Programs: return scanner.get_program_updates().size();
        case Scan::Drivers: return scanner.get_driver_updates().size();
        case Scan::Cleanup: return scanner.get_cleanup_items().size();
        case Scan::Startup: break;
    }
    return scanner.get_startup_programs().size();
}

// winget answering the listing with this exit code and these rows.
test::ScriptedRunner::Handler winget_listing(std::int32_t exit_code, std::vector<std::vector<std::string>> rows,
                                             std::string tail = {}) {
    // The handler owns its rows and tail, moved into the capture, because it runs during the scan,
    // long after the arguments given here are gone.
    return [exit_code, rows = std::move(rows), tail = std::move(tail)](const ProcessRequest&) {
        // Without rows not even the header is printed, so the output is the tail alone: winget
        // that gave no listing, as opposed to one that listed something and then failed.
        std::string out = rows.empty() ? std::string()
                                       : format_winget_table({"Name", "Id", "Version", "Available", "Source"}, rows);
        return sandbox::ended(exit_code, out + tail);
    };
}

// Three key names under two hives make six denied keys. Denying fewer would not do: the row with
// one denied key shows that another readable key is enough for the scan to count as done.
void deny_run_keys(test::FakeRegistry& registry) {
    for (const Hive hive : {Hive::CurrentUser, Hive::LocalMachine})
        for (const auto& key : kRunKeys) registry.add_key(hive, key).open_error = kErrorAccessDenied;
}

// The rows fill this in field order and may stop early: an omitted `found` means no items and an
// omitted `prefix` means the reason must match in full. A `failure` of nullopt demands that the
// scan reports none.
struct FailureCase {
    const char* title;
    Scan scan;
    // Runs on a fresh machine before the scanner is built, so a row may change anything the
    // scanner could look at.
    std::function<void(ScanMachine&)> arrange;
    std::optional<std::string> failure;  // the whole reason, or its opening when `prefix`
    std::size_t found = 0;
    bool prefix = false;
};

// `home` is declared before `machine`, whose folder lies inside it. Members are destroyed in
// reverse, so the machine goes first.
class ScanFailureTest : public ::testing::Test {
protected:
    void SetUp() override { machine = std::make_unique<ScanMachine>(home.path() / "machine"); }
    test::ScopedHome home;
    test::LogCapture log;
    std::unique_ptr<ScanMachine> machine;
};

TEST_F(ScanFailureTest, EachScanSaysWhetherItCouldDoItsWork) {
    const std::vector<FailureCase> cases = {
        {"winget missing", Scan::Programs, [](ScanMachine& m) { m.set_fault("winget_missing", true); },
         "winget not found"},
        {"winget hangs", Scan::Programs, [](ScanMachine& m) { m.set_fault("winget_hangs", true); }, "winget timed out"},
        {"winget may not be run", Scan::Programs, [](ScanMachine& m) { m.set_fault("winget_blocked", true); },
         "winget could not be run"},
        {"winget fails without a listing", Scan::Programs,
         [](ScanMachine& m) {
             // 0x8A15000F does not fit a positive 32-bit integer: the cast makes it -1978335217.
             // The expected reason shows it as unsigned hex again, while the small code 2 in the
             // next row stays decimal.
             m.runner.programs["winget"] = winget_listing(static_cast<std::int32_t>(0x8A15000Fu), {},
                                                          "Failed when searching source: winget\r\n");
         },
         "winget failed with exit code 0x8A15000F"},
        {"winget fails with a small code", Scan::Programs,
         [](ScanMachine& m) { m.runner.programs["winget"] = winget_listing(2, {}); }, "winget failed with exit code 2"},
        {"winget fails but lists what one source gave", Scan::Programs,
         [](ScanMachine& m) {
             // The same exit code as above, but with one row listed: the item counts and no
             // failure is reported, so the code alone does not decide.
             m.runner.programs["winget"] = winget_listing(static_cast<std::int32_t>(0x8A15000Fu),
                                                          {{"Editor", "Vendor.Editor", "1.0", "2.0", "winget"}});
         },
         std::nullopt, 1},
        {"winget finds nothing", Scan::Programs, [](ScanMachine&) {}, std::nullopt},
        {"winget lists updates", Scan::Programs,
         [](ScanMachine& m) {
             sandbox::add_winget_package(m, {{"name", "Editor"}, {"id", "Vendor.Editor"}, {"version", "1.0"},
                                             {"available", "2.0"}, {"source", "winget"}});
         },
         std::nullopt, 1},
        {"no COM", Scan::Drivers, [](ScanMachine& m) { m.set_fault("com_missing", true); }, "COM support missing"},
        {"update search fails", Scan::Drivers, [](ScanMachine& m) { m.set_fault("search_fails", true); },
         "Windows Update search failed: ", 0, true},
        {"one bad driver entry is skipped", Scan::Drivers,
         [](ScanMachine& m) {
             sandbox::add_windows_update(m, {{"title", "Good"}, {"update_id", "a"}, {"revision", 1}});
             // A revision that is text makes this entry unreadable. The good one is still found,
             // and losing one entry is not a failure of the scan.
             sandbox::add_windows_update(m, {{"title", "Bad"}, {"update_id", "b"}, {"revision", "not a number"}});
         },
         std::nullopt, 1},
        {"no driver updates", Scan::Drivers, [](ScanMachine&) {}, std::nullopt},
        {"paths cannot be named", Scan::Cleanup, [](ScanMachine& m) { m.paths_fail = true; },
         "the path cannot be named"},
        {"recycle bin unreadable", Scan::Cleanup, [](ScanMachine& m) {
             // The bin does hold something, yet the scan finds nothing and reports no failure:
             // trouble with the bin does not count against the cleanup scan.
             sandbox::add_recycle_bin_item(m, "old.txt", 1048576);
             m.set_fault("recycle_bin_unreadable", true);
         },
         std::nullopt},
        {"nothing to clean", Scan::Cleanup, [](ScanMachine&) {}, std::nullopt},
        {"no registry and no startup files", Scan::Startup, [](ScanMachine& m) { m.registry_enabled = false; },
         "registry not readable"},
        {"every Run key denied", Scan::Startup, [](ScanMachine& m) { deny_run_keys(m.fake_registry); },
         "registry not readable"},
        {"no registry, but a startup file", Scan::Startup,
         [](ScanMachine& m) {
             // The same missing registry that fails the scan two rows up. Here the startup file
             // gives it one item, and the failure is no longer reported.
             m.registry_enabled = false;
             test::write_file(m.home() / "AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Startup/tool.lnk", "x");
         },
         std::nullopt, 1},
        {"one Run key denied, the others read", Scan::Startup,
         [](ScanMachine& m) {
             m.fake_registry.add_key(Hive::LocalMachine, kRun).open_error = kErrorAccessDenied;
             // This key opens but holds no values, so the list is empty although the scan could
             // read something: no failure.
             m.fake_registry.add_key(Hive::CurrentUser, kRun);
         },
         std::nullopt},
        {"no Run keys at all", Scan::Startup, [](ScanMachine&) {}, std::nullopt},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        // The folders are case1, case2 and so on, so nothing left by one row turns up in the next.
        // The scanner is local to the loop's body and is gone before its machine is replaced.
        machine = std::make_unique<ScanMachine>(home.path() / ("case" + std::to_string(++n)));
        c.arrange(*machine);
        SystemScanner scanner(*machine);
        EXPECT_EQ(run_scan(scanner, c.scan), c.found);
        const auto& failure = scanner.last_failure();
        if (!c.failure) {
            EXPECT_EQ(failure, std::nullopt);
        } else if (c.prefix) {
            // Stops the test before the optional is read below; an EXPECT would carry on and
            // dereference an empty one.
            ASSERT_TRUE(failure.has_value());
            // rfind from position 0 can match only at the very start, so this is a starts-with
            // check.
            EXPECT_EQ(failure->rfind(*c.failure, 0), 0u) << *failure;
            EXPECT_GT(failure->size(), c.failure->size()) << "no reason after the opening";
        } else {
            EXPECT_EQ(failure, c.failure);
        }
    }
}

// The reason belongs to the last call: the next scan of any kind starts afresh.
TEST_F(ScanFailureTest, EachCallForgetsTheLastOnesFailure) {
    machine->set_fault("winget_hangs", true);
    SystemScanner scanner(*machine);
    scanner.get_program_updates();
    ASSERT_EQ(scanner.last_failure(), "winget timed out");
    scanner.get_cleanup_items();
    EXPECT_EQ(scanner.last_failure(), std::nullopt);

    // The fault is still on, so this call sets a failure again. Then the same kind of scan, now
    // succeeding, has to clear it; above it was a scan of another kind.
    scanner.get_program_updates();
    machine->set_fault("winget_hangs", false);
    scanner.get_program_updates();
    EXPECT_EQ(scanner.last_failure(), std::nullopt);
}

// A scan that cannot run on this system has not failed: the log says why.
TEST_F(ScanFailureTest, OffWindowsNoScanReportsAFailure) {
    // The two faults below would give "winget not found" and "registry not readable" on Windows.
    // Here they must not matter, as those scans end before using either.
    machine->windows = false;
    machine->set_fault("winget_missing", true);
    machine->registry_enabled = false;
    SystemScanner scanner(*machine);
    for (const Scan scan : {Scan::Programs, Scan::Drivers, Scan::Cleanup, Scan::Startup}) {
        run_scan(scanner, scan);
        EXPECT_EQ(scanner.last_failure(), std::nullopt);
    }
    // Four scans, three warnings: the cleanup scan also works off Windows and adds none.
    EXPECT_EQ(log.messages(LogLevel::Warning).size(), 3u);
}

}  // namespace
