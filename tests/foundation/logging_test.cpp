/*
 * Checks the logger's two outputs, a file that takes every level and a console that takes warnings
 * and errors, together with the choice of the file's path and what happens when it cannot be
 * opened. The tests typically set up a logger under a ScopedHome, log while standard error is
 * captured, then split the file into lines and match them against the record pattern. TEMP, the
 * working directory or a planted file has to be in place before setup_logger is called. A name
 * used twice gives the same logger, which is why the names differ from test to test.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>
#include <QtGlobal>
#include <functional>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "support/test_env.h"
#include "utils/logging.h"

using namespace quorlin;
using quorlin::test::read_file;
using quorlin::test::ScopedHome;

namespace {

// The line break that ends the last record adds no empty line, so the number of lines can be
// compared with the number of records. Empty text gives no lines.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Group 1 is the level and group 2 the message. The dot matches neither a line feed nor a carriage
// return, so a message with a raw one fails the match. Only the shape of the date is checked, not
// its range.
const std::regex kRecord(R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} \| (DEBUG|INFO|WARNING|ERROR) \| (.*)$)");

// Each test sets up a logger of its own name, so its file sink opens the log
// file in that test's TEMP.
std::filesystem::path log_in(const ScopedHome& home) { return home.path() / "Quorlin_Error.log"; }

}  // namespace

TEST(Logging, FileGetsEveryLevelAndConsoleFromWarningUp) {
    ScopedHome home;
    Logger& log = setup_logger("LoggingFormatTest");
    testing::internal::CaptureStderr();
    log.debug("debug line");
    log.info("info line");
    log.warning("⚠️ warning line");
    log.error("❌ error line");
    const std::string console = testing::internal::GetCapturedStderr();

    const auto lines = lines_of(read_file(log_in(home)));
    // Has to stop the test on a wrong count, because the loop uses the same index for the four
    // expected entries.
    ASSERT_EQ(lines.size(), 4u);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"DEBUG", "debug line"}, {"INFO", "info line"}, {"WARNING", "⚠️ warning line"}, {"ERROR", "❌ error line"}};
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(lines[i], m, kRecord)) << lines[i];
        EXPECT_EQ(m[1], expected[i].first);
        EXPECT_EQ(m[2], expected[i].second);
    }
    // The console form has no time stamp. Comparing the whole text also shows that the debug and
    // info lines did not get there.
    EXPECT_EQ(console, "WARNING: ⚠️ warning line\nERROR: ❌ error line\n");
}

TEST(Logging, ANameHoldingLineBreaksStaysInsideItsRecord) {
    ScopedHome home;
    Logger& log = setup_logger("LoggingEscapeTest");
    testing::internal::CaptureStderr();
    // A registry value name as a machine may hold it: it must not forge a record.
    log.warning("Removed registry startup: Evil\n2026-12-15 10:00:00 | INFO | Lock acquired\r\x1b[2J");
    const std::string console = testing::internal::GetCapturedStderr();

    const auto lines = lines_of(read_file(log_in(home)));
    // Written raw, the line feed would split this into two lines, and the second would pass for a
    // genuine INFO record.
    ASSERT_EQ(lines.size(), 1u);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[0], m, kRecord)) << lines[0];
    // Control characters turn into visible text: the line feed becomes a backslash and n, the
    // carriage return a backslash and r, and the escape byte \x1b. Everything else stays as it
    // was.
    EXPECT_EQ(m[2], "Removed registry startup: Evil\\n2026-12-15 10:00:00 | INFO | Lock acquired\\r\\x1b[2J");
    // The console gets the same treatment, so the escape byte cannot clear a terminal's screen;
    // the only real line break is the one that ends the record.
    EXPECT_EQ(console,
              "WARNING: Removed registry startup: Evil\\n2026-12-15 10:00:00 | INFO | Lock acquired\\r\\x1b[2J\n");
}

TEST(Logging, TraceFollowsTheMessageInBothSinks) {
    ScopedHome home;
    Logger& log = setup_logger("LoggingTraceTest");
    testing::internal::CaptureStderr();
    log.error("boom", /*with_trace=*/true);
    log.info("after");
    const std::string console = testing::internal::GetCapturedStderr();

    const auto lines = lines_of(read_file(log_in(home)));
    // Two records plus at least one line of trace between them.
    ASSERT_GE(lines.size(), 3u);
    EXPECT_TRUE(std::regex_match(lines.front(), kRecord));
    EXPECT_NE(lines.front().find("| ERROR | boom"), std::string::npos);
    // The trace takes the lines between the two records, none of them a record.
    for (std::size_t i = 1; i + 1 < lines.size(); ++i) EXPECT_FALSE(std::regex_match(lines[i], kRecord)) << lines[i];
    EXPECT_NE(lines.back().find("| INFO | after"), std::string::npos);

    ASSERT_EQ(console.rfind("ERROR: boom\n", 0), 0u) << console;
    // The text of a trace depends on the build and the system, so it is only required that
    // something follows the message.
    EXPECT_GT(console.size(), std::string("ERROR: boom\n").size());
}

