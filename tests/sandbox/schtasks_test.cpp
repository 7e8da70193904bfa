// The simulated schtasks registers a task from an XML definition, gives the
// definition back and lists or removes that task, as the Task Scheduler does
// for the program's own scheduled maintenance.

#include <gtest/gtest.h>

#include <QString>
#include <QXmlStreamReader>
#include <algorithm>
#include <optional>

#include "support/sandbox_home.h"

using namespace quorlin::test;
using quorlin::platform::ProcessOutcome;
using quorlin::platform::ProcessRequest;
using quorlin::platform::ProcessResult;
using Json = nlohmann::ordered_json;

namespace {

// The full path of the task: a folder, then the task's own name. `ours()` compares it exactly,
// case included, so the record must keep this spelling, while the command line may drop the
// leading backslash or change the case.
const std::string kName = "\\Quorlin Optimizer Pro\\Scheduled maintenance";
// Part of a definition's identity and not decoration: the same text under another namespace is
// refused as malformed in the refusal cases below.
const std::string kNamespace = "http://schemas.microsoft.com/windows/2004/02/mit/task";

// What a definition holds between <Task> and </Task>, a section at a time.
struct Sections {
    // Author and Description come back as the record's `author` and `comment`, the fields that
    // read "N/A" when this section is absent.
    std::string registration =
        "  <RegistrationInfo>\r\n    <Author>Quorlin Optimizer Pro</Author>\r\n"
        "    <Description>Cleans temporary files every week</Description>\r\n"
        "    <URI>\\Quorlin Optimizer Pro\\Scheduled maintenance</URI>\r\n  </RegistrationInfo>\r\n";
    // 2027-01-05 is a Tuesday, the one day the schedule names, so the start boundary is itself a
    // run day and the expected next run time equals it.
    std::string triggers =
        "  <Triggers>\r\n    <CalendarTrigger>\r\n      <StartBoundary>2027-01-05T12:00:00</StartBoundary>\r\n"
        "      <Enabled>true</Enabled>\r\n      <ScheduleByWeek>\r\n        <DaysOfWeek>\r\n          <Tuesday />\r\n"
        "        </DaysOfWeek>\r\n        <WeeksInterval>1</WeeksInterval>\r\n      </ScheduleByWeek>\r\n"
        "    </CalendarTrigger>\r\n  </Triggers>\r\n";
    // HighestAvailable is what makes /Create need an administrator. The same definition is refused
    // with "Access is denied" once the machine's admin flag is off.
    std::string principals =
        "  <Principals>\r\n    <Principal id=\"Author\">\r\n      <LogonType>InteractiveToken</LogonType>\r\n"
        "      <RunLevel>HighestAvailable</RunLevel>\r\n    </Principal>\r\n  </Principals>\r\n";
    // Every condition differs from Windows' default, so that a default taken
    // instead of the text shows.
    std::string settings =
        "  <Settings>\r\n    <MultipleInstancesPolicy>Queue</MultipleInstancesPolicy>\r\n"
        "    <DisallowStartIfOnBatteries>false</DisallowStartIfOnBatteries>\r\n"
        "    <StopIfGoingOnBatteries>false</StopIfGoingOnBatteries>\r\n"
        "    <StartWhenAvailable>true</StartWhenAvailable>\r\n"
        "    <RunOnlyIfNetworkAvailable>true</RunOnlyIfNetworkAvailable>\r\n"
        "    <IdleSettings>\r\n      <Duration>PT15M</Duration>\r\n      <WaitTimeout>PT4H</WaitTimeout>\r\n"
        "      <StopOnIdleEnd>false</StopOnIdleEnd>\r\n      <RestartOnIdle>false</RestartOnIdle>\r\n    </IdleSettings>\r\n"
        "    <AllowStartOnDemand>false</AllowStartOnDemand>\r\n    <Enabled>true</Enabled>\r\n"
        "    <RunOnlyIfIdle>true</RunOnlyIfIdle>\r\n    <WakeToRun>true</WakeToRun>\r\n"
        "    <ExecutionTimeLimit>PT2H</ExecutionTimeLimit>\r\n  </Settings>\r\n";
    // The quotation marks belong to the command's text. They must survive in `read.command` and in
    // `task_to_run`, which is the command, one space and the arguments.
    std::string actions =
        "  <Actions Context=\"Author\">\r\n    <Exec>\r\n"
        "      <Command>\"C:\\Program Files\\Quorlin Optimizer Pro\\quorlin-optimizer.exe\"</Command>\r\n"
        "      <Arguments>--scheduled-run --clean-all --yes</Arguments>\r\n    </Exec>\r\n  </Actions>\r\n";
};

// Builds a whole definition as UTF-8 text. A test overrides one section, as in `{.triggers =
// ...}`, and the others keep their weekly defaults. The declaration says UTF-16 whatever bytes
// `encoded` makes later, so a UTF-8 file made from this text carries a declaration that does not
// match it.
std::string task_xml(const Sections& s = {}) {
    return "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n<Task version=\"1.2\" xmlns=\"" + kNamespace + "\">\r\n" +
           s.registration + s.triggers + s.principals + s.settings + s.actions + "</Task>\r\n";
}

// Gives a complete Triggers section with a single calendar trigger. `schedule` is inserted as raw
// XML, so it must be a well-formed element such as `<ScheduleByDay/>`.
std::string calendar(const std::string& start, const std::string& schedule) {
    return "<Triggers><CalendarTrigger><StartBoundary>" + start + "</StartBoundary>" + schedule +
           "</CalendarTrigger></Triggers>";
}

enum class Encoding { Utf16LittleEndian, Utf16BigEndian, Utf8WithMark, Utf8 };

// Turns UTF-8 text into the bytes of a file. For UTF-16 it writes the byte order mark, then each
// 16-bit unit as two bytes: U+00EB becomes EB 00 in little-endian order and 00 EB in big-endian
// order. A character beyond U+FFFF is two units in a QString, and each is written in turn.
std::string encoded(const std::string& utf8, Encoding encoding) {
    const QString text = QString::fromStdString(utf8);
    std::string out;
    switch (encoding) {
        case Encoding::Utf8WithMark: return "\xEF\xBB\xBF" + utf8;
        case Encoding::Utf8: return utf8;
        case Encoding::Utf16LittleEndian: out = "\xFF\xFE"; break;
        case Encoding::Utf16BigEndian: out = "\xFE\xFF"; break;
    }
    for (const QChar c : text) {
        const char low = static_cast<char>(c.unicode() & 0xFF);
        const char high = static_cast<char>(c.unicode() >> 8);
        // The braces build a string of exactly two characters, zero bytes included. "<" is 3C 00
        // in little-endian order, and going through a C string would lose the 00.
        out += encoding == Encoding::Utf16LittleEndian ? std::string{low, high} : std::string{high, low};
    }
    return out;
}

// The record's fields without regard to their order.
nlohmann::json unordered(const Json& j) { return nlohmann::json::parse(j.dump()); }

// What `read.settings` must hold when a definition has no Settings section. The weekly definition
// above sets its conditions to other values, so the two tests together tell a value that was read
// from one that was filled in.
const Json kDefaultSettings = {
    {"disallow_start_if_on_batteries", true}, {"stop_if_going_on_batteries", true},
    {"start_when_available", false},          {"run_only_if_idle", false},
    {"run_only_if_network_available", false}, {"idle_duration", "PT10M"},
    {"idle_wait_timeout", "PT1H"},            {"stop_on_idle_end", true},
    {"execution_time_limit", "PT72H"},        {"multiple_instances_policy", "IgnoreNew"},
    {"allow_start_on_demand", true},          {"enabled", true},
    {"wake_to_run", false}};

// GoogleTest constructs a new fixture for each test, so the tasks and files one test leaves behind
// do not reach the next.
class Schtasks : public ::testing::Test {
protected:
    SandboxHome home;
    // Bound to the machine that `home` owns. Members are initialised in the order they are
    // declared, so this must stay below `home`.
    quorlin::platform::SandboxMachine& machine = *home.machine;

