#pragma once
// Maintenance that runs by itself: one scheduled task of the program's own in
// Windows' Task Scheduler, under a folder of its own, that runs the program's
// command line (--scheduled-run ... --yes). The task is registered, read back
// and removed with schtasks and an XML definition, through the machine's
// process runner, so the simulated machine answers for it here.
//
// Nothing the user types reaches the task's command: the work is a set of
// switches and cleanup items named by the program's own labels, and the time
// is two numbers. The program's own path is refused when the Task Scheduler
// would read part of it as a variable.

#include <QDateTime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/machine.h"

namespace quorlin {

// The task's full name: a fixed one under the program's own folder, so that
// nothing else in the library is ever replaced or removed.
inline constexpr const char* kScheduleTaskFolder = "\\Quorlin Optimizer Pro";
inline constexpr const char* kScheduleTaskName = "\\Quorlin Optimizer Pro\\Scheduled maintenance";
// What the task runs the program with, before the work's own switches.
inline constexpr const char* kScheduledRunOption = "--scheduled-run";
// The history's source of what a scheduled run changed.
inline constexpr const char* kScheduleSource = "schedule";

enum class Frequency { Daily, Weekly, Monthly };
inline constexpr Frequency kFrequencies[] = {Frequency::Daily, Frequency::Weekly, Frequency::Monthly};

// "daily", "weekly", "monthly"; read back in any case.
const char* frequency_name(Frequency frequency);
std::optional<Frequency> frequency_named(const std::string& name);

// "HH:MM" (or "H:MM"), 00:00 to 23:59, digits only; nothing for anything else.
struct TimeOfDay {
    int hour = 12;
    int minute = 0;
    bool operator==(const TimeOfDay&) const = default;
};
std::optional<TimeOfDay> time_of_day(const std::string& text);
std::string time_text(TimeOfDay time);  // "09:05"

// What a scheduled run does, in this order: a backup set, the clean, the upgrade.
struct ScheduledWork {
    bool backup_before = false;
    bool clean_all = false;
    std::vector<std::string> clean = {};  // cleanup items by the program's labels ("User Temp")
    bool upgrade = false;            // every program offered, less those left alone

    bool operator==(const ScheduledWork&) const = default;
    bool cleans() const { return clean_all || !clean.empty(); }
};

// Every cleanup item by its label, in the scan's order: the names the command
// line takes and a schedule can clean.
std::vector<std::string> cleanup_labels();
// The label of a cleanup item given in any case ("user temp"); nothing when
// there is none of that name.
std::optional<std::string> cleanup_label(const std::string& given);

// Why the work cannot be scheduled (nothing chosen, both a whole clean and
// named items, an unknown item); nothing when it can.
std::optional<std::string> work_problem(const ScheduledWork& work);

// Whether the work touches what only an administrator may: the system's own
// folders and the Windows Update service for a clean, machine-wide installers
// (which would otherwise ask at a prompt nobody answers) for an upgrade.
bool needs_elevation(const ScheduledWork& work);

// The arguments the task runs the program with: --scheduled-run, the work's
// switches in a fixed order, --yes.
std::vector<std::string> scheduled_arguments(const ScheduledWork& work);
// Those arguments as the task's command line holds them, a word with a space quoted.
std::string scheduled_arguments_text(const ScheduledWork& work);
// The work of such arguments (the program's name not among them); nothing
// when they are not what scheduled_arguments makes.
std::optional<ScheduledWork> work_from_arguments(const std::vector<std::string>& arguments);

struct Schedule {
    Frequency frequency = Frequency::Weekly;
    TimeOfDay at;
    // Fixed by the first run: the day of the week (1 Monday ... 7 Sunday) for
    // a weekly run, the day of the month (1 ... 28) for a monthly one.
    int weekday = 1;
    int day_of_month = 1;
    std::string first_run;  // local time, "2027-01-05T12:00:00"
    ScheduledWork work;

    bool operator==(const Schedule&) const = default;
};

// The schedule that first runs at the next `at` after `now` (local time). A
// monthly one keeps to the days every month has: a first run after the 28th
// moves to the 1st of the next month.
Schedule plan_schedule(Frequency frequency, TimeOfDay at, ScheduledWork work, const QDateTime& now);

// "Weekly on Tuesday at 12:00" / "Monthly on day 5 at 03:00" / "Daily at 12:00".
std::string when_text(const Schedule& schedule);
// "back up the startup configuration, clean every item, upgrade programs"
std::string work_text(const ScheduledWork& work);

// The task's definition as the Task Scheduler takes it (its XML), running
// `program` (in the machine's own form). Conditions a laptop user expects:
// only on mains power (stopped when it goes to battery), started when
// available after a missed time, a clean only once the user has left the
// machine idle; network for an upgrade; elevated only where the work needs it.
std::string task_xml(const Schedule& schedule, const std::string& program);
// The schedule a definition of ours holds and the program it runs; nothing
// when the XML is not one (another task's, damaged, or work this version
// does not know).
struct ReadTask {
    Schedule schedule;
    std::string program;
    bool elevated = false;
};
std::optional<ReadTask> read_task_xml(const std::string& xml);

// The definition as the file schtasks reads: UTF-16 LE with its byte order mark.
std::string utf16_file_bytes(const std::string& xml);
// The output of a query: UTF-16 when it says so with a byte order mark,
// otherwise the machine's ANSI code page.
std::string decoded_task_output(const platform::Machine& machine, const std::string& bytes);

struct ScheduleOutcome {
    enum class Result {
        Done,        // registered / removed
        None,        // unschedule: there was no task of ours
        NeedsAdmin,  // the work needs rights this process lacks; nothing registered
        // The work needs those rights and the program is not installed where
        // only administrators can change it; nothing registered.
        NotInstalled,
        Failed,      // `error` says why
    };
    Result result = Result::Failed;
    std::string error;
};

struct ScheduleQuery {
    enum class Result {
        Found,       // `task` holds it
        None,        // no task of ours
        Unreadable,  // a task of ours that this version cannot read; `error` says why
        Failed,      // the Task Scheduler could not be asked; `error` says why
    };
    Result result = Result::Failed;
    std::optional<ReadTask> task;
    std::string error;
};

class Scheduler {
public:
    // `program`: what the task runs; empty means this running program.
    explicit Scheduler(platform::Machine& machine = platform::current_machine(), std::filesystem::path program = {});

    // Registers the task, replacing the program's own one. Each outcome is logged.
    ScheduleOutcome schedule(const Schedule& schedule);
    // Removes the program's own task, and only it.
    ScheduleOutcome unschedule();
    ScheduleQuery current();

private:
    platform::ProcessResult schtasks(std::vector<std::string> arguments);
    std::filesystem::path program_path();
    std::string program_text();

    platform::Machine& machine_;
    std::filesystem::path program_;
};

}  // namespace quorlin
