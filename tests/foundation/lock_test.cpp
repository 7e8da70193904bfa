/*
 * Checks how the app lock is taken, refused and tidied up, how relaunch arguments are joined, and
 * how admin rights are tested and asked for. The lock tests plant files in the data folder of a
 * ScopedHome, pass a TestMachine to take_lock or acquire_lock, then read back the lock file, the
 * log and the pids that were probed. take_lock tells the outcome in detail; acquire_lock reduces
 * it to whether the program may start, so a lock that cannot be used still gives true. The admin
 * tests build on TestMachine with a scripted shell and then a scripted elevation prompt. Answers
 * must be set on a fake before the call under test, because they are read during it.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include <QCoreApplication>
#include <QProcess>
#include <atomic>
#include <thread>

#include "platform/host/host_machine.h"
#include "support/test_env.h"
#include "utils/admin.h"
#include "platform/files.h"
#include "utils/startup.h"

using namespace quorlin;
using platform::ProbeResult;
using test::LogCapture;
using test::read_file;
using test::ScopedHome;
using test::write_file;

namespace {

// This computer, with the home folder given and, when asked, a probe that
// answers as told and remembers what it was asked.
class TestMachine : public platform::HostMachine {
public:
    explicit TestMachine(std::filesystem::path home) : home_(std::move(home)) {}
    std::filesystem::path home() const override { return home_; }
    // The pid is noted before the throw, so a row whose probe throws can still check which pid was
    // asked about. Without a set answer the host's real probe decides.
    ProbeResult probe_process(std::int64_t pid) override {
        probed.push_back(pid);
        if (throw_on_probe) throw std::runtime_error("probe exploded");
        return probe_answer ? *probe_answer : platform::HostMachine::probe_process(pid);
    }
    // Lets several machines inside this one test process pose as different programs, or lets the
    // test's real pid look like somebody else's.
    std::int64_t own_process_id() const override {
        return own_id ? *own_id : platform::HostMachine::own_process_id();
    }
    // Answers as told once told (image_known: a program, or none at all).
    std::optional<std::filesystem::path> process_image(std::int64_t pid) override {
        // Three cases: a set image_answer wins, whatever image_known says; no answer with
        // image_known false means the system cannot tell; no answer with image_known true asks the
        // host.
        if (image_answer || !image_known) return image_answer;
        return platform::HostMachine::process_image(pid);
    }
    std::optional<std::filesystem::path> image_answer;
    bool image_known = true;
    std::optional<ProbeResult> probe_answer;
    std::optional<std::int64_t> own_id;
    bool throw_on_probe = false;
    // Kept in call order and compared as a whole, so a second, unexpected probe fails a test too.
    std::vector<std::int64_t> probed;

private:
    std::filesystem::path home_;
};

// The same decimal text that a taken lock holds, so it serves both as expected content and as a
// planted leftover.
std::string own_pid() { return std::to_string(QCoreApplication::applicationPid()); }

// A pid above the kernel's pid_max: no process can have it.
constexpr const char* kDeadPid = "2147483646";

}  // namespace

// Asking for the path has a side effect: the folder is made, but the lock file itself is not.
TEST(LockFile, LivesInTheDataDirectoryWhichIsCreated) {
    ScopedHome home;
    const auto lock = get_lock_file(home.path());
    EXPECT_EQ(lock, home.path() / ".quorlin_optimizer" / "app.lock");
    EXPECT_TRUE(std::filesystem::is_directory(home.path() / ".quorlin_optimizer"));
    EXPECT_FALSE(std::filesystem::exists(lock));
}

// Runs each row in a fresh home. In this table a start is refused only when the content is a whole
// number, is not our own id, and the probe says that process exists; every doubt is settled in
// favour of starting.
TEST(AcquireLock, FollowsWhatTheLockFileSays) {
    struct Case {
        const char* name;
        std::optional<std::string> content;  // nothing: no lock file
        // Nothing here would mean the host's real probe, but the one row that uses it also throws,
        // and the throw comes first.
        std::optional<ProbeResult> probe;
        bool throw_on_probe;
        bool expected;
        // Nothing here means the probe must not be asked at all: a missing file, unreadable
        // content and our own id are all settled before it.
        std::optional<std::int64_t> probed_pid;  // the pid the probe must be asked about
    };
    // Blanks around the number are dropped, so "  4242 \t" leads to a probe of 4242 and a refusal.
    // A number with anything else attached is rejected whole: "12ab" is not read as 12, nothing is
    // probed, and the lock is taken.
    const Case cases[] = {
        {"no lock file", std::nullopt, ProbeResult::Exists, false, true, std::nullopt},
        {"live process", "4242", ProbeResult::Exists, false, false, 4242},
        {"digits with a line break", "4242\n", ProbeResult::Exists, false, false, 4242},
        {"blanks around the digits", "  4242 \t", ProbeResult::Exists, false, false, 4242},
        {"ended process", "4242", ProbeResult::Absent, false, true, 4242},
        {"probe fails", "4242", ProbeResult::Failed, false, true, 4242},
        {"probe throws", "4242", std::nullopt, true, true, 4242},
        {"letters", "abc", ProbeResult::Exists, false, true, std::nullopt},
        {"digits then letters", "12ab", ProbeResult::Exists, false, true, std::nullopt},
        {"empty", "", ProbeResult::Exists, false, true, std::nullopt},
        {"not UTF-8", "\xff\xfe\x31", ProbeResult::Exists, false, true, std::nullopt},
        // Where process ids repeat (containers), a lock left with the id we
        // now have would otherwise refuse every later start.
        {"our own process id", own_pid(), ProbeResult::Exists, false, true, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedHome home;
        TestMachine machine(home.path());
        machine.probe_answer = c.probe;
        machine.throw_on_probe = c.throw_on_probe;
        // Put together by hand because get_lock_file would create the folder; the row without a
        // lock file leaves that to acquire_lock.
        const auto lock = home.path() / ".quorlin_optimizer" / "app.lock";
        if (c.content) write_file(lock, *c.content);
        LogCapture logs;

        EXPECT_EQ(acquire_lock(machine), c.expected);

        if (c.probed_pid) {
            // Equality with a one-element list also proves that the pid was asked about exactly
            // once.
            EXPECT_EQ(machine.probed, std::vector<std::int64_t>{*c.probed_pid});
        } else {
            EXPECT_TRUE(machine.probed.empty());
        }
        // The messages are compared as a complete list, so a failing or throwing probe must not
        // add a record of its own to the one about the lock.
        if (c.expected) {
            EXPECT_EQ(read_file(lock), own_pid());
            EXPECT_EQ(logs.all_messages(), std::vector<std::string>{"Lock acquired (PID: " + own_pid() + ")"});
        } else {
            EXPECT_EQ(read_file(lock), *c.content);  // left untouched
            EXPECT_EQ(logs.all_messages(), std::vector<std::string>{"Another instance already running (PID: 4242)"});
            EXPECT_TRUE(logs.contains(LogLevel::Warning, "Another instance already running (PID: 4242)"));
        }
        // Nothing of the taking is left lying around beside the lock but its
        // guard, whose content never counts.
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(lock.parent_path())) names.push_back(e.path().filename().string());
        // A directory iterator gives entries in no set order, so the names are sorted before they
        // are compared.
        std::sort(names.begin(), names.end());
        // Holds for refused rows too: the guard file is made even when the lock then turns out to
        // belong to someone else.
        EXPECT_EQ(names, (std::vector<std::string>{"app.lock", "app.lock.guard"}));
    }
}

// No probe answer is set here, so the host's real probe is at work, and the image lookup is real
// except where the loop below scripts it.
TEST(AcquireLock, RealProbeTellsLiveFromEndedProcesses) {
    ScopedHome home;
    TestMachine machine(home.path());
    const auto lock = home.path() / ".quorlin_optimizer" / "app.lock";

    // The system tells which program a process runs: this one's own file.
    const auto own_image = machine.process_image(QCoreApplication::applicationPid());
    ASSERT_TRUE(own_image);
    // Compares the files themselves and not their spelling, so a path through a link still counts
    // as the same program.
    EXPECT_TRUE(std::filesystem::equivalent(*own_image, machine.files().executable_path()));

    // The stored id now belongs to another program (ids are reused): the lock
    // is stale, and taken.
    QProcess other;
    // A real process that is alive but runs a different program. Thirty seconds only has to
    // outlast the steps up to the kill below.
    other.start("sleep", {"30"});
    // The process id read next is valid only once the child has started, so the test stops here if
    // it has not.
    ASSERT_TRUE(other.waitForStarted());
    const std::string other_pid = std::to_string(other.processId());
    write_file(lock, other_pid);
    // Taken although the probe finds the process alive: its image is not this program's file, so
    // being alive is not enough to refuse.
    EXPECT_TRUE(acquire_lock(machine));
    EXPECT_EQ(read_file(lock), own_pid());

    // Had it been ours, or had the system not said, the start is refused.
    for (const bool tells : {true, false}) {
        SCOPED_TRACE(tells);
        // The first pass makes the other process look like a copy of this program. The second
        // gives no image at all, and not knowing has to count as possibly ours.
        machine.image_answer = tells ? std::optional<std::filesystem::path>(machine.files().executable_path())
                                     : std::optional<std::filesystem::path>();
        machine.image_known = tells;
        // The takeover above left our own pid in the file, which would be taken again without any
        // probe, so the other pid has to be planted anew.
        write_file(lock, other_pid);
        LogCapture logs;
        EXPECT_FALSE(acquire_lock(machine));
        EXPECT_TRUE(logs.contains(LogLevel::Warning, "Another instance already running (PID: " + other_pid + ")"));
    }
    // Both settings go back to the start, since image_known left at false would keep hiding the
    // host's answer.
    machine.image_answer.reset();
    machine.image_known = true;
    other.kill();
    // Waiting lets QProcess collect the ended child before the object goes out of scope.
    other.waitForFinished();

    // The killed child's pid is not used for this, because the system may already have given it to
    // a new process.
    write_file(lock, kDeadPid);
    EXPECT_TRUE(acquire_lock(machine));
    EXPECT_EQ(read_file(lock), own_pid());
}

TEST(AcquireLock, UnwritableLockLetsTheProgramRunWithAnError) {
    ScopedHome home;
    TestMachine machine(home.path());
    // A directory where the lock file belongs can be neither read nor replaced.
    const auto lock = home.path() / ".quorlin_optimizer" / "app.lock";
    // The inner folder makes the outer one non-empty, so a plain remove cannot clear it out of the
    // way, and its survival is checked at the end.
    std::filesystem::create_directories(lock / "inside");
    LogCapture logs;
    EXPECT_TRUE(acquire_lock(machine));
    const auto errors = logs.messages(LogLevel::Error);
    ASSERT_EQ(errors.size(), 1u);
    // A search from the end limited to position 0 is a test for the prefix. What follows it is the
    // reason, which is left open here.
    EXPECT_EQ(errors[0].rfind("Failed to acquire lock: ", 0), 0u) << errors[0];
    EXPECT_TRUE(std::filesystem::is_directory(lock / "inside"));
    EXPECT_FALSE(logs.contains_substring("Lock acquired"));
}

// Fails a step earlier than an unwritable lock: the folder that would hold both lock and guard
// cannot be made. The answer is the same, one error and a start, and the file in the way keeps its
// content.
TEST(AcquireLock, DataDirectoryThatCannotBeMadeLetsTheProgramRun) {
    ScopedHome home;
    write_file(home.path() / ".quorlin_optimizer", "a file where the folder belongs");
    TestMachine machine(home.path());
    LogCapture logs;
    EXPECT_TRUE(acquire_lock(machine));
    // Must stop the test when the count is wrong, because the next line reads the first element.
    ASSERT_EQ(logs.messages(LogLevel::Error).size(), 1u);
    EXPECT_EQ(logs.messages(LogLevel::Error)[0].rfind("Failed to acquire lock: ", 0), 0u);
    EXPECT_EQ(read_file(home.path() / ".quorlin_optimizer"), "a file where the folder belongs");
}

TEST(AcquireLock, OnlyOneOfManySimultaneousTakersWinsWhateverTheGuardHolds) {
    // A guard a crash left behind, empty or garbage, is never in the way.
    for (const char* left : {static_cast<const char*>(nullptr), "", "garbage \x01\xff 99999999\nhost\napp"}) {
        SCOPED_TRACE(left ? left : "(no guard)");
        ScopedHome home;
        if (left) write_file(home.path() / ".quorlin_optimizer" / "app.lock.guard", left);
        // Each taker stands for a program of its own, with an id the probe
        // finds alive: whoever comes after the first writer must refuse.
        constexpr int kTakers = 8;
        // A starting line: each thread adds itself and then spins until all eight are there, so
        // that the calls to take_lock overlap as much as possible.
        std::atomic<int> ready{0};
        std::atomic<int> won{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < kTakers; ++i) {
            threads.emplace_back([&, i] {
                // One machine for each thread, since the ids differ and the list of probed pids
                // has no protection against being shared.
                TestMachine machine(home.path());
                // Gives the ids 5000 to 5007, all four digits long, which the check of the holder
                // relies on.
                machine.own_id = 5000 + i;
                machine.probe_answer = ProbeResult::Exists;
                ++ready;
                while (ready.load() < kTakers) std::this_thread::yield();
                if (take_lock(machine).outcome == LockOutcome::Acquired) ++won;
            });
        }
        // All takers must be finished before the counter and the file are read.
        for (auto& t : threads) t.join();
        EXPECT_EQ(won.load(), 1);
        const std::string holder = read_file(home.path() / ".quorlin_optimizer" / "app.lock");
        // Which taker wins is left to chance, so only the form is checked: four characters
        // beginning with 50, such as 5003. Two ids run together or a half-written one would fail
        // the length.
        EXPECT_TRUE(holder.size() == 4 && holder.rfind("50", 0) == 0) << holder;
    }
}

TEST(AcquireLock, ALockThatCannotBeWrittenIsUnusableNotTaken) {
    ScopedHome home;
    TestMachine machine(home.path());
    std::filesystem::create_directories(home.path() / ".quorlin_optimizer" / "app.lock");  // a folder in its place
    LogCapture logs;
    // Unusable is kept apart from HeldByOther because only the latter may stop the program from
    // starting.
    const LockResult result = take_lock(machine);
    EXPECT_EQ(result.outcome, LockOutcome::Unusable);
    EXPECT_FALSE(result.reason.empty());
    EXPECT_TRUE(acquire_lock(machine));  // the window goes on, as it always did
}

// A kill between writing a temporary file and putting it in place leaves it
// beside the settings or statistics; the next instance to hold the lock
// removes it, and only such files.
TEST(AcquireLock, TemporaryFilesLeftByAKillGoOnceTheLockIsHeld) {
    ScopedHome home;
    TestMachine machine(home.path());
    const auto data = home.path() / ".quorlin_optimizer";
    // These fit the pattern for removal: one of our file names, then eight hex digits in either
    // case, then .tmp. Temporary names that end in .copy.tmp go as well.
    const char* leftovers[] = {"settings.json.0a1b2c3d.tmp", "stats.json.FFFF0000.tmp", "app.lock.12345678.tmp",
                               "settings.json.backup.copy.tmp", "settings.json.backup.9abcdef0.tmp",
                               "settings.json.copy.tmp"};
    // Near misses that must stay: finished files, a name that is not ours, seven digits instead of
    // eight, a g among the hex digits, no digits at all, and extra text after .tmp.
    const char* kept[] = {"settings.json",           "settings.json.backup",      "stats.json.corrupt",
                          "notes.json.0a1b2c3d.tmp", "settings.json.0a1b2c3.tmp", "settings.json.0a1b2c3g.tmp",
                          "settings.json.tmp",       "settings.json.0a1b2c3d.tmp.mine"};
    const auto plant = [&] {
        for (const char* name : leftovers) write_file(data / name, "{\"half\": ");
        for (const char* name : kept) write_file(data / name, "{}");
    };
    // The name alone would fit, since eight zeros are hex digits, so being a folder is what has to
    // save it.
    std::filesystem::create_directories(data / "stats.json.00000000.tmp" / "inside");  // no file of ours: stays

    // Held by another instance, which may be writing them right now: untouched.
    write_file(data / "app.lock", own_pid());
    plant();
    // The lock holds the test's real pid. Posing as process 1 turns that into a foreign id which
    // is alive and runs this same program, so the host's own answers lead to a refusal.
    machine.own_id = 1;
    EXPECT_EQ(take_lock(machine).outcome, LockOutcome::HeldByOther);
    for (const char* name : leftovers) EXPECT_TRUE(std::filesystem::exists(data / name)) << name;

    // Back to the real id, and with a dead pid in the lock, so that the same machine can now take
    // it and the removal may run.
    machine.own_id.reset();
    write_file(data / "app.lock", kDeadPid);
    EXPECT_EQ(take_lock(machine).outcome, LockOutcome::Acquired);
    for (const char* name : leftovers) EXPECT_FALSE(std::filesystem::exists(data / name)) << name;
    // Comparing the content shows that these files were neither removed nor rewritten.
    for (const char* name : kept) EXPECT_EQ(read_file(data / name), "{}") << name;
    EXPECT_TRUE(std::filesystem::exists(data / "stats.json.00000000.tmp" / "inside"));
}

TEST(HoldExclusively, OneHolderAtATimeAndTheFileItselfNeverMatters) {
    ScopedHome home;
    const auto guard = home.path() / "guard";
    write_file(guard, "whatever a crash left");
    std::string error;
    // The returned object is the hold, so it has to stay in a variable for as long as others are
    // to be refused. A wait of zero still succeeds on a free file, even one with old content.
    auto first = quorlin::platform::hold_exclusively(guard, std::chrono::milliseconds(0), error);
    ASSERT_TRUE(first) << error;
    std::string refused;
    // This request comes from the same process and is refused all the same, after a wait of up to
    // 50 milliseconds.
    EXPECT_FALSE(quorlin::platform::hold_exclusively(guard, std::chrono::milliseconds(50), refused));
    EXPECT_EQ(refused.rfind("held by another process", 0), 0u) << refused;
    // Dropping the object releases the hold, while the file may stay where it is.
    first.reset();
    EXPECT_TRUE(quorlin::platform::hold_exclusively(guard, std::chrono::milliseconds(0), error)) << error;
    // A missing parent folder is not created; the call fails and says why.
    EXPECT_FALSE(quorlin::platform::hold_exclusively(home.path() / "missing" / "guard", std::chrono::milliseconds(0), error));
    EXPECT_FALSE(error.empty());
}

TEST(RelaunchParameters, QuotesArgumentsWithSpacesOnly) {
    struct Case {
        std::vector<std::string> arguments;
        std::string expected;
    };
    // Parts are joined by one space, and a part with a space inside gets quotes: a, b c and d
    // become a "b c" d. An empty list gives empty text.
    const Case cases[] = {
        {{"a", "b c", "d"}, "a \"b c\" d"},
        {{"say \"hi\" now"}, "\"say \"hi\" now\""},
        {{"x\"y"}, "x\"y"},
        {{}, ""},
        {{"tab\tinside"}, "tab\tinside"},
        {{"", "a"}, " a"},
        {{" "}, "\" \""},
    };
    for (const auto& c : cases) EXPECT_EQ(build_relaunch_parameters(c.arguments), c.expected);
}

namespace {

// A shell scripted through admin and fail. It starts nothing and only writes down what it was
// asked to run, so an empty list proves that no relaunch was tried.
class RecordingShell : public platform::Shell {
public:
    long empty_recycle_bin(std::uint32_t) override { return 0; }
    platform::RecycleBinTotals query_recycle_bin() override { return {}; }
    bool is_user_an_admin() override {
        // Checked before admin, so a machine that has the rights can still be made to fail the
        // question.
        if (fail) throw std::runtime_error("IsUserAnAdmin failed");
        return admin;
    }
    std::intptr_t shell_execute(const std::string& verb, const std::string& file, const std::string& parameters,
                                int show) override {
        calls.push_back(verb + "|" + file + "|" + parameters + "|" + std::to_string(show));
        return 42;
    }
    bool admin = false;
    bool fail = false;
    std::vector<std::string> calls;
};

// A machine that says it is Windows, as the simulated one does.
class WindowsLikeMachine : public TestMachine {
public:
    using TestMachine::TestMachine;
    bool is_windows() const override { return true; }
    // The pointer leads to a member, so it is good only as long as this machine lives. Null stands
    // for a machine without a shell.
    platform::Shell* shell() override { return has_shell ? &shell_ : nullptr; }
    // Reaches the shell even when has_shell is false, so a test can grant rights there and show
    // that they do not count.
    RecordingShell& recording() { return shell_; }
    bool has_shell = true;

private:
    RecordingShell shell_;
};

}  // namespace

TEST(Admin, WindowsMachinesAnswerThroughTheShell) {
    ScopedHome home;
    struct Case {
        bool has_shell, admin, fail, expected;
    };
    // Anything short of a clear yes means no rights. In the last row the shell would say yes, but
    // it cannot be reached, so the result is false.
    const Case cases[] = {
        {true, true, false, true},
        {true, false, false, false},
        {true, true, true, false},  // a failing test counts as no rights
        {false, true, false, false},
    };
    for (const auto& c : cases) {
        WindowsLikeMachine machine(home.path());
        machine.has_shell = c.has_shell;
        machine.recording().admin = c.admin;
        machine.recording().fail = c.fail;
        EXPECT_EQ(is_admin(machine), c.expected) << c.has_shell << c.admin << c.fail;
    }
}

TEST(Admin, HostAnswersByEffectiveUser) {
    ScopedHome home;
    TestMachine machine(home.path());
    // The expected value is worked out at run time, so the test holds both for root, whose
    // effective id is 0, and for an ordinary user.
    EXPECT_EQ(is_admin(machine), ::geteuid() == 0);
}

TEST(Admin, ElevationOffWindowsOnlyWarnsAndNeverRelaunches) {
    ScopedHome home;
    // Claims to be Windows but does not replace relaunch_elevated, so the inherited answer applies
    // and leads to the warning.
    WindowsLikeMachine machine(home.path());
    machine.recording().admin = false;
    testing::internal::CaptureStdout();
    elevate_if_needed({"/opt/quorlin/quorlin-optimizer", "--flag"}, machine);
    // The warning goes to standard output, which is why that is captured here and not the log.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Warning: Running without admin privileges on non-Windows system\n");
    EXPECT_TRUE(machine.recording().calls.empty());

    machine.recording().admin = true;
    testing::internal::CaptureStdout();
    elevate_if_needed({"/opt/quorlin/quorlin-optimizer"}, machine);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

namespace {

// A machine whose elevation prompt answers as told, recording what it was handed.
class ElevatingMachine : public WindowsLikeMachine {
public:
    using WindowsLikeMachine::WindowsLikeMachine;
    // The error text is filled in for each answer, as the caller may look at it only after a
    // failure.
    platform::Elevation relaunch_elevated(const std::vector<std::string>& arguments, std::string& error) override {
        handed = arguments;
        error = "the prompt could not be shown";
        return answer;
    }
    // The default lets elevate_if_needed return to its caller, which a test needs in order to look
    // at what was handed over.
    platform::Elevation answer = platform::Elevation::NotNeeded;
    std::vector<std::string> handed;
};

}  // namespace

TEST(Admin, ElevationHandsOnTheArgumentsAfterTheProgramName) {
    ScopedHome home;
    ElevatingMachine machine(home.path());
    elevate_if_needed({"C:\\Program Files\\Quorlin\\quorlin-optimizer.exe", "--flag", "two words"}, machine);
    // The program's own path is left out, and "two words" is still a single element: no quoting
    // has been applied at this point.
    EXPECT_EQ(machine.handed, (std::vector<std::string>{"--flag", "two words"}));
}

TEST(AdminDeathTest, ElevationEndsThisProcessOnceTheCopyIsAskedFor) {
    ScopedHome home;
    struct Case {
        platform::Elevation answer;
        int exit_code;
    };
    // Started or declined: this process has done its part. Not started at all: a failure.
    const Case cases[] = {{platform::Elevation::Relaunched, 0}, {platform::Elevation::Declined, 0}, {platform::Elevation::Failed, 1}};
    for (const auto& c : cases) {
        ElevatingMachine machine(home.path());
        machine.answer = c.answer;
        // The call runs in a child process, so its exit does not end the test run. The empty
        // pattern accepts whatever the child prints to standard error.
        EXPECT_EXIT(elevate_if_needed({"quorlin-optimizer"}, machine), ::testing::ExitedWithCode(c.exit_code), "")
            << static_cast<int>(c.answer);
    }
}
