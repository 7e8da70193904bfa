/*
 * Runs real child programs, mostly short sh scripts, through QtProcessRunner and checks the
 * outcome, exit code, output bytes and error text that come back. Most tests go through the run()
 * helper, which builds a fresh runner and applies a generous time limit; the stop and detached
 * tests drive a runner themselves. Where a child must be gone afterwards, it first writes its own
 * process id to a file in a scratch home, and the test then asks the kernel about that id. Line
 * splitting is covered twice, through live child output and by feeding chunks straight to
 * drain_lines. The scripts need a POSIX system with sh and the usual command-line tools.
 */
#include <gtest/gtest.h>

#include <QProcess>
#include <atomic>
#include <csignal>
#include <thread>

#include "platform/host/process_runner.h"
#include "support/test_env.h"

using namespace quorlin::platform;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Long enough never to be reached by a healthy run; a hang turns into a
// time-out failure instead of a stuck test.
constexpr auto kSafety = std::chrono::seconds(60);

ProcessResult run(std::vector<std::string> arguments, std::chrono::milliseconds limit = kSafety,
                  std::function<void(const std::string&)> on_line = {}) {
    QtProcessRunner runner;
    return runner.run({std::move(arguments), limit, std::move(on_line)});
}

// Signal 0 delivers nothing and only checks the target. EPERM means the process exists but may not
// be signalled. A child that has died but was not waited for still counts as existing, so the
// callers also prove that the runner reaped it.
bool process_exists(long long pid) { return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM; }

}  // namespace

TEST(ProcessRunner, CollectsOutputAndExitCode) {
    const auto r = run({"sh", "-c", "printf 'out'; printf 'err' >&2; exit 3"});
    EXPECT_EQ(r.outcome, ProcessOutcome::Ended);
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_EQ(r.stdout_bytes, "out");
    EXPECT_EQ(r.stderr_bytes, "err");
}

TEST(ProcessRunner, ExitCodesComeBackUnchanged) {
    // A POSIX exit status is one byte: 255 must stay 255, not turn negative,
    // and 256 wraps to 0 in the child already.
    const std::pair<const char*, int> cases[] = {{"0", 0}, {"1", 1}, {"42", 42}, {"255", 255}, {"256", 0}};
    for (const auto& [code, expected] : cases) {
        const auto r = run({"sh", "-c", std::string("exit ") + code});
        EXPECT_EQ(r.outcome, ProcessOutcome::Ended) << code;
        EXPECT_EQ(r.exit_code, expected) << code;
    }
}

TEST(ProcessRunner, ProgramKilledBySignalNeverLooksLikeSuccess) {
    // `$$` is the shell's own id, so the shell kills itself after writing. The text already in the
    // pipe must still be collected.
    const auto r = run({"sh", "-c", "printf before; kill -KILL $$"});
    EXPECT_EQ(r.outcome, ProcessOutcome::Ended);
    EXPECT_NE(r.exit_code, 0);
    EXPECT_EQ(r.stdout_bytes, "before");
}

TEST(ProcessRunner, ArgumentsReachTheProgramVerbatimWithoutAShell) {
    // The printf program repeats its format for each argument, so each one ends in a bar and the
    // empty one shows up as two bars in a row. A shell in between would have expanded `$HOME` and
    // `*` and split at the semicolon.
    const auto r = run({"printf", "%s|", "a b", "$HOME", "*", "x;y", "", "'q'", "\"d\"", "ç"});
    EXPECT_EQ(r.outcome, ProcessOutcome::Ended);
    EXPECT_EQ(r.stdout_bytes, "a b|$HOME|*|x;y||'q'|\"d\"|ç|");
}

