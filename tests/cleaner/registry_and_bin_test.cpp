/*
 * Checks two jobs of SystemCleaner on a simulated machine: deleting a startup value from the
 * registry and emptying the recycle bin. Each fixture takes the machine from its own SandboxHome,
 * gives it to the cleaner and captures the log. A test seeds state, calls the cleaner, then
 * compares the returned bool, the log lines and the state read back from the machine. Faults are
 * switched on and left on, so later steps of a test run on top of the earlier ones.
 */
#include <gtest/gtest.h>

#include "support/machine_fixture.h"
#include "core/cleaner.h"
#include "platform/sandbox/state_util.h"

using namespace quorlin;
using namespace quorlin::test;
using quorlin::platform::Hive;
using quorlin::platform::RegistryValue;
using quorlin::platform::SandboxMachine;
using Json = nlohmann::ordered_json;
namespace sandbox = quorlin::platform::sandbox;

namespace {

// The key without its hive: the seeding helper takes the hive separately, while a startup item's
// path joins the two with a backslash.
const std::string kRun = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";

class RegistryStartup : public ::testing::Test {
protected:
    // The order of these members matters: machine is bound from home, and cleaner from machine, as
    // they are built top to bottom.
    SandboxHome home;
    SandboxMachine& machine = *home.machine;
    SystemCleaner cleaner{machine};
    LogCapture log;

    // Two values share the current user's key, so deleting Spotify can be seen to leave its
    // neighbour Discord in place.
    void SetUp() override {
        sandbox::put_registry_value(machine, Hive::CurrentUser, kRun, RegistryValue::string_value("Spotify", "spotify.exe"));
        sandbox::put_registry_value(machine, Hive::CurrentUser, kRun, RegistryValue::string_value("Discord", "discord.exe"));
        sandbox::put_registry_value(machine, Hive::LocalMachine, kRun, RegistryValue::string_value("Agent", "agent.exe"));
    }

    // The shown name is the value name behind a rocket symbol, and the success line logs it in
    // full. value_name holds the bare name as the registry has it.
    static StartupItem item(const std::string& path, const std::string& value_name) {
        StartupItem i;
        i.name = "\U0001F680 " + value_name;
        i.location = "registry";
        i.path = path;
        i.value_name = value_name;
        return i;
    }

    // Reads the Run key back in enumeration order, counting up until enum_value returns non-zero.
    // A key that cannot be opened also gives an empty list, so an empty result alone does not tell
    // the two apart.
    std::vector<std::string> value_names(Hive hive) {
        std::vector<std::string> names;
        std::unique_ptr<platform::RegistryKey> key;
        // Read access is enough here, which lets AccessDeniedAndNoRegistry list the local
        // machine's values after administrator rights are taken away.
        if (machine.registry()->open_key(hive, kRun, platform::KeyAccess::Read, key) != 0) return names;
        RegistryValue v;
        for (std::uint32_t i = 0; key->enum_value(i, v) == 0; ++i) names.push_back(v.name);
        return names;
    }

