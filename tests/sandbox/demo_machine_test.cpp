/*
 * Checks that preparing a demo machine gives a folder on which the program, driver, clean-up and
 * startup scans all return results, and that an existing machine or file at the path is left as it
 * was. The first test prepares the folder, opens it as a SandboxMachine and runs one scanner over
 * it, comparing some results with the saved state.
 */
#include <gtest/gtest.h>

#include <set>

#include "core/scanner.h"
#include "platform/sandbox/demo_machine.h"
#include "platform/sandbox/state_util.h"
#include "support/test_env.h"

using namespace quorlin;
using namespace quorlin::platform;
namespace fs = std::filesystem;

namespace {

bool has_name(const auto& items, const std::string& name) {
    for (const auto& i : items)
        if (i.name == name) return true;
    return false;
}

TEST(DemoMachine, EveryScanFindsSomethingOnIt) {
    test::ScopedHome home;
    const fs::path folder = home.path() / "build" / "demo-machine";
    std::string message;
    ASSERT_TRUE(sandbox::prepare_demo_machine(folder, message)) << message;
    // The suffix is added to the path text, so this is a sibling folder; none may remain after
    // success.
    EXPECT_FALSE(fs::exists(folder.string() + ".preparing"));
    SandboxMachine machine(folder);
    SystemScanner scanner(machine);

    const auto programs = scanner.get_program_updates();
    EXPECT_GE(programs.size(), 5u);
    // Gathered in the loop and checked after it, so the two ids may stand anywhere in the list.
    bool second_table = false, long_name = false;
    for (const auto& p : programs) {
        EXPECT_EQ(p.id.find(' '), std::string::npos);
        second_table = second_table || p.id == "Discord.Discord";
        long_name = long_name || p.id == "Microsoft.VCRedist.2015+.x64";
    }
    EXPECT_TRUE(second_table);
    EXPECT_TRUE(long_name);

    const auto drivers = scanner.get_driver_updates();
    EXPECT_GE(drivers.size(), 3u);
    EXPECT_FALSE(has_name(drivers, "NVIDIA - Display - 31.0.15.5222 (hidden by the user)"));
    EXPECT_TRUE(has_name(drivers, "Unknown Driver"));
    // The catalogue must hold at least one update that the scan leaves out, such as the hidden
    // one.
    EXPECT_GE(machine.load_state("windows_update.json")["updates"].size(), drivers.size() + 1);

    const auto cleanup = scanner.get_cleanup_items();
    // has_name() compares whole names, so the icon and space are part of each. The two positive
    // checks also prove the prefix right; with a wrong one the negative checks would pass for
    // nothing.
    const std::string bin = "\U0001F5D1\uFE0F ";
    EXPECT_TRUE(has_name(cleanup, bin + "User Temp"));
    EXPECT_TRUE(has_name(cleanup, bin + "Recycle Bin"));
    EXPECT_FALSE(has_name(cleanup, bin + "System Temp"));     // files under 0.1 MB
    EXPECT_FALSE(has_name(cleanup, bin + "Internet Cache"));  // only empty folders
    // Shows that the cache is left out although its folder exists.
    EXPECT_TRUE(fs::exists(machine.home() / "AppData/Local/Microsoft/Windows/INetCache"));

    const auto startup = scanner.get_startup_programs();
    std::set<std::string> labels;
    // Takes the text before the first " | ". Without a separator, find() gives npos and the whole
    // description is kept, which would fail the comparison below.
    for (const auto& s : startup) labels.insert(s.description.substr(0, s.description.find(" | ")));
    EXPECT_EQ(labels, (std::set<std::string>{"System (All Users)", "Current User", "System (32-bit)", "User (Once)",
                                             "User Startup", "All Users"}));
    EXPECT_TRUE(has_name(startup, "\U0001F680 OneDrive"));
    EXPECT_TRUE(has_name(startup, "\U0001F4C2 desktop"));
    EXPECT_FALSE(has_name(startup, "\U0001F680 OldUpdater"));  // empty data

    const auto tasks = machine.load_state("tasks.json");
    ASSERT_TRUE(tasks["tasks"].is_array());
    EXPECT_EQ(tasks["tasks"][0]["status"], "Ready");
    EXPECT_TRUE(machine.load_state("services.json")["wuauserv"]["running"].get<bool>());
}

TEST(DemoMachine, AnExistingMachineIsLeftAlone) {
    test::ScopedHome home;
    const fs::path folder = home.path() / "m";
    auto machine = SandboxMachine::create(folder);
    std::string message;
    ASSERT_TRUE(sandbox::prepare_demo_machine(folder, message));
    EXPECT_NE(message.find("already"), std::string::npos);
    // Still empty, so no demo content was put into the existing machine.
    EXPECT_TRUE(machine->load_state("packages.json").empty());
    test::write_file(home.path() / "file", "x");
    EXPECT_FALSE(sandbox::prepare_demo_machine(home.path() / "file", message));  // a file is in the way
    EXPECT_EQ(test::read_file(home.path() / "file"), "x");
}

}  // namespace