TEST(ProcessRunner, TimeOutKillsTheProgramAndKeepsWhatItWrote) {
    quorlin::test::ScopedHome home;
    const fs::path pid_file = home.path() / "pid";
    // The argument after the script becomes `$0`, so the path needs no quoting inside the script.
    // `exec` turns the shell into sleep under the same id, so the id in the file is that of the
    // process that has to die.
    const auto r = run({"sh", "-c", "echo $$ > \"$0\"; printf started; exec sleep 30", pid_file.string()}, 500ms);
    EXPECT_EQ(r.outcome, ProcessOutcome::TimedOut);
    EXPECT_EQ(r.error, "timed out after 0.5 seconds");
    EXPECT_EQ(r.stdout_bytes, "started");
    const std::string pid = quorlin::test::read_file(pid_file);
    ASSERT_FALSE(pid.empty());
    EXPECT_FALSE(process_exists(std::stoll(pid))) << "the timed-out program is still there";
}

TEST(ProcessRunner, StopFlagKillsTheProgramAndReportsTheStop) {
    quorlin::test::ScopedHome home;
    const fs::path pid_file = home.path() / "pid";
    std::atomic<bool> stop{false};
    // Raised once the program is surely running; bounded so that a broken start
    // fails the test instead of holding it.
    std::thread stopper([&] {
        // At most 1200 waits of 10 ms, about 12 seconds, well below the 60-second limit of the run
        // itself.
        for (int i = 0; i < 1200 && quorlin::test::read_file(pid_file).empty(); ++i) std::this_thread::sleep_for(10ms);
        stop = true;
    });
    QtProcessRunner runner;
    ProcessRequest request;
    request.arguments = {"sh", "-c", "echo $$ > \"$0\"; printf started; exec sleep 30", pid_file.string()};
    request.time_limit = kSafety;
    // The request holds a pointer to the flag, so the flag must outlive the run. It is still
    // raised when the same request is used again below.
    request.stop = &stop;
    const auto r = runner.run(request);
    stopper.join();
    EXPECT_EQ(r.outcome, ProcessOutcome::Stopped);
    EXPECT_EQ(r.error, "stopped on request");
    EXPECT_EQ(r.stdout_bytes, "started");
    const std::string pid = quorlin::test::read_file(pid_file);
    ASSERT_FALSE(pid.empty());
    EXPECT_FALSE(process_exists(std::stoll(pid))) << "the stopped program is still there";

    // Asked to stop before it starts, nothing is started at all.
    fs::remove(pid_file);
    const auto early = runner.run(request);
    EXPECT_EQ(early.outcome, ProcessOutcome::Stopped);
    EXPECT_FALSE(fs::exists(pid_file));
}

TEST(ProcessRunner, MissingProgramIsNotFoundOtherFailuresAreNot) {
    quorlin::test::ScopedHome home;
    const fs::path not_executable = home.path() / "script.sh";
    quorlin::test::write_file(not_executable, "#!/bin/sh\necho hi\n");
    // The file exists but has no execute permission, which must be told apart from a program that
    // is not there.
    fs::permissions(not_executable, fs::perms::owner_read | fs::perms::owner_write);

    struct Case {
        std::vector<std::string> arguments;
        ProcessOutcome outcome;
    };
    const Case cases[] = {
        {{"quorlin-no-such-program-anywhere"}, ProcessOutcome::NotFound},
        {{(home.path() / "missing" / "prog").string()}, ProcessOutcome::NotFound},
        {{not_executable.string()}, ProcessOutcome::StartFailed},
        {{}, ProcessOutcome::StartFailed},
    };
    for (const auto& c : cases) {
        const auto r = run(c.arguments);
        EXPECT_EQ(r.outcome, c.outcome) << (c.arguments.empty() ? "(empty)" : c.arguments[0]);
        EXPECT_FALSE(r.error.empty());
    }
}