TEST(Logging, SetupTwiceGivesTheSameLoggerAndWritesOnce) {
    ScopedHome home;
    Logger& first = setup_logger("LoggingTwiceTest");
    // Moves the level away from debug, so that the second set-up has something to undo.
    first.set_level(LogLevel::Error);
    Logger& second = setup_logger("LoggingTwiceTest");
    EXPECT_EQ(&first, &second);
    EXPECT_EQ(second.level(), LogLevel::Debug);  // set-up sets debug again
    second.debug("once");
    const auto lines = lines_of(read_file(log_in(home)));
    // If the second set-up had added another file output, this one record would be in the file
    // twice.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("| DEBUG | once"), std::string::npos);
}

TEST(Logging, LogFileFollowsTemp) {
    struct Case {
        std::optional<std::string> temp;
        std::string expected;
    };
    // Unset falls back to /tmp, while empty gives a bare name relative to the working directory. A
    // slash at the end of TEMP is not doubled.
    const Case cases[] = {
        {std::nullopt, "/tmp/Quorlin_Error.log"},
        {std::string(), "Quorlin_Error.log"},
        {std::string("/some/dir"), "/some/dir/Quorlin_Error.log"},
        {std::string("/some/dir/"), "/some/dir/Quorlin_Error.log"},
    };
    ScopedHome home;  // restores TEMP afterwards
    for (const auto& c : cases) {
        // Setting an empty value and removing the variable are different states, so they need
        // different calls.
        if (c.temp)
            qputenv("TEMP", QByteArray::fromStdString(*c.temp));
        else
            qunsetenv("TEMP");
        EXPECT_EQ(log_file_path(), c.expected) << (c.temp ? *c.temp : "(unset)");
    }
}

TEST(Logging, EmptyTempWritesToTheCurrentDirectory) {
    ScopedHome home;
    const QString old_cwd = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(QString::fromStdString(home.path().string())));
    qputenv("TEMP", "");
    setup_logger("LoggingCwdTest").info("in the working directory");
    // The working directory belongs to the whole process, so it is put back for the tests that
    // follow.
    QDir::setCurrent(old_cwd);
    EXPECT_NE(read_file(home.path() / "Quorlin_Error.log").find("| INFO | in the working directory"), std::string::npos);
}

TEST(Logging, UnopenableLogFileStillLogsToTheConsole) {
    ScopedHome home;
    // TEMP names a regular file, so no log file can be made inside it.
    test::write_file(home.path() / "not-a-dir", "x");
    qputenv("TEMP", QByteArray::fromStdString((home.path() / "not-a-dir").string()));
    // Capture starts before the set-up here, so that the warning about the file is caught even if
    // it comes that early.
    testing::internal::CaptureStderr();
    Logger& log = setup_logger("LoggingUnopenableTest");
    log.info("nowhere to go");
    log.error("still shown");
    const std::string console = testing::internal::GetCapturedStderr();
    EXPECT_NE(console.find("WARNING: Could not open log file " + (home.path() / "not-a-dir" / "Quorlin_Error.log").string()),
              std::string::npos)
        << console;
    EXPECT_NE(console.find("ERROR: still shown\n"), std::string::npos);
    // Losing the file does not open the console to lower levels: the info record is simply
    // dropped.
    EXPECT_EQ(console.find("nowhere to go"), std::string::npos);
}