    // The first argument is the program's name and the rest are its switches. The tests check
    // `outcome` apart from `exit_code`, because an exit code says something only about a process
    // that ended by itself.
    ProcessResult run(std::vector<std::string> arguments) {
        ProcessRequest request;
        request.arguments = std::move(arguments);
        request.time_limit = std::chrono::seconds(10);
        return machine.processes().run(request);
    }
    // The definition as a file of the machine; answers its path as the machine writes it.
    std::string definition_file(const std::string& bytes, const std::string& file_name = "task.xml") {
        // The default name gives the same path on each call, so the cases of a loop take turns
        // with one file. A task's definition is therefore checked against the record and not
        // against this file.
        const auto file = machine.home() / ".quorlin_optimizer" / file_name;
        write_file(file, bytes);
        return machine.native_path(file);
    }
    // Takes the definition as UTF-8 and encodes it on the way to the file. /F is passed each time,
    // so a test can call this repeatedly under the one name, and each call replaces the task
    // before it.
    ProcessResult create(const std::string& xml_utf8, Encoding encoding = Encoding::Utf16LittleEndian) {
        return run({"schtasks", "/Create", "/TN", kName, "/XML", definition_file(encoded(xml_utf8, encoding)), "/F"});
    }
    // Loads the saved state anew on each call, so a result taken before a command does not show
    // what that command changed.
    Json tasks() { return machine.load_state("tasks.json")["tasks"]; }
    // Answers a copy of the first task named exactly `kName`. When there is none, the test is
    // marked as failed and an empty object comes back.
    Json ours() {
        for (const auto& task : tasks())
            if (task["name"] == kName) return task;
        // A fatal assertion may stand only in a function that returns void, so this one records
        // the failure and goes on to return a value.
        ADD_FAILURE() << "no task " << kName << " in " << tasks().dump();
        return Json::object();
    }
    // `name` is the name as typed on the command line, since the success message repeats that
    // spelling even when the record keeps another one.
    void expect_created(const ProcessResult& r, const std::string& name = kName) {
        // A fatal failure here leaves this helper only; the test that called it carries on with
        // its next statement.
        ASSERT_EQ(r.outcome, ProcessOutcome::Ended);
        EXPECT_EQ(r.exit_code, 0) << r.stderr_bytes;
        EXPECT_EQ(r.stdout_bytes, "SUCCESS: The scheduled task \"" + name + "\" has successfully been created.\r\n");
        EXPECT_EQ(r.stderr_bytes, "");
    }
};

// Compares the whole record at once, so a field too many fails the test just as a missing or wrong
// one does. The other tests look at single fields and rely on this one for the overall shape.
TEST_F(Schtasks, CreateRecordsAWeeklyDefinitionAsWritten) {
    const std::string xml = task_xml();
    // Options in another order, with dashes, in any case.
    const auto r = run({"schtasks", "-create", "-xml", definition_file(encoded(xml, Encoding::Utf16LittleEndian)),
                        "-f", "-tn", kName});
    expect_created(r);
    ASSERT_EQ(tasks().size(), 1u);
    // `read` holds what was parsed out of the definition, and the fields beside it are what a
    // listing prints. That is why `user_id` is empty, as the definition names no user, while
    // `run_as_user` still says "User".
    const Json expected = {
        {"name", kName},
        {"status", "Ready"},
        {"enabled", true},
        {"can_disable", true},
        {"can_delete", true},
        {"author", "Quorlin Optimizer Pro"},
        {"task_to_run",
         "\"C:\\Program Files\\Quorlin Optimizer Pro\\quorlin-optimizer.exe\" --scheduled-run --clean-all --yes"},
        {"run_as_user", "User"},
        {"schedule_type", "Weekly"},
        {"next_run_time", "2027-01-05T12:00:00"},
        {"comment", "Cleans temporary files every week"},
        {"definition", xml},
        {"read",
         {{"command", "\"C:\\Program Files\\Quorlin Optimizer Pro\\quorlin-optimizer.exe\""},
          {"arguments", "--scheduled-run --clean-all --yes"},
          {"trigger",
           {{"type", "weekly"},
            {"start", "2027-01-05T12:00:00"},
            {"weeks_interval", 1},
            {"days_of_week", {"Tuesday"}}}},
          {"logon_type", "InteractiveToken"},
          {"run_level", "HighestAvailable"},
          {"user_id", ""},
          {"settings",
           {{"disallow_start_if_on_batteries", false},
            {"stop_if_going_on_batteries", false},
            {"start_when_available", true},
            {"run_only_if_idle", true},
            {"run_only_if_network_available", true},
            {"idle_duration", "PT15M"},
            {"idle_wait_timeout", "PT4H"},
            {"stop_on_idle_end", false},
            {"execution_time_limit", "PT2H"},
            {"multiple_instances_policy", "Queue"},
            {"allow_start_on_demand", false},
            {"enabled", true},
            {"wake_to_run", true}}}}}};
    // Two ordered objects are equal only if their fields come in the same order, so both sides are
    // converted first. Arrays keep their order, so the days and months must still match one by
    // one.
    EXPECT_EQ(unordered(tasks()[0]), unordered(expected));
}

TEST_F(Schtasks, CreateReadsEachKindOfTrigger) {
    // `trigger` is the parsed form expected under `read`. The two texts after it are the listing's
    // own wording for the same trigger.
    struct TriggerCase {
        const char* label;
        std::string triggers;
        Json trigger;
        const char* schedule_type;
        const char* next_run_time;
    };
    const std::string all_months =
        "<Months><January/><February/><March/><April/><May/><June/><July/><August/><September/><October/>"
        "<November/><December/></Months>";
    // The cases fix several reading rules. Blanks around a value are dropped, so "\n  3\n" gives
    // 3; a missing DaysInterval counts as 1; children may come in another order. A day of the
    // month is a number unless it is the word "Last". A trigger that is not a calendar one is
    // recorded as "other" and listed as "One Time Only".
    const TriggerCase cases[] = {
        {"daily", calendar("2027-01-05T03:00:00", "<ScheduleByDay><DaysInterval>1</DaysInterval></ScheduleByDay>"),
         {{"type", "daily"}, {"start", "2027-01-05T03:00:00"}, {"days_interval", 1}}, "Daily", "2027-01-05T03:00:00"},
        {"every third day, interval padded",
         calendar("2027-02-01T00:30:00", "<ScheduleByDay><DaysInterval>\n  3\n</DaysInterval></ScheduleByDay>"),
         {{"type", "daily"}, {"start", "2027-02-01T00:30:00"}, {"days_interval", 3}}, "Daily", "2027-02-01T00:30:00"},
        {"daily without an interval", calendar("2027-01-05T03:00:00", "<ScheduleByDay/>"),
         {{"type", "daily"}, {"start", "2027-01-05T03:00:00"}, {"days_interval", 1}}, "Daily", "2027-01-05T03:00:00"},
        {"weekly, children in another order",
         "<Triggers>\n<CalendarTrigger>\n<ScheduleByWeek><WeeksInterval>2</WeeksInterval>"
         "<DaysOfWeek><Monday/><Friday></Friday></DaysOfWeek></ScheduleByWeek>\n"
         "<Enabled>true</Enabled><StartBoundary> 2027-03-01T18:15:00 </StartBoundary></CalendarTrigger></Triggers>",
         {{"type", "weekly"}, {"start", "2027-03-01T18:15:00"}, {"weeks_interval", 2}, {"days_of_week", {"Monday", "Friday"}}},
         "Weekly", "2027-03-01T18:15:00"},
        {"monthly", calendar("2027-01-05T12:00:00", "<ScheduleByMonth><DaysOfMonth><Day>5</Day></DaysOfMonth>" + all_months +
                                                         "</ScheduleByMonth>"),
         {{"type", "monthly"},
          {"start", "2027-01-05T12:00:00"},
          {"days_of_month", {5}},
          {"months",
           {"January", "February", "March", "April", "May", "June", "July", "August", "September", "October",
            "November", "December"}}},
         "Monthly", "2027-01-05T12:00:00"},
        {"monthly on two days of two months",
         calendar("2027-01-01T08:00:00", "<ScheduleByMonth><Months><June/><December/></Months>"
                                         "<DaysOfMonth><Day>1</Day><Day>Last</Day></DaysOfMonth></ScheduleByMonth>"),
         {{"type", "monthly"}, {"start", "2027-01-01T08:00:00"}, {"days_of_month", {1, "Last"}}, {"months", {"June", "December"}}},
         "Monthly", "2027-01-01T08:00:00"},
        {"once", "<Triggers><TimeTrigger><StartBoundary>2027-06-01T09:00:00</StartBoundary></TimeTrigger></Triggers>",
         {{"type", "other"}, {"start", "2027-06-01T09:00:00"}}, "One Time Only", "2027-06-01T09:00:00"},
        {"the first of two triggers",
         "<Triggers><LogonTrigger><Enabled>true</Enabled></LogonTrigger><CalendarTrigger>"
         "<StartBoundary>2027-01-05T03:00:00</StartBoundary><ScheduleByDay/></CalendarTrigger></Triggers>",
         {{"type", "other"}, {"start", ""}}, "One Time Only", "N/A"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Only the triggers change from case to case, so a difference in the record comes from
        // them.
        expect_created(create(task_xml({.triggers = c.triggers})));
        const Json task = ours();
        EXPECT_EQ(unordered(task["read"]["trigger"]), unordered(c.trigger));
        EXPECT_EQ(task["schedule_type"], c.schedule_type);
        // Normally the start boundary unchanged. For the logon trigger, which has none, the
        // listing says "N/A" while `read.trigger.start` stays empty; the calendar trigger after it
        // is not consulted.
        EXPECT_EQ(task["next_run_time"], c.next_run_time);
    }
    // Eight creations under one name leave one task, so each replaced the one before it and none
    // was added beside it.
    EXPECT_EQ(tasks().size(), 1u);
}

// The same definition goes in as four different byte sequences and must give the same record each
// time, so the file's encoding leaves no trace in what is stored.
TEST_F(Schtasks, CreateTakesTheEncodingsWindowsTakes) {
    struct EncodingCase {
        const char* label;
        Encoding encoding;
    };
    const EncodingCase cases[] = {
        {"UTF-16 little-endian with its mark", Encoding::Utf16LittleEndian},
        {"UTF-16 big-endian with its mark", Encoding::Utf16BigEndian},
        {"UTF-8 with its mark", Encoding::Utf8WithMark},
        {"UTF-8 without a mark", Encoding::Utf8},
    };
    // The characters lie outside ASCII so that a decoding mistake shows. U+6F22 has two different,
    // non-zero bytes, and reading them in the wrong order gives U+226F, another character
    // altogether.
    const std::string command = "C:\\Users\\Zo\u00eb\\AppData\\Local\\Quorlin \u6f22\u5b57\\quorlin-optimizer.exe";
    const std::string xml = task_xml({.actions = "<Actions><Exec><Command>" + command + "</Command></Exec></Actions>"});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        expect_created(create(xml, c.encoding));
        const Json task = ours();
        // The stored text is UTF-8 without a byte order mark, whichever encoding the file had. Its
        // declaration still says UTF-16, because the text is kept as written.
        EXPECT_EQ(task["definition"], xml);
        EXPECT_EQ(task["read"]["command"], command);
        EXPECT_EQ(task["read"]["arguments"], "");
        // Without arguments the line to run is the command alone, with no space left at its end.
        EXPECT_EQ(task["task_to_run"], command);
    }
}

// A definition with only the parts /Create insists on, a trigger and a command, and without even
// an XML declaration.
TEST_F(Schtasks, WhatTheDefinitionLeavesOutTakesWindowsDefaults) {
    // Nothing but a command and a trigger; least privilege needs no administrator.
    machine.set_admin(false);
    const std::string xml = "<Task xmlns=\"" + kNamespace + "\">" +
                            calendar("2027-01-05T03:00:00", "<ScheduleByDay/>") +
                            "<Actions><Exec><Command>C:\\Tools\\clean.exe</Command></Exec></Actions></Task>";
    expect_created(create(xml, Encoding::Utf8));
    const Json task = ours();
    EXPECT_EQ(unordered(task["read"]["settings"]), unordered(kDefaultSettings));
    EXPECT_EQ(task["read"]["run_level"], "LeastPrivilege");
    // Under `read` an absent text is kept as an empty string, so it can be told from a value that
    // was written. The listing fields `author` and `comment` show "N/A" for the same absence.
    EXPECT_EQ(task["read"]["logon_type"], "");
    EXPECT_EQ(task["read"]["user_id"], "");
    EXPECT_EQ(task["read"]["arguments"], "");
    EXPECT_EQ(task["author"], "N/A");
    EXPECT_EQ(task["comment"], "N/A");
    EXPECT_EQ(task["enabled"], true);
    EXPECT_EQ(task["status"], "Ready");
    EXPECT_EQ(task["task_to_run"], "C:\\Tools\\clean.exe");
    EXPECT_EQ(task["run_as_user"], "User");
}

// The output is compared as a whole, so the definition must come back unchanged and with no
// heading, byte order mark or extra line end around it.
TEST_F(Schtasks, QueryByNameGivesTheDefinitionBack) {
    const std::string xml = task_xml(
        {.actions = "<Actions Context=\"Author\"><Exec><Command>\"C:\\Users\\Zo\u00eb\\AppData\\Local\\Quorlin\\"
                    "quorlin-optimizer.exe\"</Command><Arguments>--scheduled-run</Arguments></Exec></Actions>"});
    expect_created(create(xml));
    // The second spelling lacks the leading backslash and differs in case, yet must find the same
    // task.
    for (const std::string& name : {kName, std::string("quorlin optimizer pro\\SCHEDULED MAINTENANCE")}) {
        for (const char* xml_switch : {"/XML", "-xml"}) {
            SCOPED_TRACE(name + " " + xml_switch);
            const auto r = run({"schtasks", "/Query", "/TN", name, xml_switch});
            ASSERT_EQ(r.outcome, ProcessOutcome::Ended);
            EXPECT_EQ(r.exit_code, 0);
            EXPECT_EQ(r.stdout_bytes, xml);
            EXPECT_EQ(r.stderr_bytes, "");
        }
    }
    // /XML may also carry a value and stand before /TN. ONE must be taken as that value and must
    // not disturb the reading of the name that follows.
    const auto one = run({"schtasks", "/Query", "/XML", "ONE", "/TN", kName});
    EXPECT_EQ(one.exit_code, 0);
    EXPECT_EQ(one.stdout_bytes, xml);
}

TEST_F(Schtasks, QueryByNameListsThatTaskOnly) {
    // This seeded task has a name and an author and nothing more, so the full listing further down
    // also has to cope with a record that lacks the other fields.
    machine.save_state("tasks.json", {{"tasks", Json::array({{{"name", "\\Updater"}, {"author", "Vendor"}}})}});
    expect_created(create(task_xml()));

    const auto brief = run({"schtasks", "/Query", "/TN", kName});
    ASSERT_EQ(brief.outcome, ProcessOutcome::Ended);
    EXPECT_EQ(brief.exit_code, 0);
    // Compared in full: the blank line in front, the folder heading and the spaces that line the
    // values up are all part of what is expected.
    EXPECT_EQ(brief.stdout_bytes,
              "\r\nFolder: \\Quorlin Optimizer Pro\r\n"
              "HostName:                             DESKTOP-QUORLIN\r\n"
              "TaskName:                             \\Quorlin Optimizer Pro\\Scheduled maintenance\r\n"
              "Next Run Time:                        2027-01-05T12:00:00\r\n"
              "Status:                               Ready\r\n"
              "Logon Mode:                           Interactive/Background\r\n\r\n");

    const auto verbose = run({"schtasks", "/Query", "/TN", kName, "/FO", "LIST", "/V"});
    EXPECT_EQ(verbose.exit_code, 0);
    const std::string& v = verbose.stdout_bytes;
    EXPECT_NE(v.find("Task To Run:                          \"C:\\Program Files\\Quorlin Optimizer Pro\\quorlin-optimizer.exe\""
                     " --scheduled-run --clean-all --yes\r\n"),
              std::string::npos)
        << v;
    EXPECT_NE(v.find("Schedule Type:                        Weekly\r\n"), std::string::npos) << v;
    EXPECT_NE(v.find("Run As User:                          User\r\n"), std::string::npos) << v;
    // Naming a task must filter the listing in its verbose form too, so the other task may not
    // appear anywhere in it.
    EXPECT_EQ(v.find("Updater"), std::string::npos) << v;

    // The whole listing has both, the root folder first.
    const auto all = run({"schtasks", "/query", "/fo", "LIST", "/v"});
    EXPECT_EQ(all.exit_code, 0);
    // The line end belongs to the search text. Without it, "Folder: \\" would also match the
    // heading of our own folder, and the order check below would prove nothing.
    const auto root = all.stdout_bytes.find("Folder: \\\r\n");
    const auto ours_folder = all.stdout_bytes.find("Folder: \\Quorlin Optimizer Pro\r\n");
    ASSERT_NE(root, std::string::npos) << all.stdout_bytes;
    ASSERT_NE(ours_folder, std::string::npos) << all.stdout_bytes;
    EXPECT_LT(root, ours_folder);
    EXPECT_NE(all.stdout_bytes.find("TaskName:                             \\Updater\r\n"), std::string::npos);
    // The search starts at our folder's heading, so the author has to be found below it and not
    // somewhere earlier in the listing.
    EXPECT_NE(all.stdout_bytes.find("Author:                               Quorlin Optimizer Pro\r\n", ours_folder),
              std::string::npos);
}

TEST_F(Schtasks, QueryOfAnUnknownNameFindsNothing) {
    expect_created(create(task_xml()));
    // Three near misses: another task in the right folder, the right task name without its folder,
    // and the folder alone. A name has to match as a whole path; a part of it finds nothing.
    const std::vector<std::string> queries[] = {
        {"schtasks", "/Query", "/TN", "\\Quorlin Optimizer Pro\\Other"},
        {"schtasks", "/Query", "/TN", "\\Scheduled maintenance", "/XML"},
        {"schtasks", "/Query", "/TN", "\\Quorlin Optimizer Pro", "/FO", "LIST", "/V"},
    };
    for (const auto& arguments : queries) {
        // The name stands at index 3 in each of the queries, which lets it label the case.
        SCOPED_TRACE(arguments[3]);
        const auto r = run(arguments);
        ASSERT_EQ(r.outcome, ProcessOutcome::Ended);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.stdout_bytes, "");
        EXPECT_EQ(r.stderr_bytes, "ERROR: The system cannot find the file specified.\r\n");
    }
}

