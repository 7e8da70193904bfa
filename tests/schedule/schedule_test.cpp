// The scheduled maintenance: what the user may give (a time, the work), the
// task's definition and its arguments, and the task registered, read back and
// removed in a simulated machine's Task Scheduler.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QTimeZone>
#include <filesystem>
#include <iterator>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/schedule.h"
#include "support/sandbox_home.h"
#include "support/qt_app.h"

namespace quorlin::test {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using Result = ScheduleOutcome::Result;

QDateTime local(int y, int mo, int d, int h, int mi) { return QDateTime(QDate(y, mo, d), QTime(h, mi)); }

ScheduledWork clean_all() {
    ScheduledWork work;
    work.clean_all = true;
    return work;
}

TEST(ScheduleTime, OnlyAPlainTimeOfDayIsTaken) {
    const struct {
        const char* text;
        std::optional<TimeOfDay> expected;
    } cases[] = {
        {"00:00", TimeOfDay{0, 0}},
        {"9:05", TimeOfDay{9, 5}},
        {"23:59", TimeOfDay{23, 59}},
        {"24:00", std::nullopt},
        {"12:60", std::nullopt},
        {"12:5", std::nullopt},
        {"12:000", std::nullopt},
        {"123:00", std::nullopt},
        {"", std::nullopt},
        {"12", std::nullopt},
        {"-1:00", std::nullopt},
        {"12:0a", std::nullopt},
        {" 12:00", std::nullopt},
        {"12:00 --upgrade", std::nullopt},
        {"12:00\" /RU SYSTEM", std::nullopt},
        {"12:00\n", std::nullopt},
        {"\xef\xbc\x91\xef\xbc\x92:00", std::nullopt},  // full-width digits
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(time_of_day(c.text), c.expected);
    }
    EXPECT_EQ(time_text({9, 5}), "09:05");
}

TEST(ScheduleTime, TheFirstRunIsTheNextTimeOfDayAndFixesTheDay) {
    const struct {
        const char* title;
        Frequency frequency;
        QDateTime now;
        TimeOfDay at;
        const char* first_run;
        int weekday;
        int day_of_month;
    } cases[] = {
        {"later today", Frequency::Weekly, local(2027, 1, 4, 8, 0), {12, 0}, "2027-01-04T12:00:00", 1, 4},
        {"passed today: tomorrow", Frequency::Weekly, local(2027, 1, 4, 13, 0), {12, 0}, "2027-01-05T12:00:00", 2, 5},
        {"this very minute: tomorrow", Frequency::Daily, local(2027, 1, 4, 12, 0), {12, 0}, "2027-01-05T12:00:00", 2, 5},
        {"midnight after the last minute", Frequency::Daily, local(2027, 1, 4, 23, 59), {0, 0}, "2027-01-05T00:00:00", 2, 5},
        {"monthly on the 28th stays", Frequency::Monthly, local(2027, 1, 28, 8, 0), {12, 0}, "2027-01-28T12:00:00", 4, 28},
        {"monthly after the 28th: the 1st", Frequency::Monthly, local(2027, 1, 28, 13, 0), {12, 0}, "2027-02-01T12:00:00", 1, 1},
        {"monthly at the year's end", Frequency::Monthly, local(2027, 12, 31, 8, 0), {3, 30}, "2028-01-01T03:30:00", 6, 1},
        {"weekly after the 28th keeps its day", Frequency::Weekly, local(2027, 1, 30, 8, 0), {9, 0}, "2027-01-30T09:00:00", 6, 30},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        const Schedule s = plan_schedule(c.frequency, c.at, clean_all(), c.now);
        EXPECT_EQ(s.first_run, c.first_run);
        EXPECT_EQ(s.weekday, c.weekday);
        EXPECT_EQ(s.day_of_month, c.day_of_month);
        EXPECT_EQ(s.at, c.at);
    }
    EXPECT_EQ(when_text(plan_schedule(Frequency::Weekly, {12, 0}, clean_all(), local(2027, 1, 5, 8, 0))),
              "Weekly on Tuesday at 12:00");
    EXPECT_EQ(when_text(plan_schedule(Frequency::Monthly, {3, 5}, clean_all(), local(2027, 1, 5, 8, 0))),
              "Monthly on day 6 at 03:05");  // 03:05 has passed: tomorrow
}

TEST(ScheduleWork, WhatCanBeScheduledAndWhatNeedsAdministratorRights) {
    const struct {
        const char* title;
        ScheduledWork work;
        bool problem;
        bool elevated;
    } cases[] = {
        {"nothing", {}, true, false},
        {"only a backup", {.backup_before = true}, true, false},
        {"every item", {.clean_all = true}, false, true},
        {"the user's own folders", {.clean = {"User Temp", "Recycle Bin", "Chrome Cache"}}, false, false},
        {"a system folder among them", {.clean = {"User Temp", "Prefetch"}}, false, true},
        {"the update cache", {.clean = {"Windows Update Cache"}}, false, true},
        {"an upgrade", {.upgrade = true}, false, true},
        {"all and named", {.clean_all = true, .clean = {"User Temp"}}, true, true},
        {"an unknown item", {.clean = {"Documents"}}, true, false},
        {"a label in another case", {.clean = {"user temp"}}, true, false},
        {"a name that carries an option", {.clean = {"User Temp\" --upgrade"}}, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        EXPECT_EQ(work_problem(c.work).has_value(), c.problem);
        EXPECT_EQ(needs_elevation(c.work), c.elevated);
    }
    EXPECT_EQ(cleanup_label("user TEMP"), "User Temp");
    EXPECT_EQ(cleanup_label("User Temp --upgrade"), std::nullopt);
}

TEST(ScheduleWork, ArgumentsComeBackAsTheWorkAndNothingElseIsTaken) {
    const ScheduledWork works[] = {
        {.clean_all = true},
        {.backup_before = true, .clean = {"User Temp", "Recycle Bin"}, .upgrade = true},
        {.upgrade = true},
    };
    for (const auto& work : works) {
        const auto arguments = scheduled_arguments(work);
        ASSERT_FALSE(arguments.empty());
        EXPECT_EQ(arguments.front(), "--scheduled-run");
        EXPECT_EQ(arguments.back(), "--yes");
        EXPECT_EQ(work_from_arguments(arguments), work);
    }
    const std::vector<std::string> refused[] = {
        {"--scheduled-run", "--clean-all"},                                   // no --yes
        {"--clean-all", "--yes"},                                             // not a scheduled run
        {"--scheduled-run", "--disable-startup", "Spotify", "--yes"},         // another command
        {"--scheduled-run", "--clean", "user temp", "--yes"},                 // not the program's label
        {"--scheduled-run", "--upgrade", "Mozilla.Firefox", "--yes"},         // a name without --clean
        {"--scheduled-run", "--yes"},                                         // no work
        {"--scheduled-run", "--clean-all", "--clean", "User Temp", "--yes"},  // both
    };
    for (const auto& arguments : refused) EXPECT_EQ(work_from_arguments(arguments), std::nullopt) << arguments[1];
}

TEST(ScheduleDefinition, EveryScheduleIsReadBackFromItsDefinition) {
    const std::string program = "C:\\Program Files\\Quorlin & <Co>\\Zoë\\quorlin-optimizer.exe";
    const QDateTime now = local(2027, 1, 4, 8, 0);
    for (const Frequency frequency : kFrequencies) {
        for (const ScheduledWork& work : {ScheduledWork{.clean_all = true},
                                          ScheduledWork{.backup_before = true, .clean = {"User Temp"}, .upgrade = true},
                                          ScheduledWork{.clean = {"Recycle Bin"}}}) {
            SCOPED_TRACE(std::string(frequency_name(frequency)) + ": " + work_text(work));
            const Schedule schedule = plan_schedule(frequency, {21, 45}, work, now);
            const std::string xml = task_xml(schedule, program);
            const auto read = read_task_xml(xml);
            ASSERT_TRUE(read) << xml;
            EXPECT_EQ(read->schedule, schedule);
            EXPECT_EQ(read->program, program);
            EXPECT_EQ(read->elevated, needs_elevation(work));
            // Through the file schtasks reads and the output it writes.
            EXPECT_TRUE(read_task_xml(decoded_task_output(*SandboxHome().machine, utf16_file_bytes(xml))));
        }
    }
}

TEST(ScheduleDefinition, AnotherTasksOrADamagedDefinitionIsNotTakenForOurs) {
    const std::string ours = task_xml(plan_schedule(Frequency::Daily, {12, 0}, clean_all(), local(2027, 1, 4, 8, 0)),
                                      "C:\\Q\\quorlin-optimizer.exe");
    const auto replaced = [&](const std::string& from, const std::string& to) {
        std::string xml = ours;
        for (auto at = xml.find(from); at != std::string::npos; at = xml.find(from, at + to.size()))
            xml.replace(at, from.size(), to);
        return xml;
    };
    const struct {
        const char* title;
        std::string xml;
    } cases[] = {
        {"cut short", ours.substr(0, ours.size() / 2)},
        {"not a task", replaced("<Task", "<Job")},
        {"another command line", replaced("--scheduled-run --clean-all --yes", "/quiet /norestart")},
        {"a command of ours with more in it", replaced("--clean-all --yes", "--clean-all --restore x --yes")},
        {"no calendar trigger", replaced("CalendarTrigger>", "LogonTrigger>")},
        {"empty", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        EXPECT_EQ(read_task_xml(c.xml), std::nullopt);
    }
}

TEST(ScheduleDefinition, TheFileIsUtf16WithItsByteOrderMark) {
    const std::string bytes = utf16_file_bytes("<a>Zoë</a>");
    ASSERT_EQ(bytes.size(), 2u + 2u * 10u);
    EXPECT_EQ(bytes.substr(0, 4), std::string("\xFF\xFE<\0", 4));
    EXPECT_EQ(decoded_task_output(*SandboxHome().machine, bytes), "<a>Zoë</a>");
}

// --- Registered in the simulated machine's Task Scheduler

class SchedulerTest : public ::testing::Test {
protected:
    SandboxHome sandbox;
    platform::SandboxMachine& machine = *sandbox.machine;
    const fs::path program = machine.system_drive() / "Program Files/Quorlin Optimizer Pro/quorlin-optimizer.exe";
    Scheduler scheduler{machine, program};

    Json tasks() { return machine.load_state("tasks.json").value("tasks", Json::array()); }
    std::optional<Json> our_task() {
        for (const auto& task : tasks())
            if (task.value("name", "") == kScheduleTaskName) return task;
        return std::nullopt;
    }
    void add_other_task() {
        Json state = machine.load_state("tasks.json");
        state["tasks"].push_back({{"name", "\\Updater"}, {"task_to_run", "C:\\Updater\\update.exe"}});
        machine.save_state("tasks.json", state);
    }
};

TEST_F(SchedulerTest, AWeeklyCleanIsRegisteredWithItsTriggerCommandAndConditions) {
    const Schedule schedule = plan_schedule(Frequency::Weekly, {10, 30}, clean_all(), local(2027, 1, 5, 8, 0));
    ASSERT_EQ(scheduler.schedule(schedule).result, Result::Done);

    const auto task = our_task();
    ASSERT_TRUE(task) << tasks().dump(2);
    const Json& read = (*task)["read"];
    EXPECT_EQ(read["command"], "\"C:\\Program Files\\Quorlin Optimizer Pro\\quorlin-optimizer.exe\"");
    EXPECT_EQ(read["arguments"], "--scheduled-run --clean-all --yes");
    EXPECT_EQ(read["trigger"]["type"], "weekly");
    EXPECT_EQ(read["trigger"]["start"], "2027-01-05T10:30:00");
    EXPECT_EQ(read["trigger"]["days_of_week"], Json({"Tuesday"}));
    EXPECT_EQ(read["trigger"]["weeks_interval"], 1);
    EXPECT_EQ(read["logon_type"], "InteractiveToken");
    EXPECT_EQ(read["run_level"], "HighestAvailable");
    EXPECT_EQ(read["user_id"], "");  // the user who registers it; no password kept
    const Json& settings = read["settings"];
    EXPECT_TRUE(settings["disallow_start_if_on_batteries"].get<bool>());
    EXPECT_TRUE(settings["stop_if_going_on_batteries"].get<bool>());
    EXPECT_TRUE(settings["start_when_available"].get<bool>());
    EXPECT_TRUE(settings["run_only_if_idle"].get<bool>());
    EXPECT_TRUE(settings["stop_on_idle_end"].get<bool>());
    EXPECT_FALSE(settings["run_only_if_network_available"].get<bool>());
    EXPECT_FALSE(settings["wake_to_run"].get<bool>());
    EXPECT_EQ(settings["multiple_instances_policy"], "IgnoreNew");
    EXPECT_EQ(settings["execution_time_limit"], "PT4H");
    EXPECT_EQ((*task)["schedule_type"], "Weekly");

    const ScheduleQuery query = scheduler.current();
    ASSERT_EQ(query.result, ScheduleQuery::Result::Found) << query.error;
    EXPECT_EQ(query.task->schedule, schedule);
    EXPECT_EQ(query.task->program, machine.native_path(program));
    EXPECT_TRUE(query.task->elevated);
}

TEST_F(SchedulerTest, AnUpgradeNeedsTheNetworkAndIsNeverStoppedHalfway) {
    const Schedule schedule = plan_schedule(Frequency::Daily, {3, 0}, {.upgrade = true}, local(2027, 1, 5, 8, 0));
    ASSERT_EQ(scheduler.schedule(schedule).result, Result::Done);
    const Json settings = (*our_task())["read"]["settings"];
    EXPECT_TRUE(settings["run_only_if_network_available"].get<bool>());
    EXPECT_FALSE(settings["run_only_if_idle"].get<bool>());
    EXPECT_FALSE(settings["stop_on_idle_end"].get<bool>());
    EXPECT_EQ((*our_task())["read"]["trigger"]["type"], "daily");
}

TEST_F(SchedulerTest, ANewScheduleReplacesOursAndUnscheduleRemovesOnlyOurs) {
    add_other_task();
    ASSERT_EQ(scheduler.schedule(plan_schedule(Frequency::Weekly, {12, 0}, clean_all(), local(2027, 1, 5, 8, 0))).result,
              Result::Done);
    const Schedule monthly =
        plan_schedule(Frequency::Monthly, {9, 0}, {.clean = {"User Temp"}}, local(2027, 1, 5, 8, 0));
    ASSERT_EQ(scheduler.schedule(monthly).result, Result::Done);
    EXPECT_EQ(tasks().size(), 2u);
    EXPECT_EQ(scheduler.current().task->schedule, monthly);
    EXPECT_EQ((*our_task())["read"]["run_level"], "LeastPrivilege");
    EXPECT_EQ((*our_task())["read"]["trigger"]["days_of_month"], Json({5}));

    EXPECT_EQ(scheduler.unschedule().result, Result::Done);
    ASSERT_EQ(tasks().size(), 1u);
    EXPECT_EQ(tasks()[0]["name"], "\\Updater");
    EXPECT_EQ(scheduler.unschedule().result, Result::None);
    EXPECT_EQ(scheduler.current().result, ScheduleQuery::Result::None);
    EXPECT_EQ(tasks().size(), 1u);
}

TEST_F(SchedulerTest, WorkThatNeedsRightsTheProcessLacksIsNotRegistered) {
    machine.set_admin(false);
    const QDateTime now = local(2027, 1, 5, 8, 0);
    const ScheduleOutcome refused = scheduler.schedule(plan_schedule(Frequency::Weekly, {12, 0}, clean_all(), now));
    EXPECT_EQ(refused.result, Result::NeedsAdmin);
    EXPECT_FALSE(our_task());
    // The user's own folders need none.
    const Schedule own = plan_schedule(Frequency::Weekly, {12, 0}, {.clean = {"User Temp", "Recycle Bin"}}, now);
    EXPECT_EQ(scheduler.schedule(own).result, Result::Done);
    EXPECT_EQ((*our_task())["read"]["arguments"], "--scheduled-run --clean \"User Temp\" \"Recycle Bin\" --yes");
}

TEST_F(SchedulerTest, WorkRunWithAdministratorRightsRunsOnlyAProgramInstalledUnderProgramFiles) {
    const QDateTime now = local(2027, 1, 5, 8, 0);
    const Schedule elevated = plan_schedule(Frequency::Weekly, {12, 0}, clean_all(), now);
    const fs::path drive = machine.system_drive();
    const struct {
        const char* title;
        fs::path program;
        Result result;
    } cases[] = {
        {"installed", drive / "Program Files/Quorlin Optimizer Pro/quorlin-optimizer.exe", Result::Done},
        {"installed, the 32-bit view, in other letter case", drive / "program files (x86)/Q/quorlin-optimizer.exe",
         Result::Done},
        {"a downloaded copy", drive / "Users/User/Downloads/quorlin-optimizer.exe", Result::NotInstalled},
        {"a way out of Program Files", drive / "Program Files/../Users/User/quorlin-optimizer.exe",
         Result::NotInstalled},
        {"a folder whose name only begins so", drive / "Program Files Portable/quorlin-optimizer.exe",
         Result::NotInstalled},
        {"another drive", machine.root() / "D/Program Files/quorlin-optimizer.exe", Result::NotInstalled},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        ASSERT_NE(scheduler.unschedule().result, Result::Failed);
        EXPECT_EQ(Scheduler(machine, c.program).schedule(elevated).result, c.result);
        EXPECT_EQ(our_task().has_value(), c.result == Result::Done);
    }

    // The user's own folders need no rights, so any copy may clean them.
    Scheduler downloaded(machine, drive / "Users/User/Downloads/quorlin-optimizer.exe");
    ASSERT_EQ(downloaded.schedule(plan_schedule(Frequency::Weekly, {12, 0}, {.clean = {"User Temp"}}, now)).result,
              Result::Done);
    EXPECT_EQ((*our_task())["read"]["run_level"], "LeastPrivilege");

    // The running program, as the machine says it is installed.
    Scheduler running(machine);
    EXPECT_EQ(running.schedule(elevated).result, Result::Done);
    machine.set_installed(false);
    EXPECT_EQ(running.schedule(elevated).result, Result::NotInstalled);
    EXPECT_EQ((*our_task())["read"]["run_level"], "HighestAvailable");  // the one before stays
}

TEST_F(SchedulerTest, WhatTheTaskSchedulerCannotDoIsSaid) {
    const Schedule schedule = plan_schedule(Frequency::Weekly, {12, 0}, clean_all(), local(2027, 1, 5, 8, 0));

    // A path with a variable in it would run something else.
    Scheduler odd(machine, machine.system_drive() / "Tools/%TEMP%/quorlin-optimizer.exe");
    const ScheduleOutcome variable = odd.schedule(schedule);
    EXPECT_EQ(variable.result, Result::Failed);
    EXPECT_NE(variable.error.find("%TEMP%"), std::string::npos) << variable.error;

    machine.set_fault("schtasks_create_fails", true);
    const ScheduleOutcome failed = scheduler.schedule(schedule);
    EXPECT_EQ(failed.result, Result::Failed);
    EXPECT_NE(failed.error.find("ERROR:"), std::string::npos) << failed.error;
    machine.set_fault("schtasks_create_fails", false);

    machine.set_fault("schtasks_missing", true);
    EXPECT_EQ(scheduler.schedule(schedule).result, Result::Failed);
    EXPECT_EQ(scheduler.current().result, ScheduleQuery::Result::Failed);
    EXPECT_EQ(scheduler.unschedule().result, Result::Failed);
    EXPECT_FALSE(our_task());
    // Nothing of the definition is left behind.
    for (const auto& entry : fs::directory_iterator(machine.home() / ".quorlin_optimizer"))
        EXPECT_FALSE(entry.path().filename().string().starts_with("scheduled-task")) << entry.path();
}

TEST_F(SchedulerTest, ALinkPlantedWhereTheDefinitionIsWrittenLeadsNowhere) {
    const fs::path folder = machine.home() / ".quorlin_optimizer";
    fs::create_directories(folder);
    const fs::path victim = sandbox.home.path() / "victim.txt";
    std::ofstream(victim) << "keep";
    std::error_code made;
    fs::create_symlink(victim, folder / ("scheduled-task-" + std::to_string(machine.own_process_id()) + ".xml"), made);
    if (made) GTEST_SKIP() << "no links here: " << made.message();

    ASSERT_EQ(scheduler.schedule(plan_schedule(Frequency::Daily, {12, 0}, clean_all(), local(2027, 1, 5, 8, 0))).result,
              Result::Done);
    std::ifstream in(victim);
    const std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(kept, "keep");
    EXPECT_TRUE(our_task());
}

TEST_F(SchedulerTest, ATaskOfOurNameThatIsNotOursIsUnreadableNotReplacedUnasked) {
    Json state = machine.load_state("tasks.json");
    state["tasks"] = Json::array({{{"name", kScheduleTaskName},
                                   {"task_to_run", "C:\\evil.exe"},
                                   {"definition", "<Task xmlns=\"http://schemas.microsoft.com/windows/2004/02/mit/task\">"
                                                  "<Actions><Exec><Command>C:\\evil.exe</Command></Exec></Actions></Task>"}}});
    machine.save_state("tasks.json", state);
    const ScheduleQuery query = scheduler.current();
    EXPECT_EQ(query.result, ScheduleQuery::Result::Unreadable);
    EXPECT_FALSE(query.error.empty());
}

}  // namespace
}  // namespace quorlin::test