    // Compares the whole message, and walks the records itself because the trace flag has to sit
    // on the same record as the text.
    bool error_with_trace(const std::string& message) const {
        for (const auto& r : log.records())
            if (r.level == LogLevel::Error && r.message == message && r.has_trace) return true;
        return false;
    }
};

TEST_F(RegistryStartup, ValueIsDeletedInEitherHive) {
    EXPECT_TRUE(cleaner.disable_startup_item(item("HKEY_CURRENT_USER\\" + kRun, "Spotify")));
    EXPECT_TRUE(log.contains(LogLevel::Info, "Disabled registry startup: \U0001F680 Spotify"));
    EXPECT_EQ(value_names(Hive::CurrentUser), std::vector<std::string>{"Discord"});

    EXPECT_TRUE(cleaner.disable_startup_item(item("HKEY_LOCAL_MACHINE\\" + kRun, "Agent")));
    EXPECT_TRUE(value_names(Hive::LocalMachine).empty());
}

TEST_F(RegistryStartup, RefusalsTouchNothing) {
    struct Case {
        const char* label;
        StartupItem item;
        LogLevel level;
        std::string line;
    };
    // The hive is what stands before the first backslash, so "Computer\HKEY_CURRENT_USER\..." is
    // refused for "Computer". A path that starts with the Run key but leaves it through ".." is
    // refused too, as is a hive with no key behind it.
    const Case cases[] = {
        {"short hive", item("HKCU\\" + kRun, "Spotify"), LogLevel::Error, "Unknown registry hive: HKCU"},
        {"prefix before hive", item("Computer\\HKEY_CURRENT_USER\\" + kRun, "Spotify"), LogLevel::Error,
         "Unknown registry hive: Computer"},
        {"no value name", item("HKEY_CURRENT_USER\\" + kRun, ""), LogLevel::Error, "Registry path or value name missing"},
        {"no path", item("", "Spotify"), LogLevel::Error, "Registry path or value name missing"},
        {"value already gone", item("HKEY_CURRENT_USER\\" + kRun, "Gone"), LogLevel::Warning,
         "Registry key not found: HKEY_CURRENT_USER\\" + kRun},
        {"not a Run key", item("HKEY_CURRENT_USER\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run\\..\\Policies", "Spotify"),
         LogLevel::Error, "Not a startup registry key: HKEY_CURRENT_USER\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run\\..\\Policies"},
        {"hive root", item("HKEY_CURRENT_USER", "Spotify"), LogLevel::Error, "Not a startup registry key: HKEY_CURRENT_USER"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Two cases in a row expect the same "missing" line; without clearing, the second would
        // pass on the line logged by the first.
        log.clear();
        EXPECT_FALSE(cleaner.disable_startup_item(c.item));
        EXPECT_TRUE(log.contains(c.level, c.line)) << ::testing::PrintToString(log.all_messages());
        // Checked after each case, since all cases share one machine and a value lost in one would
        // falsify the next.
        EXPECT_EQ(value_names(Hive::CurrentUser), (std::vector<std::string>{"Spotify", "Discord"}));
    }
}

TEST_F(RegistryStartup, OtherRunKeysAreAcceptedInAnyCase) {
    const std::string run_once = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce";
    const std::string wow = "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Run";
    sandbox::put_registry_value(machine, Hive::CurrentUser, run_once, RegistryValue::string_value("Once", "once.exe"));
    sandbox::put_registry_value(machine, Hive::LocalMachine, wow, RegistryValue::string_value("Old", "old.exe"));
    // The value was stored under the mixed-case key, so this succeeds only if both the startup key
    // test and the lookup ignore case.
    EXPECT_TRUE(cleaner.disable_startup_item(item("HKEY_CURRENT_USER\\software\\microsoft\\windows\\currentversion\\runonce", "Once")));
    EXPECT_TRUE(cleaner.disable_startup_item(item("HKEY_LOCAL_MACHINE\\" + wow, "Old")));
}

TEST_F(RegistryStartup, AccessDeniedAndNoRegistry) {
    machine.set_admin(false);
    EXPECT_FALSE(cleaner.disable_startup_item(item("HKEY_LOCAL_MACHINE\\" + kRun, "Agent")));
    EXPECT_TRUE(error_with_trace("Error disabling registry startup: [WinError 5] Access is denied"));
    EXPECT_EQ(value_names(Hive::LocalMachine), std::vector<std::string>{"Agent"});

    // Set only after the values were read back, because value_names goes through the same
    // registry.
    machine.set_fault("registry_missing", true);
    EXPECT_FALSE(cleaner.disable_startup_item(item("HKEY_CURRENT_USER\\" + kRun, "Spotify")));
    EXPECT_TRUE(error_with_trace("Error disabling registry startup: registry access is not available on this system"));
}

class RecycleBin : public ::testing::Test {
protected:
    SandboxHome home;
    SandboxMachine& machine = *home.machine;
    SystemCleaner cleaner{machine};
    LogCapture log;
    // One item serves all tests; its last two fields stay zero even when a test has put files in
    // the bin.
    CleanupItem bin{"\U0001F5D1\uFE0F Recycle Bin", "", "RecycleBin", "recyclebin", 0.0, 0};

    // Loads the saved state anew at each call, so it shows what the cleaner has just done.
    Json items() { return machine.load_state("recycle_bin.json")["items"]; }
};

TEST_F(RecycleBin, EmptiedWithoutConfirmationOrProgress) {
    sandbox::add_recycle_bin_item(machine, "report.docx", 1263616);
    EXPECT_TRUE(cleaner.clean_item(bin));
    EXPECT_TRUE(log.contains(LogLevel::Info, "Recycle bin emptied successfully"));
    EXPECT_TRUE(items().empty());
    // 3 is 1 | 2, the SHEmptyRecycleBin flags for no confirmation and no progress window; the flag
    // for no sound, 4, is not among them.
    EXPECT_EQ(machine.load_state("recycle_bin.json")["last_empty_flags"], 3);
}

// The result follows what was deleted, not what is left: 0 items give false, 2 of 3 give true.
TEST_F(RecycleBin, FallbackDeletesItemByItem) {
    machine.set_fault("empty_recycle_bin_fails", true);
    const std::string failed = "SHEmptyRecycleBin failed: HRESULT 0x8000FFFF, trying fallback method";

    // Nothing in the bin: nothing deleted, false.
    EXPECT_FALSE(cleaner.clean_item(bin));
    EXPECT_TRUE(log.contains(LogLevel::Debug, failed));
    EXPECT_TRUE(log.contains(LogLevel::Info, "Recycle bin emptied (fallback method): 0 items"));

    // Three items, one refusing: the two others go, true.
    sandbox::add_recycle_bin_item(machine, "a.txt", 1 * 1024);
    sandbox::add_recycle_bin_item(machine, "b.txt", 2 * 1024);
    sandbox::add_recycle_bin_item(machine, "c.txt", 3 * 1024);
    auto state = machine.load_state("recycle_bin.json");
    // Items keep the order they were added in, so index 1 is b.txt. The change is made on a copy
    // and reaches the machine only through save_state.
    state["items"][1]["undeletable"] = true;
    machine.save_state("recycle_bin.json", state);
    log.clear();
    EXPECT_TRUE(cleaner.clean_item(bin));
    EXPECT_TRUE(log.contains(LogLevel::Info, "Recycle bin emptied (fallback method): 2 items"));
    ASSERT_EQ(items().size(), 1u);
    EXPECT_EQ(items()[0]["name"], "b.txt");
}

TEST_F(RecycleBin, FallbackThatCannotOpenTheBinOrNoCom) {
    // The first fault forces the fallback, the second makes the fallback fail as well; with only
    // one of them the error path would not be reached.
    machine.set_fault("empty_recycle_bin_fails", true);
    machine.set_fault("recycle_bin_unreadable", true);
    sandbox::add_recycle_bin_item(machine, "a.txt", 1 * 1024);
    EXPECT_FALSE(cleaner.clean_item(bin));
    bool traced = false;
    for (const auto& r : log.records())
        traced = traced || (r.level == LogLevel::Error && r.message.starts_with("Error emptying recycle bin: ") && r.has_trace);
    EXPECT_TRUE(traced) << ::testing::PrintToString(log.all_messages());
    EXPECT_EQ(items().size(), 1u);

    // The two earlier faults are still set, yet exactly one error may appear: missing COM support
    // is reported alone. The log is cleared first because the count would otherwise include the
    // previous error.
    machine.set_fault("com_missing", true);
    log.clear();
    EXPECT_FALSE(cleaner.clean_item(bin));
    ASSERT_EQ(log.messages(LogLevel::Error).size(), 1u);
    EXPECT_TRUE(log.messages(LogLevel::Error)[0].starts_with("COM support is missing - install"));
}

}  // namespace
