/*
 * Feeds the scanner's own results to the cleaner and scans again, to prove that the two agree on
 * what an item means. Cleanup items go first, then startup items, and each item is passed on
 * exactly as the scan returned it.
 */
#include <gtest/gtest.h>

#include "support/machine_fixture.h"
#include "core/cleaner.h"
#include "core/scanner.h"
#include "platform/sandbox/state_util.h"

using namespace quorlin;
using namespace quorlin::test;
using quorlin::platform::Hive;
using quorlin::platform::RegistryValue;
namespace sandbox = quorlin::platform::sandbox;

namespace {

// What the actions did shows at the next scan of the same machine.
TEST(Rescan, CleanedAndDisabledItemsAreGoneAtTheNextScan) {
    SandboxHome home;
    auto& machine = *home.machine;
    const std::string big(200 * 1024, 'x');
    write_file(machine.home() / "AppData/Local/Temp/setup.log", big);
    write_file(machine.home() / "AppData/Local/Temp/cache/blob.bin", big);
    write_file(machine.system_drive() / "Windows/SoftwareDistribution/Download/update.cab", big);
    sandbox::add_recycle_bin_item(machine, "old.docx", 1263616);
    const std::string run = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
    sandbox::put_registry_value(machine, Hive::CurrentUser, run, RegistryValue::string_value("Spotify", "spotify.exe"));
    // The one protected entry: it must be refused and is what the last scan still finds.
    sandbox::put_registry_value(machine, Hive::CurrentUser, run, RegistryValue::string_value("OneDrive", "onedrive.exe"));
    sandbox::put_registry_value(machine, Hive::LocalMachine, run, RegistryValue::string_value("Agent", "agent.exe"));
    write_file(machine.home() / "AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Startup/Notes.lnk", "lnk");
    write_file(machine.system_drive() / "ProgramData/Microsoft/Windows/Start Menu/Programs/Startup/Helper.lnk", "lnk");

    SystemScanner scanner(machine);
    SystemCleaner cleaner(machine);

    const auto cleanup = scanner.get_cleanup_items();
    // Four seeded entries make three items, because setup.log and cache/blob.bin both lie in the
    // user's Temp folder.
    ASSERT_EQ(cleanup.size(), 3u);  // user temp, update cache, recycle bin
    for (const auto& item : cleanup) EXPECT_TRUE(cleaner.clean_item(item)) << item.name;
    // An empty recycle bin is not listed either.
    EXPECT_TRUE(scanner.get_cleanup_items().empty());

    const auto startup = scanner.get_startup_programs();
    // Three registry values from two hives and two shortcuts from two Startup folders.
    ASSERT_EQ(startup.size(), 5u);
    // The expected result is computed from the name: true when "OneDrive" is not in it, false when
    // it is. The loop runs over the first scan's list, so deleting entries does not disturb it.
    for (const auto& item : startup) EXPECT_EQ(cleaner.disable_startup_item(item), item.name.find("OneDrive") == std::string::npos) << item.name;
    const auto after_startup = scanner.get_startup_programs();
    ASSERT_EQ(after_startup.size(), 1u);
    EXPECT_EQ(after_startup[0].name, "\U0001F680 OneDrive");
}

}  // namespace
