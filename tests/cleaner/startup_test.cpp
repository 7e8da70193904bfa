/*
 * Checks how SystemCleaner disables startup items that are shortcuts or scheduled tasks, and which
 * items it refuses. The cleaner works on a machine that passes through to the sandbox, except that
 * its process runner records each command before the simulated tools answer it. Tests therefore
 * set up state and faults on the sandbox machine, call disable_startup_item, and compare the log,
 * the files or task list, and the recorded commands. Refusals are checked as closely as successes:
 * nothing may be deleted and no program run.
 */
#include <gtest/gtest.h>

#include "support/machine_fixture.h"
#include "core/cleaner.h"
#include "platform/host/host_machine.h"

using namespace quorlin;
using namespace quorlin::test;
using quorlin::platform::SandboxMachine;
using Json = nlohmann::ordered_json;

namespace {

// Members depend on those above them: the runner wraps the machine's processes, recorded points to
// the runner, and the cleaner is given recorded. Reordering them would hand out references to
// objects not yet built.
class Startup : public ::testing::Test {
protected:
    SandboxHome sandbox;
    SandboxMachine& machine = *sandbox.machine;
    RecordingRunner runner{machine.processes()};
    // Built by a lambda called on the spot, because the override has to be set before the cleaner
    // below receives this machine.
    DelegatingMachine recorded = [this] {
        DelegatingMachine m(machine);
        m.runner_override = &runner;
        return m;
    }();
    // Takes recorded and not machine; otherwise runner.calls would stay empty and the checks that
    // no program ran would prove nothing.
    SystemCleaner cleaner{recorded};
    fs::path user_startup = machine.home() / "AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Startup";
    fs::path all_users_startup = machine.system_drive() / "ProgramData/Microsoft/Windows/Start Menu/Programs/Startup";
    LogCapture log;