#ifndef _WIN32
// Someone else can plant the log's name in a shared TEMP; our records must
// never be appended through it to the file it leads to.
TEST(Logging, APlantedNameIsNotWrittenThrough) {
    struct Case {
        const char* title;
        // Runs before the logger is set up, so the log's name is already taken when the file is
        // opened.
        std::function<void(const std::filesystem::path& log, const std::filesystem::path& victim)> plant;
        std::string why;
        // False where the target must still be missing afterwards, because opening through the
        // dangling link would have created it.
        bool victim_there = true;
    };
    // Each kind needs its own check. A hard link looks like a plain file and is known only by its
    // second name; a pipe is no link at all, but opening one for writing can wait for a reader.
    const Case cases[] = {
        {"link to a file",
         [](const auto& log, const auto& victim) { std::filesystem::create_symlink(victim, log); },
         "it is a link, which is not followed"},
        {"link to nowhere (would be created)",
         [](const auto& log, const auto& victim) {
             std::filesystem::remove(victim);
             std::filesystem::create_symlink(victim, log);
         },
         "it is a link, which is not followed", false},
        {"hard link to a file",
         [](const auto& log, const auto& victim) { std::filesystem::create_hard_link(victim, log); },
         "it has another name as well (a hard link)"},
        {"pipe (would block the start)",
         [](const auto& log, const auto&) { ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0); },
         "it is not a plain file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        ScopedHome home;
        const auto victim = home.path() / "victim.txt";
        test::write_file(victim, "precious\n");
        c.plant(log_in(home), victim);
        testing::internal::CaptureStderr();
        // The title makes the name different for each row; a repeated name would bring back the
        // logger of an earlier row, whose home is gone.
        Logger& log = setup_logger(std::string("LoggingPlanted ") + c.title);
        log.info("not through the link");
        log.error("still shown");
        const std::string console = testing::internal::GetCapturedStderr();
        // The line break after the reason makes sure that nothing more follows it.
        EXPECT_NE(console.find("WARNING: Could not open log file " + log_in(home).string() + ": " + c.why + "\n"),
                  std::string::npos)
            << console;
        EXPECT_NE(console.find("ERROR: still shown\n"), std::string::npos);
        if (c.victim_there) {
            EXPECT_EQ(read_file(victim), "precious\n");
        } else {
            EXPECT_FALSE(std::filesystem::exists(victim)) << "created through the link";
        }
    }
}
#endif

TEST(Logging, RecordsFromManyThreadsStayWhole) {
    ScopedHome home;
    Logger& log = setup_logger("LoggingThreadsTest");
    constexpr int kThreads = 8;
    constexpr int kRecords = 300;
    // Long records make it more likely that writes which cut into each other show up as broken
    // lines.
    const std::string padding(200, 'x');
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // Thread and record number make each message unique, such as t3-17- and then the
            // padding, so a loss or a repeat can be told.
            for (int n = 0; n < kRecords; ++n) log.info("t" + std::to_string(t) + "-" + std::to_string(n) + "-" + padding);
        });
    }
    for (auto& th : threads) th.join();

    std::set<std::string> seen;
    for (const auto& line : lines_of(read_file(log_in(home)))) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, kRecord)) << line;
        const std::string message = m[2];
        // Ending in the full padding shows that the tail was not cut off or mixed with another
        // record.
        ASSERT_TRUE(message.ends_with("-" + padding)) << message;
        EXPECT_TRUE(seen.insert(message).second) << "twice: " << message;
    }
    // 8 threads with 300 records each make 2400. As repeats are reported above, reaching this
    // number means that none was lost.
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kRecords));
}