// A task recorded without a `definition` has no text to give back, so the query has to build XML
// from the record's fields.
TEST_F(Schtasks, QueryXmlOfATaskWithoutDefinitionDescribesItsFields) {
    // The ampersand, the quotation marks and both angle brackets test the escaping. Left raw, "&"
    // and "<" would break the XML.
    const std::string command = "cmd.exe /c \"a & b\" <in >out";
    machine.save_state("tasks.json", {{"tasks", Json::array({{{"name", "\\Updater"}, {"author", "Vendor & Co"},
                                                              {"task_to_run", command}, {"enabled", false}}})}});
    const auto r = run({"schtasks", "/Query", "/TN", "updater", "/XML"});
    ASSERT_EQ(r.outcome, ProcessOutcome::Ended);
    EXPECT_EQ(r.exit_code, 0);
    // Read back as XML: the texts come out as they went in, whatever they hold.
    QXmlStreamReader reader(QString::fromStdString(r.stdout_bytes));
    std::map<std::string, std::string> texts;
    std::string root;
    std::string root_namespace;
    // Walks the start tags only. The first one is the root, noted with its namespace and then
    // passed over; after that, four element names are collected at whatever depth they occur, a
    // later one replacing an earlier one of the same name. `readElementText` reads on to the
    // closing tag and reports an error if it meets a child element.
    while (!reader.atEnd()) {
        if (reader.readNext() != QXmlStreamReader::StartElement) continue;
        const std::string name = reader.name().toString().toStdString();
        if (root.empty()) {
            root = name;
            root_namespace = reader.namespaceUri().toString().toStdString();
            continue;
        }
        if (name == "Author" || name == "Command" || name == "Enabled" || name == "URI")
            texts[name] = reader.readElementText().toStdString();
    }
    // `atEnd` is also true once the reader has hit an error, so the loop ends on broken XML as
    // well, and only this check tells the two apart.
    EXPECT_FALSE(reader.hasError()) << reader.errorString().toStdString() << "\n" << r.stdout_bytes;
    EXPECT_EQ(root, "Task");
    EXPECT_EQ(root_namespace, kNamespace);
    EXPECT_EQ(texts, (std::map<std::string, std::string>{
                         {"Author", "Vendor & Co"}, {"Command", command}, {"Enabled", "false"}, {"URI", "\\Updater"}}));
}