    // The name is the file name without its extension behind a folder symbol, so Tool.lnk becomes
    // "📂 Tool". The path is in native form, while tests look at the file through its host path.
    StartupItem folder_item(const fs::path& file) const {
        StartupItem item;
        item.name = "\U0001F4C2 " + file.stem().string();
        item.path = machine.native_path(file);
        item.location = "folder";
        return item;
    }
    // With no task_name, the cleaner has to derive the task from the shown name by dropping the
    // symbol.
    StartupItem task_item(const std::string& name, const std::string& task_name = {}) const {
        StartupItem item;
        item.name = name;
        item.location = "taskscheduler";
        item.task_name = task_name;
        return item;
    }
    // Replaces the whole saved state, so no task from an earlier case stays behind.
    void set_tasks(const Json& tasks) { machine.save_state("tasks.json", {{"tasks", tasks}}); }
    Json tasks() const { return machine.load_state("tasks.json")["tasks"]; }
    // Matches only the start of the message, since some of these errors carry further text after
    // it.
    bool has_error_with_trace(const std::string& prefix) const {
        for (const auto& r : log.records())
            if (r.level == LogLevel::Error && r.message.starts_with(prefix) && r.has_trace) return true;
        return false;
    }
};

TEST(ProtectedStartup, NamesAreMatchedBySubstringInAnyCase) {
    struct Case {
        const char* name;
        bool expected;
    };
    // A match anywhere in the name counts, so a symbol in front does not matter and
    // "FileSystemWatcher" is caught although no separate word in it is protected. An empty name is
    // not protected.
    const Case cases[] = {
        {"\U0001F680 OneDriveSetup", true},         {"\U0001F4C2 onedrive", true},
        {"\U0001F4C2 FileSystemWatcher", true},     {"\U0001F680 EXPLORER Helper", true},
        {"Windows Security Notification", true},    {"\U0001F680 SecurityHealthSystray", true},
        {"\U0001F680 msmpeng", true},               {"\U0001F680 Spotify", false},
        {"\U0001F4C2 Discord Update", false},       {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_protected_startup(c.name), c.expected) << c.name;
}

TEST_F(Startup, ProtectedItemsAreRefusedAndNothingIsTouched) {
    write_file(user_startup / "OneDriveSetup.lnk", "shortcut");
    set_tasks(Json::array({{{"name", "\\Explorer Helper"}}}));
    // One item for each kind of location, to show that the name alone decides. The registry value
    // is never created: the refusal has to come before any lookup, or a different line would be
    // logged.
    const StartupItem items[] = {
        folder_item(user_startup / "OneDriveSetup.lnk"),
        task_item("\u23F0 Explorer Helper"),
        [] {
            StartupItem r;
            r.name = "\U0001F680 SecurityHealthSystray";
            r.location = "registry";
            r.path = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
            r.value_name = "SecurityHealth";
            return r;
        }(),
    };
    for (const auto& item : items) {
        EXPECT_FALSE(cleaner.disable_startup_item(item));
        EXPECT_TRUE(log.contains(LogLevel::Warning, "Protected startup item, not disabling: " + item.name));
    }
    EXPECT_TRUE(fs::exists(user_startup / "OneDriveSetup.lnk"));
    EXPECT_EQ(tasks().size(), 1u);
    // The task item would have needed schtasks, so an empty list proves it was refused before any
    // command.
    EXPECT_TRUE(runner.calls.empty());
}

TEST(StartupOffWindows, EveryItemIsRefusedBeforeTheProtectedTest) {
    ScopedHome home;
    platform::HostMachine host;
    SystemCleaner cleaner(host);
    LogCapture log;
    StartupItem item;
    item.name = "\U0001F680 OneDrive";
    item.location = "registry";
    EXPECT_FALSE(cleaner.disable_startup_item(item));
    // The item is also a protected one, so comparing the complete log shows which test came first:
    // a single line, and not the one about protection.
    EXPECT_EQ(log.all_messages(), std::vector<std::string>{"Startup management only available on Windows"});
}

TEST_F(Startup, UnknownLocationsAreRefused) {
    // "Registry" is in the list because locations, unlike protected names, must match in exact
    // case.
    for (const char* location : {"", "service", "Registry"}) {
        StartupItem item;
        item.name = "\U0001F680 Tool";
        item.location = location;
        EXPECT_FALSE(cleaner.disable_startup_item(item));
        EXPECT_TRUE(log.contains(LogLevel::Warning, std::string("Unknown startup location: ") + location));
    }
}

TEST_F(Startup, FolderItemsInEitherStartupFolderAreDeleted) {
    write_file(user_startup / "Tool.lnk", "user");
    write_file(all_users_startup / "Agent.lnk", "all users");
    for (const auto& file : {user_startup / "Tool.lnk", all_users_startup / "Agent.lnk"}) {
        const auto item = folder_item(file);
        EXPECT_TRUE(cleaner.disable_startup_item(item));
        EXPECT_FALSE(fs::exists(file));
        EXPECT_TRUE(log.contains(LogLevel::Info, "Disabled folder startup: " + item.name));
    }
}

TEST_F(Startup, FolderItemFailures) {
    // Gone: a warning. A folder in its place: an error with the trace. No path: an error.
    const auto gone = folder_item(user_startup / "Gone.lnk");
    EXPECT_FALSE(cleaner.disable_startup_item(gone));
    EXPECT_TRUE(log.contains(LogLevel::Warning, "Startup file not found: " + gone.path));

    // The folder is not empty, so the check below would notice a recursive delete.
    fs::create_directories(user_startup / "Folder.lnk" / "inside");
    EXPECT_FALSE(cleaner.disable_startup_item(folder_item(user_startup / "Folder.lnk")));
    EXPECT_TRUE(has_error_with_trace("Error disabling folder startup: [Errno 21] Is a directory"));
    EXPECT_TRUE(fs::exists(user_startup / "Folder.lnk" / "inside"));

    StartupItem no_path;
    no_path.name = "\U0001F4C2 Nothing";
    no_path.location = "folder";
    EXPECT_FALSE(cleaner.disable_startup_item(no_path));
    EXPECT_TRUE(log.contains(LogLevel::Error, "Startup item path missing"));
}

TEST_F(Startup, FolderItemsOutsideTheStartupFoldersAreRefused) {
    const fs::path system_file = machine.system_drive() / "Windows/System32/drivers/etc/hosts";
    write_file(system_file, "127.0.0.1 localhost");
    write_file(user_startup / "sub/Nested.lnk", "nested");
    // Being below a Startup folder is not enough. The second path begins with the folder but
    // climbs out through "..", the third lies one level too deep, and the last is the folder
    // itself; only a file directly inside is accepted.
    const std::string paths[] = {
        machine.native_path(system_file),
        machine.native_path(user_startup) + "\\..\\..\\..\\..\\..\\..\\..\\..\\..\\Windows\\System32\\drivers\\etc\\hosts",
        machine.native_path(user_startup / "sub/Nested.lnk"),
        machine.native_path(user_startup),
    };
    for (const auto& path : paths) {
        StartupItem item;
        item.name = "\U0001F4C2 hosts";
        item.location = "folder";
        item.path = path;
        EXPECT_FALSE(cleaner.disable_startup_item(item));
        EXPECT_TRUE(log.contains(LogLevel::Error, "Not a file in a Startup folder: " + path));
    }
    EXPECT_TRUE(fs::exists(system_file));
    EXPECT_TRUE(fs::exists(user_startup / "sub/Nested.lnk"));
}

TEST_F(Startup, FolderItemThatIsALinkLosesOnlyTheLink) {
    const fs::path target = sandbox.home.path() / "outside/program.exe";
    write_file(target, "program");
    // create_symlink does not make missing parent folders.
    fs::create_directories(user_startup);
    fs::create_symlink(target, user_startup / "Program.lnk");
    EXPECT_TRUE(cleaner.disable_startup_item(folder_item(user_startup / "Program.lnk")));
    // symlink_status looks at the link itself; a plain exists would follow it and report a
    // dangling link as gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(user_startup / "Program.lnk")));
    EXPECT_EQ(read_file(target), "program");
}

// Disabling is tried first and deleting only when that fails, so the number of commands tells
// which way was taken: 1 when disabling works, 2 when it does not. If both fail, the task list
// stays as it was.
TEST_F(Startup, TaskIsDisabledOrElseDeleted) {
    struct Case {
        const char* label;
        Json task;
        bool result;
        std::string line;
        Json remaining;  // the task list afterwards
        std::size_t runs;
    };
    // The variants are built from one another: neither inherits can_disable from cannot_disable
    // and adds can_delete. disabled is no input but the state expected after a successful change.
    const Json updater = {{"name", "\\Updater"}, {"status", "Ready"}, {"enabled", true}};
    Json cannot_disable = updater;
    cannot_disable["can_disable"] = false;
    Json neither = cannot_disable;
    neither["can_delete"] = false;
    Json disabled = updater;
    disabled["enabled"] = false;
    disabled["status"] = "Disabled";
    const Case cases[] = {
        {"disabled", updater, true, "Disabled scheduled task: Updater", Json::array({disabled}), 1},
        {"deleted", cannot_disable, true, "Deleted scheduled task: Updater", Json::array(), 2},
        {"neither", neither, false, "Failed to disable task: ERROR: Access is denied.", Json::array({neither}), 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        set_tasks(Json::array({c.task}));
        // Each case counts its commands from zero and indexes them from the front, so earlier
        // calls must go.
        runner.calls.clear();
        log.clear();
        EXPECT_EQ(cleaner.disable_startup_item(task_item("\u23F0 Updater")), c.result);
        EXPECT_TRUE(log.contains(c.result ? LogLevel::Info : LogLevel::Error, c.line))
            << ::testing::PrintToString(log.all_messages());
        EXPECT_EQ(tasks(), c.remaining);
        // ASSERT, because the next lines index into the calls and would read past the end of a
        // shorter list.
        ASSERT_EQ(runner.calls.size(), c.runs);
        EXPECT_EQ(runner.calls[0], (std::vector<std::string>{"schtasks", "/Change", "/TN", "Updater", "/DISABLE"}));
        if (c.runs == 2) {
            EXPECT_EQ(runner.calls[1], (std::vector<std::string>{"schtasks", "/Delete", "/TN", "Updater", "/F"}));
        }
        EXPECT_EQ(runner.limits[0], std::chrono::seconds(10));
    }
}

TEST_F(Startup, TaskNames) {
    set_tasks(Json::array({{{"name", "\\Vendor\\Sync Agent"}}, {{"name", "\\Updater"}}}));
    // The explicit task name wins over the item's name.
    EXPECT_TRUE(cleaner.disable_startup_item(task_item("\U0001F680 Something else", "\\Vendor\\Sync Agent")));
    // Index 3 is the argument after /TN, in both the change and the delete command.
    EXPECT_EQ(runner.calls.back()[3], "\\Vendor\\Sync Agent");

    // Names made of the symbols only leave nothing: no program is run.
    runner.calls.clear();
    for (const char* name : {"\u23F0 ", "\u23F0 \U0001F680 ", "   "}) {
        // The comparison below is with the complete log, so a line left from the previous name
        // would fail it.
        log.clear();
        EXPECT_FALSE(cleaner.disable_startup_item(task_item(name)));
        EXPECT_EQ(log.all_messages(), std::vector<std::string>{"Task name missing"});
    }
    EXPECT_TRUE(runner.calls.empty());

    // Other symbols name a task that does not exist: both commands fail, nothing changes.
    const Json before = tasks();
    // The name is passed as a single argument, so "/?" stays part of it and does not act as a
    // switch: the answer is a missing task and not a help text.
    EXPECT_FALSE(cleaner.disable_startup_item(task_item("\u23F0 *** /?")));
    EXPECT_TRUE(log.contains(LogLevel::Error, "Failed to disable task: ERROR: The system cannot find the file specified."));
    EXPECT_EQ(tasks(), before);
}

TEST_F(Startup, SchtasksThatHangsOrIsMissing) {
    set_tasks(Json::array({{{"name", "\\Updater"}}}));
    machine.set_fault("schtasks_hangs", true);
    // A time-out is handled as an error of its own, not as a refusal to disable, so the fallback
    // to deleting is skipped.
    EXPECT_FALSE(cleaner.disable_startup_item(task_item("\u23F0 Updater")));
    EXPECT_TRUE(has_error_with_trace("Error disabling task: timed out after 10 seconds"));
    EXPECT_EQ(runner.calls.size(), 1u) << "a time-out of the first command must not try the second";

    // Switched off first, so that the error below can only come from the missing program.
    machine.set_fault("schtasks_hangs", false);
    machine.set_fault("schtasks_missing", true);
    EXPECT_FALSE(cleaner.disable_startup_item(task_item("\u23F0 Updater")));
    EXPECT_TRUE(has_error_with_trace("Error disabling task: [WinError 2]"));
    // The task is still listed after both failures.
    EXPECT_EQ(tasks().size(), 1u);
}

}  // namespace
