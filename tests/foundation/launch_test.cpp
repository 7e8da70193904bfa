// Starts the built program as a user would, with a fresh home and TEMP, on the
// offscreen platform, and watches its log, lock file and exit code.
#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <chrono>
#include <memory>
#include <regex>
#include <sstream>
#include <thread>

#include "platform/sandbox/sandbox_machine.h"
#include "support/test_env.h"

using namespace std::chrono_literals;
using quorlin::test::read_file;
using quorlin::test::write_file;

namespace {

namespace fs = std::filesystem;

// Adjacent string literals are joined by the compiler, so QUORLIN_BINARY_DIR has to be a macro
// that expands to a quoted string.
const char* const kProgram = QUORLIN_BINARY_DIR "/bin/quorlin-optimizer";
// Log lines are compared whole, so the length must match the program's rule exactly: 59 or 61
// signs would fail the order check.
const std::string kRule(60, '=');
// Generous: only reached when something is wrong (or under a sanitizer on a busy machine).
constexpr auto kPatience = 120s;

// A private home and TEMP for the started programs, with the first-run wizard
// already behind them so the window comes up without a modal dialog.
class Home {
public:
    // The member dir_ is already constructed when this body runs, so the settings are on disk
    // before any start. A test that needs other settings overwrites the same file before it calls
    // start().
    Home() { write_file(data_dir() / "settings.json", R"({"first_run": false})"); }
    fs::path path() const { return fs::path(dir_.path().toStdString()); }
    fs::path data_dir() const { return path() / ".quorlin_optimizer"; }
    // Lies directly in the home because start() points TEMP at the same folder; a test that
    // changes TEMP must look for the log elsewhere.
    fs::path log() const { return path() / "Quorlin_Error.log"; }
    fs::path lock() const { return data_dir() / "app.lock"; }

    // Launches one program on this home and hands the QProcess to the caller. Its destructor kills
    // a program that still runs, so an assertion that leaves a test early leaves no process
    // behind. Declare the Home before the process: it is then destroyed last, and the folder
    // outlives the program using it.
    std::unique_ptr<QProcess> start(const std::function<void(QProcessEnvironment&)>& adjust = {},
                                    const std::optional<fs::path>& working_dir = std::nullopt) const {
        auto process = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", dir_.path());
        env.insert("TEMP", dir_.path());
        env.insert("XDG_RUNTIME_DIR", dir_.path());
        env.insert("QT_QPA_PLATFORM", "offscreen");
        // A value inherited from the developer's shell would move the program's data directory out
        // of this home; a test that wants the sandbox puts the variable back through `adjust`.
        env.remove("QUORLIN_SANDBOX");
        // Runs after the defaults so that it can override them, as the test with an empty TEMP
        // does.
        if (adjust) adjust(env);
        process->setProcessEnvironment(env);
        process->setWorkingDirectory(working_dir ? QString::fromStdString(working_dir->string()) : dir_.path());
        process->start(kProgram, {});
        // The result is not passed on: after a failed start the returned process is simply
        // NotRunning. Waiting here also makes processId() valid for the callers.
        process->waitForStarted();
        return process;
    }

private:
    // Removes the folder with everything in it when the Home goes out of scope.
    QTemporaryDir dir_;
};

// The messages of the log's records, without time and level.
std::vector<std::string> messages(const fs::path& log) {
    // Static because wait_for_line() calls this on each poll and compiling a regex is slow. The
    // whole line has to match, so text without the time and level columns is dropped. A record
    // ending in "| INFO | Language set to: en" comes out as "INFO Language set to: en".
    static const std::regex record(R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} \| (DEBUG|INFO|WARNING|ERROR) \| (.*)$)");
    std::vector<std::string> out;
    std::istringstream in(read_file(log));
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        if (std::regex_match(line, m, record)) out.push_back(m[1].str() + " " + m[2].str());
    }
    return out;
}

// Counts exact matches only, so `line` must carry its level, as messages() returns it.
std::size_t count_of(const std::vector<std::string>& lines, const std::string& line) {
    return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
}

// Polls by reading the whole log again every 50 ms. A matching line that was there before the call
// counts too, so wait for a line that only the awaited event writes.
bool wait_for_line(const fs::path& log, const std::string& line, const QProcess& process) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < deadline) {
        if (count_of(messages(log), line) > 0) return true;
        // Reads the log once more, since the line may have been written after the check above.
        if (process.state() == QProcess::NotRunning) return count_of(messages(log), line) > 0;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

// Asks politely first and kills only after 30 seconds. The last wait ensures the program is gone
// before its home is deleted.
void stop(QProcess& process) {
    if (process.state() == QProcess::NotRunning) return;
    process.terminate();
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished();
    }
}