// Each case must fail with exit code 1, print nothing on standard output and leave the bytes of
// the tasks file untouched.
TEST_F(Schtasks, CreateRefusalsLeaveTheTasksAsTheyWere) {
    // One command that must be refused, with the machine's condition at that moment. Most cases
    // leave the last two members out and so run as administrator with no fault set.
    struct Refusal {
        const char* label;
        std::optional<std::string> file;     // the definition file's bytes; nothing: no file
        std::vector<std::string> arguments;  // "<file>" stands for the file's path
        std::string error;                   // the first line on standard error
        bool admin = true;
        const char* fault = nullptr;
    };
    const std::string bom = "\xFF\xFE";
    const std::string malformed = "ERROR: The task XML is malformed.\r\n";
    // /F is included, so a definition accepted by mistake would be stored at once and the
    // comparison of the tasks file would show it.
    const std::vector<std::string> forced = {"schtasks", "/Create", "/TN", kName, "/XML", "<file>", "/F"};
    Sections no_command;
    no_command.actions = "<Actions><Exec><Arguments>--scheduled-run</Arguments></Exec></Actions>";
    Sections empty_command;
    // A command made of blanks counts as empty, just as blanks around other values are ignored.
    empty_command.actions = "<Actions><Exec><Command>  </Command></Exec></Actions>";
    Sections no_trigger;
    no_trigger.triggers = "<Triggers></Triggers>";
    Sections not_a_boolean;
    not_a_boolean.settings = "<Settings><Enabled>yes</Enabled></Settings>";
    std::string other_namespace = task_xml();
    other_namespace.replace(other_namespace.find(kNamespace), kNamespace.size(), "urn:other");
    std::string job = task_xml();
    // The first replacement turns "<Task " into "<Job " and makes the text one character shorter.
    // Since C++17 the arguments of the second call are worked out after the first call is done, so
    // `rfind` sees the shortened text and its position fits.
    job.replace(job.find("<Task "), 5, "<Job").replace(job.rfind("</Task>"), 7, "</Job>");
    const std::string cut = encoded(task_xml(), Encoding::Utf16LittleEndian);

    // Several files are damaged in one narrow way. 300 characters stop long before the closing
    // tags, dropping the last byte leaves half a UTF-16 unit, and C3 followed by "(" is no valid
    // UTF-8 sequence. For "name taken", /F is absent and "updater" meets the seeded "\\Updater",
    // which shows that names are compared without regard to case.
    const Refusal cases[] = {
        {"no such file", std::nullopt, forced, "ERROR: The system cannot find the file specified.\r\n"},
        {"a folder, not a file", std::nullopt, {"schtasks", "/Create", "/TN", kName, "/XML", "C:\\Users\\User", "/F"},
         "ERROR: The system cannot find the file specified.\r\n"},
        {"not well-formed", encoded(task_xml().substr(0, 300), Encoding::Utf16LittleEndian), forced, malformed},
        {"UTF-16 cut inside a character", cut.substr(0, cut.size() - 1), forced, malformed},
        {"not UTF-8", "<Task xmlns=\"" + kNamespace + "\">\xC3(</Task>", forced, malformed},
        {"root element is not Task", encoded(job, Encoding::Utf16LittleEndian), forced, malformed},
        {"Task of another namespace", encoded(other_namespace, Encoding::Utf16LittleEndian), forced, malformed},
        {"no command", encoded(task_xml(no_command), Encoding::Utf16LittleEndian), forced, malformed},
        {"empty command", encoded(task_xml(empty_command), Encoding::Utf16LittleEndian), forced, malformed},
        {"no trigger", encoded(task_xml(no_trigger), Encoding::Utf16LittleEndian), forced, malformed},
        {"a condition that is not a boolean", encoded(task_xml(not_a_boolean), Encoding::Utf16LittleEndian), forced,
         malformed},
        {"name taken, any case, and no /F", encoded(task_xml(), Encoding::Utf16LittleEndian),
         {"schtasks", "/Create", "/TN", "updater", "/XML", "<file>"},
         "ERROR: Cannot create a file when that file already exists.\r\n"},
        {"highest privileges without administrator", encoded(task_xml(), Encoding::Utf16LittleEndian), forced,
         "ERROR: Access is denied.\r\n", false},
        {"the Task Scheduler fails", encoded(task_xml(), Encoding::Utf16LittleEndian), forced,
         "ERROR: The task image is corrupt or has been tampered with.\r\n", true, "schtasks_create_fails"},
        {"no /XML", encoded(task_xml(), Encoding::Utf16LittleEndian), {"schtasks", "/Create", "/TN", kName, "/F"},
         "ERROR: Invalid syntax.\r\n"},
        {"/XML without its file", encoded(task_xml(), Encoding::Utf16LittleEndian),
         {"schtasks", "/Create", "/TN", kName, "/XML"}, "ERROR: Invalid syntax.\r\n"},
    };

    machine.save_state("tasks.json", {{"tasks", Json::array({{{"name", "\\Updater"}, {"status", "Ready"}}})}});
    // Taken after the seeding, as raw bytes, so even a rewrite of the file that changed nothing
    // but its layout would be noticed.
    const std::string before = read_file(machine.root() / "tasks.json");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::error_code ignored;
        // Clears away the previous case's definition, so that a case without a file really has
        // none wherever it stands in the table. The error code absorbs a failed removal instead of
        // throwing.
        std::filesystem::remove(machine.home() / ".quorlin_optimizer" / "task.xml", ignored);
        const std::string path = c.file ? definition_file(*c.file)
                                        : machine.native_path(machine.home() / ".quorlin_optimizer" / "task.xml");
        std::vector<std::string> arguments = c.arguments;
        // The placeholder is replaced in a copy, since the path is known only at run time and the
        // table is constant.
        std::replace(arguments.begin(), arguments.end(), std::string("<file>"), path);
        machine.set_admin(c.admin);
        if (c.fault) machine.set_fault(c.fault, true);

        const auto r = run(arguments);

        // Fault and admin flag are put back before the checks, so the next case starts from the
        // ordinary state even if an expectation fails.
        if (c.fault) machine.set_fault(c.fault, false);
        machine.set_admin(true);
        ASSERT_EQ(r.outcome, ProcessOutcome::Ended);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.stdout_bytes, "");
        // Only the start is compared, because an error may go on with further lines after the
        // expected one.
        EXPECT_EQ(r.stderr_bytes.substr(0, c.error.size()), c.error) << r.stderr_bytes;
        EXPECT_EQ(read_file(machine.root() / "tasks.json"), before);
    }
}

