// The simulated net and schtasks answer as the real tools do where the actions
// and the backup rely on them.

#include <gtest/gtest.h>

#include "support/machine_fixture.h"

using namespace quorlin::test;
using quorlin::platform::ProcessOutcome;
using quorlin::platform::ProcessRequest;
using Json = nlohmann::ordered_json;

namespace {

// One command line and the answer it must give. An empty part is found in any output, so it leaves
// that stream unchecked.
struct ToolCase {
    const char* label;
    std::vector<std::string> arguments;
    int exit_code;
    std::string out_part;  // must be found in stdout
    std::string err_part;  // must be found in stderr
};

class Tools : public ::testing::Test {
protected:
    SandboxHome home;
    quorlin::platform::SandboxMachine& machine = *home.machine;

    // Runs a command straight on the simulated machine, without the cleaner in between. The time
    // limit is what ends a command that a fault makes hang.
    quorlin::platform::ProcessResult run(std::vector<std::string> arguments) {
        ProcessRequest request;
        request.arguments = std::move(arguments);
        request.time_limit = std::chrono::seconds(10);
        return machine.processes().run(request);
    }
    void check(const ToolCase& c) {
        SCOPED_TRACE(c.label);
        const auto r = run(c.arguments);
        // Exit code and output are worth comparing only for a process that ended. ASSERT leaves
        // just this function, so the caller's loop goes on with the next case.
        ASSERT_EQ(r.outcome, ProcessOutcome::Ended);
        EXPECT_EQ(r.exit_code, c.exit_code);
        EXPECT_NE(r.stdout_bytes.find(c.out_part), std::string::npos) << r.stdout_bytes;
        EXPECT_NE(r.stderr_bytes.find(c.err_part), std::string::npos) << r.stderr_bytes;
    }
};

TEST_F(Tools, NetStopsAndStartsServices) {
    // The cases run in this order on one machine and build on each other: "stop again" fails with
    // 2 only because "stop" came before it, and the same holds for the two starts.
    const ToolCase cases[] = {
        {"stop", {"net", "stop", "wuauserv"}, 0, "The Windows Update service was stopped successfully.", ""},
        {"stop again", {"net", "stop", "wuauserv"}, 2, "", "The Windows Update service is not started."},
        {"start by display name", {"net", "start", "Windows Update"}, 0, "The Windows Update service was started successfully.", ""},
        {"start again", {"NET.EXE", "START", "WUAUSERV"}, 2, "", "The requested service has already been started."},
        {"unknown service", {"net", "stop", "nosuch"}, 2, "", "The service name is invalid."},
        {"other command", {"net", "user"}, 1, "", "The syntax of this command is:"},
    };
    for (const auto& c : cases) check(c);
    // Refused repeats are recorded too, hence two stops and two starts. The unknown service and
    // "net user" leave no entry here.
    EXPECT_EQ(machine.load_state("services.json")["wuauserv"]["history"], Json({"stop", "stop", "start", "start"}));

    machine.set_admin(false);
    check({"not administrator", {"net", "stop", "wuauserv"}, 2, "", "System error 5 has occurred."});
    // The service was left running by the start above, so this shows that the refused stop changed
    // nothing.
    EXPECT_TRUE(machine.load_state("services.json")["wuauserv"]["running"].get<bool>());
    machine.set_fault("net_start_hangs", true);
    // Uses run instead of check, because check insists on a process that ended.
    EXPECT_EQ(run({"net", "start", "wuauserv"}).outcome, ProcessOutcome::TimedOut);
}

TEST_F(Tools, SchtasksChangesAndDeletesTasks) {
    // Updater says nothing about being enabled, while Sync may not be disabled but does not forbid
    // deletion. That lets one table cover both the refusal and the later successful delete of the
    // same task.
    machine.save_state("tasks.json", {{"tasks", Json::array({{{"name", "\\Updater"}, {"status", "Ready"}},
                                                             {{"name", "\\Vendor\\Sync"}, {"can_disable", false}}})}});
    // Order matters here as well: "enable" undoes the first case, and Sync must survive "not
    // allowed" so that the last case can delete it. Switches are taken with a slash or a dash and
    // in any case, and the leading backslash of a task name may be left out.
    const ToolCase cases[] = {
        {"disable without backslash, any case", {"schtasks", "/change", "/tn", "updater", "/disable"}, 0,
         "SUCCESS: The parameters of scheduled task \"updater\" have been changed.", ""},
        {"enable", {"schtasks", "-Change", "-TN", "\\Updater", "-ENABLE"}, 0, "SUCCESS", ""},
        {"both switches", {"schtasks", "/Change", "/TN", "\\Updater", "/ENABLE", "/DISABLE"}, 1, "", "ERROR: Invalid syntax."},
        {"not allowed", {"schtasks", "/Change", "/TN", "\\Vendor\\Sync", "/DISABLE"}, 1, "", "ERROR: Access is denied."},
        {"missing task", {"schtasks", "/Delete", "/TN", "\\Nope", "/F"}, 1, "", "ERROR: The system cannot find the file specified."},
        {"delete asks without /F", {"schtasks", "/Delete", "/TN", "\\Updater"}, 1, "Are you sure you want to remove the task", ""},
        {"no task name", {"schtasks", "/Delete", "/F"}, 1, "", "ERROR: Invalid syntax."},
        {"delete", {"schtasks", "/Delete", "/TN", "\\Vendor\\Sync", "/F"}, 0,
         "SUCCESS: The scheduled task \"\\Vendor\\Sync\" was successfully deleted.", ""},
    };
    for (const auto& c : cases) check(c);
    // Updater is back to Ready, with an enabled field that the changes added. It also outlived the
    // delete without /F, which printed its question and ended with 1.
    EXPECT_EQ(machine.load_state("tasks.json")["tasks"],
              Json::array({{{"name", "\\Updater"}, {"status", "Ready"}, {"enabled", true}}}));
}

TEST_F(Tools, SchtasksListsTasksFolderByFolder) {
    // Saved with the Vendor task first, so the root folder can lead the output only if the listing
    // orders the folders itself.
    machine.save_state("tasks.json", {{"tasks", Json::array({{{"name", "\\Vendor\\Sync"}, {"enabled", false}},
                                                             {{"name", "\\Updater"}, {"author", "User"}}})}});
    const auto r = run({"schtasks", "/query", "/fo", "LIST", "/v"});
    ASSERT_EQ(r.outcome, ProcessOutcome::Ended);
    EXPECT_EQ(r.exit_code, 0);
    const std::string& out = r.stdout_bytes;
    // The root folder comes first; labels fill a 38-character column.
    const auto root = out.find("Folder: \\\r\n");
    const auto vendor = out.find("Folder: \\Vendor\r\n");
    ASSERT_NE(root, std::string::npos);
    ASSERT_NE(vendor, std::string::npos);
    EXPECT_LT(root, vendor);
    EXPECT_NE(out.find("TaskName:                             \\Updater\r\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Author:                               User\r\n"), std::string::npos);
    // The search starts at the Vendor heading, so a match cannot come from the root folder's block
    // before it. A task with enabled set to false reads Disabled in both its status and its state.
    EXPECT_NE(out.find("Status:                               Disabled\r\n", vendor), std::string::npos);
    // The label takes 21 characters, so 17 spaces fill the column of 38.
    EXPECT_NE(out.find("Scheduled Task State:                 Disabled\r\n", vendor), std::string::npos);

    // A state without any "tasks" entry counts as an empty list, and listing nothing is a success
    // with exit code 0.
    machine.save_state("tasks.json", Json::object());
    check({"no tasks", {"schtasks", "/query", "/fo", "LIST", "/v"}, 0, "INFO: There are no scheduled tasks", ""});
    check({"other format", {"schtasks", "/query", "/fo", "CSV"}, 1, "", "ERROR: Invalid syntax."});
}

}  // namespace