// Lines expected in this order (others may come between).
void expect_in_order(const std::vector<std::string>& lines, const std::vector<std::string>& expected) {
    // Index just past the last match. Each search resumes there, so an entry listed twice needs
    // two records: the first rule matches at 0, the starting message at 1, and the second rule is
    // sought from 2.
    std::size_t at = 0;
    for (const auto& want : expected) {
        const auto it = std::find(lines.begin() + static_cast<std::ptrdiff_t>(at), lines.end(), want);
        // Ends only this helper, not the calling test, which goes on with its own checks.
        ASSERT_NE(it, lines.end()) << "missing or out of order: " << want;
        at = static_cast<std::size_t>(it - lines.begin()) + 1;
    }
}

// The last start-up line expected below, used by the tests as the sign that start-up is through
// and the lock is settled.
const std::string kStarted = "INFO Starting event loop...";

}  // namespace

TEST(Launch, LogsTheStartUpInOrderAndHoldsTheLock) {
    Home home;
    auto program = home.start();
    ASSERT_TRUE(program->waitForStarted()) << kProgram;
    ASSERT_TRUE(wait_for_line(home.log(), kStarted, *program)) << read_file(home.log());
    const std::string pid = std::to_string(program->processId());

    // The language is expected to be en although the home's settings name none.
    expect_in_order(messages(home.log()), {
                                              "INFO " + kRule,
                                              "INFO Quorlin Optimizer Pro starting...",
                                              "INFO " + kRule,
                                              "INFO Lock acquired (PID: " + pid + ")",
                                              "DEBUG Initializing i18n module...",
                                              "INFO Initializing language system (language: en)...",
                                              "INFO Language set to: en",
                                              "INFO ✓ Language initialized: en",
                                              "INFO Creating QApplication...",
                                              "INFO Importing MainWindow...",
                                              "INFO Creating MainWindow instance...",
                                              "INFO Showing main window...",
                                              kStarted,
                                          });
    // Exact equality: the lock holds the bare digits, with no newline after them.
    EXPECT_EQ(read_file(home.lock()), pid);
    EXPECT_EQ(program->state(), QProcess::Running);
    stop(*program);
}

TEST(Launch, SecondStartExitsWithCodeOneAndLeavesTheLock) {
    Home home;
    auto first = home.start();
    // The first program must have the lock before the second is launched, or either of them could
    // win.
    ASSERT_TRUE(wait_for_line(home.log(), kStarted, *first)) << read_file(home.log());
    const std::string pid = std::to_string(first->processId());

    auto second = home.start();
    ASSERT_TRUE(second->waitForFinished(static_cast<int>(std::chrono::milliseconds(kPatience).count())));
    // Checked apart from the code because an exit code means nothing after a crash.
    EXPECT_EQ(second->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second->exitCode(), 1);
    const std::string console = second->readAllStandardError().toStdString();
    EXPECT_NE(console.find("WARNING: Another instance already running (PID: " + pid + ")\n"), std::string::npos) << console;
    EXPECT_NE(console.find("ERROR: Another instance is already running!\n"), std::string::npos) << console;

    // Both programs write to the one log in their shared home, so these lines mix the records of
    // the two.
    const auto lines = messages(home.log());
    expect_in_order(lines, {"WARNING Another instance already running (PID: " + pid + ")",
                            "ERROR Another instance is already running!"});
    EXPECT_EQ(count_of(lines, "INFO Creating QApplication..."), 1u);  // the second never got that far
    EXPECT_EQ(read_file(home.lock()), pid);
    EXPECT_EQ(first->state(), QProcess::Running);
    // The second start asked the first to come forward, and it did.
    EXPECT_EQ(count_of(lines, "INFO Asked the running instance to come forward"), 1u);
    // Polled rather than looked up in `lines`: the first program answers in its own time, perhaps
    // after that snapshot was taken.
    EXPECT_TRUE(wait_for_line(home.log(), "INFO A second start asked for the window: bringing it forward", *first))
        << read_file(home.log());
    stop(*first);
}

TEST(Launch, StaleOrGarbledLockIsReplaced) {
    const char* contents[] = {"2147483646", "not a pid\n"};  // a pid no process can have; letters
    for (const char* content : contents) {
        SCOPED_TRACE(content);
        Home home;
        write_file(home.lock(), content);
        auto program = home.start();
        ASSERT_TRUE(wait_for_line(home.log(), kStarted, *program)) << read_file(home.log());
        const std::string pid = std::to_string(program->processId());
        const auto lines = messages(home.log());
        EXPECT_EQ(count_of(lines, "INFO Lock acquired (PID: " + pid + ")"), 1u);
        for (const auto& line : lines) EXPECT_EQ(line.find("Another instance"), std::string::npos) << line;
        // Also shows that nothing of the old content is left, such as the tail of the ten-digit
        // number behind a shorter pid.
        EXPECT_EQ(read_file(home.lock()), pid);
        stop(*program);
    }
}