// Replacing keeps two things of the old record, its place in the list and the spelling of its
// name; what the definition says is taken anew.
TEST_F(Schtasks, ForceReplacesTheTaskWhereItStands) {
    machine.save_state("tasks.json", {{"tasks", Json::array({{{"name", "\\Updater"}}, {{"name", "\\Zeta"}}})}});
    expect_created(create(task_xml()));
    ASSERT_EQ(tasks().size(), 3u);
    // Move ours between the other two, so that "where it stands" means something.
    {
        Json state = machine.load_state("tasks.json");
        // Copied before the erase. The list goes from Updater, Zeta, ours to Updater, Zeta, and
        // inserting at index 1 gives Updater, ours, Zeta. Left at the end, ours would stand in the
        // same place whether it was replaced there or removed and added again.
        Json mine = state["tasks"][2];
        state["tasks"].erase(2);
        state["tasks"].insert(state["tasks"].begin() + 1, mine);
        machine.save_state("tasks.json", state);
    }

    Sections daily;
    daily.triggers = calendar("2027-02-01T03:00:00", "<ScheduleByDay><DaysInterval>1</DaysInterval></ScheduleByDay>");
    daily.settings = "<Settings><Enabled>false</Enabled></Settings>";
    const std::string replacement = task_xml(daily);
    const auto r = run({"schtasks", "/Create", "/TN", "quorlin optimizer pro\\scheduled MAINTENANCE", "/XML",
                        definition_file(encoded(replacement, Encoding::Utf16LittleEndian)), "/F"});
    // The message repeats the name as typed this time, while the record checked below still
    // carries `kName`.
    expect_created(r, "quorlin optimizer pro\\scheduled MAINTENANCE");

    const Json after = tasks();
    ASSERT_EQ(after.size(), 3u);
    EXPECT_EQ(after[0]["name"], "\\Updater");
    EXPECT_EQ(after[1]["name"], kName);
    EXPECT_EQ(after[2]["name"], "\\Zeta");
    EXPECT_EQ(after[1]["definition"], replacement);
    EXPECT_EQ(after[1]["read"]["trigger"]["type"], "daily");
    EXPECT_EQ(after[1]["schedule_type"], "Daily");
    EXPECT_EQ(after[1]["enabled"], false);
    const auto listed = run({"schtasks", "/Query", "/TN", kName});
    // The listing has to reflect the definition's `<Enabled>false</Enabled>`: a disabled task is
    // shown as "Disabled" and not as "Ready".
    EXPECT_NE(listed.stdout_bytes.find("Status:                               Disabled\r\n"), std::string::npos)
        << listed.stdout_bytes;
}

// Starts with two tasks, so that the deletion can be seen to take one and spare the other.
TEST_F(Schtasks, DeleteRemovesOurTaskAndNoOther) {
    machine.save_state("tasks.json", {{"tasks", Json::array({{{"name", "\\Updater"}, {"status", "Ready"}}})}});
    expect_created(create(task_xml()));
    ASSERT_EQ(tasks().size(), 2u);

    const auto r = run({"schtasks", "/Delete", "/TN", kName, "/F"});
    ASSERT_EQ(r.outcome, ProcessOutcome::Ended);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.stdout_bytes, "SUCCESS: The scheduled task \"" + kName + "\" was successfully deleted.\r\n");
    // The whole array is compared, so the remaining task must also keep its fields, their values
    // and their order.
    EXPECT_EQ(tasks(), Json::array({{{"name", "\\Updater"}, {"status", "Ready"}}}));

    // A query with /XML for the deleted name must fail like one for a name that never existed, so
    // the definition is gone along with the record.
    const auto gone = run({"schtasks", "/Query", "/TN", kName, "/XML"});
    EXPECT_EQ(gone.exit_code, 1);
    EXPECT_EQ(gone.stderr_bytes, "ERROR: The system cannot find the file specified.\r\n");
}

}  // namespace