TEST(ProcessRunner, ChildWritingMoreThanAPipeHoldsOnBothOutputs) {
    // Error output first: a runner that drains only stdout while waiting would
    // leave the child blocked on a full stderr pipe until the time limit.
    const auto r = run({"sh", "-c",
                        "head -c 1000000 /dev/zero | tr '\\000' e >&2; head -c 1500000 /dev/zero | tr '\\000' o; "
                        "head -c 700000 /dev/zero | tr '\\000' f >&2"});
    ASSERT_EQ(r.outcome, ProcessOutcome::Ended) << r.error;
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.stdout_bytes, std::string(1500000, 'o'));
    EXPECT_EQ(r.stderr_bytes, std::string(1000000, 'e') + std::string(700000, 'f'));
}

TEST(ProcessRunner, StdoutLinesArriveOneByOneOnTheCallingThread) {
    struct Case {
        const char* script;
        std::vector<std::string> lines;
    };
    // Line feed, carriage return and the pair of both each end one line, and a last line without
    // an ending still arrives. The sleeps force the bytes around them into separate reads.
    const Case cases[] = {
        {"printf 'a\\nb\\r\\nc\\rd'", {"a", "b", "c", "d"}},
        {"printf '\\n\\nlast\\r'", {"", "", "last"}},
        {"printf 'x\\r'; sleep 0.3; printf '\\ny\\n'", {"x", "y"}},  // CR and LF in separate reads stay one ending
        {"printf 'x\\r'; sleep 0.3; printf 'y\\n'", {"x", "y"}},
        {"printf ''", {}},
    };
    const auto caller = std::this_thread::get_id();
    for (const auto& c : cases) {
        std::vector<std::string> lines;
        bool other_thread = false;
        const auto r = run({"sh", "-c", c.script}, kSafety, [&](const std::string& line) {
            lines.push_back(line);
            other_thread |= std::this_thread::get_id() != caller;
        });
        EXPECT_EQ(r.outcome, ProcessOutcome::Ended);
        EXPECT_EQ(lines, c.lines) << c.script;
        EXPECT_FALSE(other_thread);
    }
}

TEST(ProcessRunner, LineSplitterKeepsUnfinishedTails) {
    struct Case {
        std::vector<std::string> chunks;
        std::vector<std::string> lines;
    };
    // In "a\r\r\n" the first carriage return ends "a" and the following pair ends an empty line,
    // so two lines come out.
    const Case cases[] = {
        {{"ab", "c\nd"}, {"abc", "d"}},
        {{"a\r", "\nb"}, {"a", "b"}},
        {{"a\r", "b"}, {"a", "b"}},
        {{"a\r\r\n"}, {"a", ""}},
        {{"\r"}, {""}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> lines;
        std::string pending;
        auto sink = [&](const std::string& line) { lines.push_back(line); };
        for (const auto& chunk : c.chunks) {
            pending += chunk;
            // False means more input may follow, so a trailing carriage return has to wait: after
            // "a\r" the next chunk "\nb" completes the same ending, and ending the line twice
            // would add an empty one.
            drain_lines(pending, sink, false);
        }
        // True marks the end of the input: a waiting carriage return now counts as an ending, and
        // an unfinished tail such as "b" becomes the last line.
        drain_lines(pending, sink, true);
        EXPECT_EQ(lines, c.lines);
        EXPECT_TRUE(pending.empty());
    }
}

TEST(ProcessRunner, DetachedStartDoesNotWait) {
    quorlin::test::ScopedHome home;
    const fs::path marker = home.path() / "marker";
    QtProcessRunner runner;
    ASSERT_TRUE(runner.start_detached("sh", {"-c", "printf done > \"$0\"", marker.string()}));
    // Compares the content and not mere existence, because the shell creates the file before
    // printf fills it. The wait is bounded at 600 times 50 ms, 30 seconds.
    for (int i = 0; i < 600 && quorlin::test::read_file(marker) != "done"; ++i) std::this_thread::sleep_for(50ms);
    EXPECT_EQ(quorlin::test::read_file(marker), "done");
    EXPECT_FALSE(runner.start_detached("quorlin-no-such-program-anywhere", {}));
}