TEST(Launch, TwentyStartedAtOnceLeaveExactlyOneRunning) {
    Home home;
    constexpr int kCount = 20;
    std::vector<std::unique_ptr<QProcess>> programs;
    for (int i = 0; i < kCount; ++i) programs.push_back(home.start());
    for (auto& p : programs) ASSERT_TRUE(p->waitForStarted());

    // Wait until all but one have ended and the one left has its window up.
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    // No event loop runs in this test, so state() would stay at Running after a program has ended;
    // the wait of zero milliseconds lets QProcess notice the exit without blocking.
    auto ended = [&] {
        int n = 0;
        for (auto& p : programs) {
            p->waitForFinished(0);
            if (p->state() == QProcess::NotRunning) ++n;
        }
        return n;
    };
    // Needs both 19 ended programs and the started line. Running out of time is not reported here;
    // the checks below then fail.
    while (std::chrono::steady_clock::now() < deadline &&
           (ended() < kCount - 1 || count_of(messages(home.log()), kStarted) == 0)) {
        std::this_thread::sleep_for(100ms);
    }

    QProcess* survivor = nullptr;
    int refused = 0;
    for (auto& p : programs) {
        if (p->state() == QProcess::NotRunning) {
            EXPECT_EQ(p->exitCode(), 1);
            ++refused;
        } else {
            // With several still running this keeps the last one, and the count of refused
            // programs exposes the rest.
            survivor = p.get();
        }
    }
    EXPECT_EQ(refused, kCount - 1);
    ASSERT_NE(survivor, nullptr);
    const std::string pid = std::to_string(survivor->processId());
    const auto lines = messages(home.log());
    std::size_t acquired = 0;
    // rfind with position 0 tests for a prefix, so this counts a lock taken by whichever pid.
    // Together with the next check it shows that the survivor took the lock and nobody else ever
    // did.
    for (const auto& line : lines) acquired += line.rfind("INFO Lock acquired", 0) == 0 ? 1 : 0;
    EXPECT_EQ(acquired, 1u);
    EXPECT_EQ(count_of(lines, "INFO Lock acquired (PID: " + pid + ")"), 1u);
    EXPECT_EQ(count_of(lines, "ERROR Another instance is already running!"), static_cast<std::size_t>(kCount - 1));
    EXPECT_EQ(read_file(home.lock()), pid);
    for (auto& p : programs) stop(*p);
}

TEST(Launch, SimulatedWindowsWithoutAdministratorRunsWithoutRelaunching) {
    Home home;
    QTemporaryDir machine_dir;
    const fs::path root = machine_dir.path().toStdString();
    auto machine = quorlin::platform::SandboxMachine::create(root, "User", /*admin=*/false);
    // The program takes its data directory from the simulated machine here, so the wizard has to
    // be switched off in that home as well.
    write_file(machine->home() / ".quorlin_optimizer" / "settings.json", R"({"first_run": false})");

    auto program = home.start([&](QProcessEnvironment& env) { env.insert("QUORLIN_SANDBOX", machine_dir.path()); });
    ASSERT_TRUE(wait_for_line(home.log(), kStarted, *program)) << read_file(home.log());
    const std::string pid = std::to_string(program->processId());
    // The lock lives in the simulated user's data directory, not the host's.
    EXPECT_EQ(read_file(machine->home() / ".quorlin_optimizer" / "app.lock"), pid);
    EXPECT_FALSE(fs::exists(home.lock()));
    EXPECT_EQ(program->state(), QProcess::Running);
    stop(*program);
}

TEST(Launch, EmptyTempLogsIntoTheWorkingDirectory) {
    Home home;
    // Inside the home, so the log written there is removed with it.
    const fs::path cwd = home.path() / "work";
    fs::create_directories(cwd);
    auto program = home.start([](QProcessEnvironment& env) { env.insert("TEMP", ""); }, cwd);
    ASSERT_TRUE(wait_for_line(cwd / "Quorlin_Error.log", kStarted, *program)) << read_file(cwd / "Quorlin_Error.log");
    EXPECT_FALSE(fs::exists(home.log()));
    stop(*program);
}

TEST(Launch, LanguageWithoutLocaleStillStarts) {
    Home home;
    // Replaces the settings written by Home, so first_run has to be repeated or the wizard would
    // open.
    write_file(home.data_dir() / "settings.json", R"({"first_run": false, "language": "xx"})");
    auto program = home.start();
    ASSERT_TRUE(wait_for_line(home.log(), kStarted, *program)) << read_file(home.log());
    // Pins that the failure is logged and start-up still carries on: the "initialized" line
    // follows the error and names the requested xx.
    expect_in_order(messages(home.log()), {"INFO Initializing language system (language: xx)...",
                                           "WARNING Locale file not found for 'xx'. Searched paths:",
                                           "ERROR Failed to set language to: xx",
                                           "INFO ✓ Language initialized: xx", kStarted});
    stop(*program);
}
