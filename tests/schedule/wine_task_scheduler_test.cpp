// The task registered in Wine's own Task Scheduler, when the Windows build of
// this suite runs under Wine. Wine keeps each task as a file below
// %windir%\system32\tasks; what it keeps of our definition is checked there,
// since its schtasks answers no query. Elsewhere (Linux, real Windows) the
// test is skipped: it would change the machine's own Task Scheduler.
#include <gtest/gtest.h>

#include <QDateTime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "core/schedule.h"
#include "platform/files.h"
#include "platform/machine.h"
#include "support/qt_app.h"

namespace quorlin::test {
namespace {

namespace fs = std::filesystem;

bool under_wine(platform::Machine& machine) {
    if (!machine.is_windows() || machine.registry() == nullptr) return false;
    std::unique_ptr<platform::RegistryKey> key;
    return machine.registry()->open_key(platform::Hive::CurrentUser, "Software\\Wine", platform::KeyAccess::Read, key) ==
           platform::kErrorSuccess;
}

std::string read_all(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(WineTaskScheduler, OurTaskIsRegisteredReplacedAndRemovedInItsOwnFolder) {
    platform::Machine& machine = platform::current_machine();
    if (!under_wine(machine)) GTEST_SKIP() << "runs in Wine's Task Scheduler only";
    const auto windir = platform::environment_variable("windir");
    ASSERT_TRUE(windir);
    const fs::path stored = platform::path_from_utf8(*windir) / "system32" / "tasks" / "Quorlin Optimizer Pro" /
                            "Scheduled maintenance";
    Scheduler scheduler(machine, platform::path_from_utf8("C:\\Program Files\\Quorlin Optimizer Pro\\quorlin-optimizer.exe"));
    const QDateTime now(QDate(2027, 1, 4), QTime(8, 0));

    const Schedule weekly = plan_schedule(Frequency::Weekly, {10, 30}, {.clean = {"User Temp"}}, now);
    const ScheduleOutcome registered = scheduler.schedule(weekly);
    ASSERT_EQ(registered.result, ScheduleOutcome::Result::Done) << registered.error;
    ASSERT_TRUE(fs::exists(stored));
    const std::string kept = read_all(stored);
    EXPECT_NE(kept.find("<URI>\\Quorlin Optimizer Pro\\Scheduled maintenance</URI>"), std::string::npos) << kept;
    EXPECT_NE(kept.find("clean User Temp"), std::string::npos) << kept;
    for (const char* condition : {"<DisallowStartIfOnBatteries>true", "<StopIfGoingOnBatteries>true",
                                  "<StartWhenAvailable>true", "<RunOnlyIfIdle>true", "<MultipleInstancesPolicy>IgnoreNew"})
        EXPECT_NE(kept.find(condition), std::string::npos) << condition << "\n" << kept;

    // Wine's schtasks answers a query with nothing; the program says it cannot read the task.
    const ScheduleQuery query = scheduler.current();
    if (query.result == ScheduleQuery::Result::Found) {
        EXPECT_EQ(query.task->schedule, weekly);
    } else {
        EXPECT_EQ(query.result, ScheduleQuery::Result::Unreadable) << query.error;
        EXPECT_FALSE(query.error.empty());
    }

    // A new schedule replaces ours.
    const Schedule upgrade = plan_schedule(Frequency::Daily, {3, 0}, {.upgrade = true}, now);
    ASSERT_EQ(scheduler.schedule(upgrade).result, ScheduleOutcome::Result::Done);
    const std::string replaced = read_all(stored);
    EXPECT_NE(replaced.find("upgrade programs"), std::string::npos) << replaced;
    EXPECT_NE(replaced.find("<RunOnlyIfNetworkAvailable>true"), std::string::npos) << replaced;

    EXPECT_EQ(scheduler.unschedule().result, ScheduleOutcome::Result::Done);
    EXPECT_FALSE(fs::exists(stored));
}

}  // namespace
}  // namespace quorlin::test
