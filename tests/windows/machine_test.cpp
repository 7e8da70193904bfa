// The machine as a whole: the factory, the profile folder and paths, the
// process probe and the ANSI code-page decode.
#include "support.h"

#include <gtest/gtest.h>

#include <optional>

#include "platform/windows/windows_machine.h"

using namespace quorlin::platform;
using quorlin::wintest::utf8;
using quorlin::wintest::wide;

namespace {

// Scenarios the probe tests run as other processes.
const quorlin::wintest::ScenarioRegistration sleeper("sleep", [](const std::vector<std::string>&) {
    Sleep(120000);
    return 0;
});
const quorlin::wintest::ScenarioRegistration exiter("exit", [](const std::vector<std::string>& args) {
    return static_cast<int>(std::stoul(args.at(0)));
});

TEST(WindowsMachine, FactoryAssemblesTheMachineAroundTheRunnerItIsGiven) {
    auto runner = std::make_unique<quorlin::wintest::UnusedRunner>();
    ProcessRunner* given = runner.get();
    auto machine = make_windows_machine(std::move(runner));
    EXPECT_TRUE(machine->is_windows());
    EXPECT_EQ(&machine->processes(), given);
    EXPECT_NE(machine->registry(), nullptr);
    EXPECT_NE(machine->com(), nullptr);
    EXPECT_NE(machine->shell(), nullptr);
    EXPECT_THROW(make_windows_machine(nullptr), std::invalid_argument);
}

TEST(WindowsMachine, HomeIsTheProfileFolderOfTheEnvironment) {
    quorlin::wintest::ScopedProfile profile;
    auto machine = quorlin::wintest::make_machine();
    EXPECT_EQ(machine->home().wstring(), profile.path().wstring());
}

TEST(WindowsMachine, HomeWithoutUserprofileIsTheShellsProfileFolder) {
    auto machine = quorlin::wintest::make_machine();
    const std::wstring from_environment = machine->home().wstring();
    quorlin::wintest::ScopedEnv unset(L"USERPROFILE", std::nullopt);
    const auto home = machine->home();
    EXPECT_TRUE(std::filesystem::is_directory(home));
    EXPECT_EQ(home.wstring(), from_environment);
}

TEST(WindowsMachine, PathsAreBackslashedUtf8AndRoundTrip) {
    auto machine = quorlin::wintest::make_machine();
    struct Case {
        std::wstring path;
        std::string native;
    };
    const std::vector<Case> cases = {
        {L"C:\\Windows\\Temp", "C:\\Windows\\Temp"},
        {L"C:/Users/someone/AppData/Local/Temp", "C:\\Users\\someone\\AppData\\Local\\Temp"},
        {L"C:\\Users\\\u00c7a\u011fla\\Start Menu\\\U0001F680.lnk",
         "C:\\Users\\\xC3\x87" "a\xC4\x9F" "la\\Start Menu\\\xF0\x9F\x9A\x80.lnk"},
        {L"\\\\server\\share\\file.txt", "\\\\server\\share\\file.txt"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(machine->native_path(std::filesystem::path(c.path)), c.native);
        const auto back = machine->host_path(c.native);
        EXPECT_EQ(machine->native_path(back), c.native);
        EXPECT_EQ(std::filesystem::path(c.path).make_preferred().wstring(), back.wstring());
    }
    EXPECT_EQ(machine->native_path(machine->system_drive()), "C:\\");
    EXPECT_EQ(machine->native_path(machine->system_drive() / "Windows" / "Temp"), "C:\\Windows\\Temp");
    EXPECT_THROW(machine->host_path("C:\\bad\xff"), std::invalid_argument);
    EXPECT_THROW(machine->host_path(std::string("C:\\a\0b", 6)), std::invalid_argument);
}

TEST(ProcessProbe, TheRunningProcessExists) {
    auto machine = quorlin::wintest::make_machine();
    EXPECT_EQ(machine->probe_process(GetCurrentProcessId()), ProbeResult::Exists);
}

TEST(ProcessProbe, AnotherProcessExistsWhileItRunsAndNotOnceItEnded) {
    auto machine = quorlin::wintest::make_machine();
    quorlin::wintest::StartedChild child("sleep");
    EXPECT_EQ(machine->probe_process(child.pid()), ProbeResult::Exists);
    child.terminate();
    // The handle held here keeps the identifier reserved, so nothing else can have it.
    EXPECT_EQ(machine->probe_process(child.pid()), ProbeResult::Absent);
}

// 259 is also the code GetExitCodeProcess uses for "still running".
TEST(ProcessProbe, AProcessThatEndedWithCode259IsNotTakenForALiveOne) {
    auto machine = quorlin::wintest::make_machine();
    quorlin::wintest::StartedChild child("exit", {"259"});
    ASSERT_TRUE(child.wait_for_end(60000));
    EXPECT_EQ(machine->probe_process(child.pid()), ProbeResult::Absent);
}

TEST(ProcessProbe, IdentifiersNoProcessCanHave) {
    auto machine = quorlin::wintest::make_machine();
    EXPECT_EQ(machine->probe_process(0xFFFFFFFCll), ProbeResult::Absent);
    for (const std::int64_t pid : {0ll, -1ll, -4ll, 0x100000000ll, 0x7FFFFFFFFFFFFFFFll})
        EXPECT_EQ(machine->probe_process(pid), ProbeResult::Failed) << pid;
}

// Rows per code page; a run checks the rows of the code page it runs with
// (scripts/test-windows runs the suite in a Western locale and these tests
// again in a Japanese one).
TEST(AnsiDecode, BytesDecodeInTheSystemCodePageAndUnmappableOnesFail) {
    struct Row {
        UINT code_page;
        std::string bytes;
        std::optional<std::string> text;  // nothing: must fail
    };
    const std::vector<Row> rows = {
        {1252, "", std::string("")},
        {1252, "Task Scheduler: plain ASCII", std::string("Task Scheduler: plain ASCII")},
        {1252, "caf\xe9", std::string("caf\xC3\xA9")},
        {1252, "\x80 5", std::string("\xE2\x82\xAC 5")},
        {1252, "\x9f", std::string("\xC5\xB8")},
        {1252, "\x81", std::string("\xC2\x81")},  // unassigned in 1252: passed through as U+0081
        {932, "", std::string("")},
        {932, "abc", std::string("abc")},
        {932, "\x82\xa0", std::string("\xE3\x81\x82")},
        {932, "ok \x82", std::nullopt},      // lead byte without its trail byte
        {932, "\x82\x20", std::nullopt},     // lead byte with an invalid trail byte
        {932, "\xff", std::nullopt},         // byte that is not in the code page
    };
    const UINT acp = GetACP();
    auto machine = quorlin::wintest::make_machine();
    int checked = 0;
    for (const auto& row : rows) {
        if (row.code_page != acp) continue;
        ++checked;
        SCOPED_TRACE("bytes of length " + std::to_string(row.bytes.size()) + " in code page " + std::to_string(acp));
        if (row.text) {
            EXPECT_EQ(machine->decode_ansi(row.bytes), *row.text);
            continue;
        }
        try {
            machine->decode_ansi(row.bytes);
            ADD_FAILURE() << "decoded although a byte cannot be mapped";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find("code page " + std::to_string(acp)), std::string::npos) << e.what();
        }
    }
    if (checked == 0) GTEST_SKIP() << "no rows for code page " << acp;
}

}  // namespace
