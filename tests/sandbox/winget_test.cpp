#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "platform/sandbox/facilities.h"
#include "platform/sandbox/state_util.h"
#include "platform/winget_table.h"
#include "support/test_env.h"

using namespace quorlin::platform;
using namespace quorlin::platform::sandbox;

namespace {

// The listing command, shared by the tests; the machine records it without its first element, the
// program name.
const std::vector<std::string> kList = {"winget", "upgrade", "--include-unknown", "--accept-source-agreements"};

// Names one package by its identifier; the flags accept the agreements and keep the run from
// asking questions.
std::vector<std::string> upgrade_args(const std::string& id) {
    return {"winget", "upgrade", "--id", id, "--accept-package-agreements", "--accept-source-agreements", "--silent",
            "--force"};
}

// Lines as a reader sees them: cut at LF, CR LF and lone CR.
std::vector<std::string> lines_of(const std::string& text) {
    // Cuts the text into pieces without their line breaks: "a\r\nb\rc" gives a, b and c. Two
    // breaks in a row give an empty line, while a break at the very end adds nothing after it.
    std::vector<std::string> out;
    std::string pending = text;
    std::size_t start = 0;
    for (std::size_t i = 0; i < pending.size(); ++i) {
        if (pending[i] == '\n' || pending[i] == '\r') {
            out.push_back(pending.substr(start, i - start));
            // Steps over the LF of a CR LF pair, which would otherwise count as a second break and
            // add an empty line.
            if (pending[i] == '\r' && i + 1 < pending.size() && pending[i + 1] == '\n') ++i;
            start = i + 1;
        }
    }
    // Keeps a last line that has no break after it.
    if (start < pending.size()) out.push_back(pending.substr(start));
    return out;
}

class SandboxWingetTest : public ::testing::Test {
protected:
    // The four packages cover the kinds a listing tells apart: two with a newer version, one with
    // an empty available version that must not be listed, and one marked explicit, which belongs
    // in the second table. Tests rely on these exact versions and on the order of adding.
    void SetUp() override {
        machine = SandboxMachine::create(home.path() / "machine");
        add_winget_package(*machine, {{"name", "Foo Bar Tool"}, {"id", "Contoso.FooBarTool"}, {"version", "2.0.1"},
                                      {"available", "2.0.2"}, {"source", "winget"}});
        add_winget_package(*machine, {{"name", "Git"}, {"id", "Git.Git"}, {"version", "2.43.0"}, {"available", "2.44.0"},
                                      {"source", "winget"}});
        add_winget_package(*machine, {{"name", "Up To Date"}, {"id", "Vendor.Current"}, {"version", "1.0"},
                                      {"available", ""}, {"source", "winget"}});
        add_winget_package(*machine, {{"name", "Discord"}, {"id", "Discord.Discord"}, {"version", "1.0.9035"},
                                      {"available", "1.0.9040"}, {"source", "winget"}, {"explicit", true}});
    }

    // Runs the arguments to their end and returns the whole result; the limit of 45 seconds bounds
    // a run that gives no answer.
    ProcessResult run(const std::vector<std::string>& args) {
        ProcessRequest request;
        request.arguments = args;
        request.time_limit = std::chrono::seconds(45);
        return machine->processes().run(request);
    }

    // Reads the state afresh at each call, so it shows the effect of the run before it. An
    // identifier that is not there gives an empty object; the comparison is exact here, unlike in
    // the upgrade command.
    Json package(const std::string& id) {
        const auto state = machine->load_state("packages.json");
        for (const auto& p : state["winget"]["packages"])
            if (p["id"] == id) return p;
        return Json::object();
    }

    // Replaces the package's whole upgrade plan, so nothing of an earlier plan remains. An empty
    // object takes the script away; an unknown identifier changes no package.
    void plan(const std::string& id, const Json& upgrade) {
        // Held from load to save, so a change made by another holder of this mutex cannot fall
        // between the two and be overwritten.
        std::lock_guard lock(machine->state_mutex());
        auto state = machine->load_state("packages.json");
        for (auto& p : state["winget"]["packages"])
            if (p["id"] == id) p["upgrade"] = upgrade;
        machine->save_state("packages.json", state);
    }

    // Declared before the machine and therefore destroyed after it, since the machine's directory
    // lies inside this home.
    quorlin::test::ScopedHome home;
    std::unique_ptr<SandboxMachine> machine;
};

TEST_F(SandboxWingetTest, VersionAnswersWithExitCodeZero) {
    const auto r = run({"winget", "--version"});
    EXPECT_EQ(r.outcome, ProcessOutcome::Ended);
    EXPECT_EQ(r.exit_code, 0);
    // Searching backwards from position 0 can match at the start only, so this tests for a prefix.
    EXPECT_EQ(r.stdout_bytes.rfind("v1.", 0), 0u);
}

TEST_F(SandboxWingetTest, ListingPadsColumnsToTheWidestValueAndAddsTheSecondTable) {
    const auto r = run(kList);
    ASSERT_EQ(r.outcome, ProcessOutcome::Ended);
    std::vector<std::string> lines;
    // A spinner frame such as "   - " is five bytes long, hence the limit; blank lines go too. The
    // rows and sentences that matter are all longer.
    for (const auto& l : lines_of(r.stdout_bytes))
        if (l.find_first_not_of(' ') != std::string::npos && l.size() > 5) lines.push_back(l);  // spinner frames left out
    // A column is as wide as its widest cell, heading included, plus one blank. In the first table
    // the names need 12 + 1, so Id starts at column 13; the identifiers need 18 + 1, so Version
    // starts at 32. The second table is measured on its own: Discord takes 7 + 1 and Id starts at
    // 8. The closing sentence counts the first table alone, and the package without an available
    // version appears in neither.
    const std::vector<std::string> expected = {
        "Name         Id                 Version Available Source",
        "--------------------------------------------------------",
        "Foo Bar Tool Contoso.FooBarTool 2.0.1   2.0.2     winget",
        "Git          Git.Git            2.43.0  2.44.0    winget",
        "2 upgrades available.",
        "The following packages have an upgrade available, but require explicit targeting for upgrade:",
        "Name    Id              Version  Available Source",
        "-------------------------------------------------",
        "Discord Discord.Discord 1.0.9035 1.0.9040  winget",
    };
    EXPECT_EQ(lines, expected);
    // Checked on the raw bytes, because lines_of hides which kind of break ended a line.
    EXPECT_NE(r.stdout_bytes.find("\r\n"), std::string::npos);
}

// The listing is read back by the reader the scanner uses: wide, accented and
// combining names in both tables, the widest touching the next column.
TEST_F(SandboxWingetTest, ListingReadsBackAsTheSameRecords) {
    add_winget_package(*machine, {{"name", "腾讯QQ 音乐播放器 豪华版"}, {"id", "Tencent.QQMusic"}, {"version", "19.5"},
                                  {"available", "20.0"}, {"source", "winget"}});
    add_winget_package(*machine, {{"name", "Café Crème Brûlée"}, {"id", "Contoso.Cafe"}, {"version", "2.0"},
                                  {"available", "2.1"}, {"source", "msstore"}});
    // The combining accent takes no column of its own and the rocket takes two, so bytes,
    // characters and columns all differ in this name. The version holds a blank as well.
    add_winget_package(*machine, {{"name", "e\u0301cole \U0001F680"}, {"id", "Contoso.Ecole"}, {"version", "< 1.0"},
                                  {"available", "1.0"}, {"source", "winget"}});
    add_winget_package(*machine, {{"name", "카카오톡 PC 버전"}, {"id", "Kakao.KakaoTalk"}, {"version", "3.9.1"},
                                  {"available", "3.9.2"}, {"source", "winget"}, {"explicit", true}});
    const auto r = run(kList);
    ASSERT_EQ(r.outcome, ProcessOutcome::Ended);
    // Records come table by table: Discord was added before the Chinese name but follows it here,
    // because the explicit packages are listed last. Within a table the order is that of adding.
    const std::vector<WingetUpgradeRow> expected = {
        {"Foo Bar Tool", "Contoso.FooBarTool", "2.0.1", "2.0.2"},
        {"Git", "Git.Git", "2.43.0", "2.44.0"},
        {"腾讯QQ 音乐播放器 豪华版", "Tencent.QQMusic", "19.5", "20.0"},
        {"Café Crème Brûlée", "Contoso.Cafe", "2.0", "2.1"},
        {"e\u0301cole \U0001F680", "Contoso.Ecole", "< 1.0", "1.0"},
        {"Discord", "Discord.Discord", "1.0.9035", "1.0.9040"},
        {"카카오톡 PC 버전", "Kakao.KakaoTalk", "3.9.1", "3.9.2"},
    };
    EXPECT_EQ(read_winget_upgrades(r.stdout_bytes), expected);
}

TEST_F(SandboxWingetTest, ListingWithNothingToUpgradeSaysSo) {
    // An explicit package is upgraded too when its identifier is given, so after these three runs
    // nothing newer is left to list.
    for (const char* id : {"Contoso.FooBarTool", "Git.Git", "Discord.Discord"}) ASSERT_EQ(run(upgrade_args(id)).exit_code, 0);
    const auto r = run(kList);
    EXPECT_NE(r.stdout_bytes.find("No installed package found"), std::string::npos);
    // Without rows there must be no table header either.
    EXPECT_EQ(r.stdout_bytes.find("Name"), std::string::npos);
}

TEST_F(SandboxWingetTest, UpgradeReportsProgressAndChangesTheInstalledVersion) {
    const auto r = run(upgrade_args("contoso.foobartool"));  // identifiers match in any case
    ASSERT_EQ(r.outcome, ProcessOutcome::Ended);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.stdout_bytes.find("Successfully installed"), std::string::npos);
    EXPECT_NE(r.stdout_bytes.find("Downloading"), std::string::npos);
    EXPECT_NE(r.stdout_bytes.find("MB\r  "), std::string::npos);  // progress lines ended by a lone CR
    EXPECT_EQ(package("Contoso.FooBarTool")["version"], "2.0.2");
    const auto listing = run(kList).stdout_bytes;
    EXPECT_EQ(listing.find("Contoso.FooBarTool"), std::string::npos);
    // Git is the one left in the first table; Discord is still listed but not counted.
    EXPECT_NE(listing.find("1 upgrade available."), std::string::npos);
    const auto calls = machine->load_state("packages.json")["winget"]["calls"];
    // The last recorded call is the listing just run, without the leading program name.
    EXPECT_EQ(calls.back(), Json(std::vector<std::string>(kList.begin() + 1, kList.end())));
}

struct UpgradeCase {
    const char* title;
    std::string id;
    Json plan;  // null: none
    std::int32_t exit_code;
    const char* output_part;
    // Empty when the package does not exist, which skips the version check.
    std::string version_after;
};

TEST_F(SandboxWingetTest, UpgradeOutcomes) {
    // The order matters, as the cases share one machine: both failing Git plans must leave 2.43.0
    // in place before the restart case installs 2.44.0. An exit code given unsigned comes back
    // signed: 2316632107 - 4294967296 = -1978335189. Code 3010 is not zero and yet the upgrade is
    // applied, whereas the last case ends with 0 and changes nothing because apply is false.
    const std::vector<UpgradeCase> cases = {
        {"unknown package", "Nobody.Nothing", nullptr, -1978335212, "No installed package found", ""},
        {"nothing newer", "Vendor.Current", nullptr, -1978335189, "No available upgrade found", "1.0"},
        {"planned unsigned code", "Git.Git", {{"exit_code", 2316632107u}}, -1978335189, "Starting package install", "2.43.0"},
        {"planned failure", "Git.Git", {{"exit_code", -1978335164}, {"stderr", "installer error"}}, -1978335164,
         "Installer failed", "2.43.0"},
        {"restart needed", "Git.Git", {{"exit_code", 3010}}, 3010, "Restart", "2.44.0"},
        {"planned text", "Discord.Discord", {{"stdout", "No applicable update found.\r\n"}, {"apply", false}}, 0,
         "No applicable update found", "1.0.9035"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        if (!c.plan.is_null()) plan(c.id, c.plan);
        const auto r = run(upgrade_args(c.id));
        ASSERT_EQ(r.outcome, ProcessOutcome::Ended);
        EXPECT_EQ(r.exit_code, c.exit_code);
        EXPECT_NE(r.stdout_bytes.find(c.output_part), std::string::npos) << r.stdout_bytes;
        if (!c.version_after.empty()) {
            EXPECT_EQ(package(c.id)["version"], c.version_after);
        }
    }
    // Takes away the plan that answered 3010, so the exit code now follows from the installed
    // version.
    plan("Git.Git", Json::object());
    EXPECT_EQ(run(upgrade_args("Git.Git")).exit_code, -1978335189);  // upgraded by the restart case
}

TEST_F(SandboxWingetTest, SearchFindsTheExactName) {
    auto r = run({"winget", "search", "Git", "--exact"});
    EXPECT_EQ(r.exit_code, 0);
    const auto lines = lines_of(r.stdout_bytes);
    bool found = false;
    // The row shows the available version 2.44.0, not the installed 2.43.0.
    for (const auto& l : lines) found = found || l == "Git  Git.Git 2.44.0  winget";
    EXPECT_TRUE(found) << r.stdout_bytes;
    // "gi" is only a part of the name, which an exact search must not accept.
    r = run({"winget", "search", "gi", "--exact"});
    EXPECT_EQ(r.exit_code, -1978335212);
    EXPECT_NE(r.stdout_bytes.find("No package found"), std::string::npos);
}

TEST_F(SandboxWingetTest, FaultsAndBadArguments) {
    // As a signed number this code is -1978335231.
    EXPECT_EQ(run({"winget", "upgrade", "--bogus"}).exit_code, static_cast<std::int32_t>(0x8A150001u));
    // Hangs the upgrade of one package, whereas the fault set below stops the listing from
    // answering.
    plan("Git.Git", {{"hang", true}});
    EXPECT_EQ(run(upgrade_args("Git.Git")).outcome, ProcessOutcome::TimedOut);
    machine->set_fault("winget_hangs", true);
    EXPECT_EQ(run(kList).outcome, ProcessOutcome::TimedOut);
    // Cleared before the next fault, so that each outcome has a single cause.
    machine->set_fault("winget_hangs", false);
    machine->set_fault("winget_missing", true);
    EXPECT_EQ(run(kList).outcome, ProcessOutcome::NotFound);
    machine->set_fault("winget_missing", false);
    // The tool can also be absent by the machine's own state, with no fault set.
    auto state = machine->load_state("packages.json");
    state["tools"]["winget"] = false;
    machine->save_state("packages.json", state);
    EXPECT_EQ(run({"winget", "--version"}).outcome, ProcessOutcome::NotFound);
}

TEST_F(SandboxWingetTest, WaitingListingAnswersOnlyWhenStoppedOrAtItsLimit) {
    machine->set_fault("winget_waits", true);
    std::atomic<bool> stop{false};
    ProcessRequest request;
    request.arguments = kList;
    request.time_limit = std::chrono::seconds(60);  // far beyond the test: only the stop ends it
    request.stop = &stop;
    // The task uses request and stop by reference. Both are declared before the future, whose
    // destructor waits for the task, so they outlive it even when an assertion leaves the test
    // early.
    auto listing = std::async(std::launch::async, [&] { return machine->processes().run(request); });

    // Under way once recorded; the machine stays readable meanwhile (no lock held).
    bool recorded = false;
    // Polls for at least 12 seconds (1200 times 10 ms) before giving up, and leaves as soon as the
    // call is recorded.
    for (int i = 0; i < 1200 && !recorded; ++i) {
        recorded = machine->load_state("packages.json")["winget"].contains("calls");
        if (!recorded) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(recorded);
    // A wait of zero only asks for the state: timeout means that the run has not returned yet.
    EXPECT_EQ(listing.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << "answered without a stop";
    stop = true;
    const auto stopped = listing.get();
    EXPECT_EQ(stopped.outcome, ProcessOutcome::Stopped);
    EXPECT_EQ(stopped.error, "stopped on request");
    EXPECT_TRUE(stopped.stdout_bytes.empty());

    // Without a stop its time limit ends it; only the listing waits.
    stop = false;
    request.stop = nullptr;
    request.time_limit = std::chrono::milliseconds(100);
    const auto timed_out = machine->processes().run(request);
    EXPECT_EQ(timed_out.outcome, ProcessOutcome::TimedOut);
    // The message gives the limit in seconds, so 100 ms reads as 0.1.
    EXPECT_EQ(timed_out.error, "timed out after 0.1 seconds");
    EXPECT_EQ(run({"winget", "--version"}).outcome, ProcessOutcome::Ended);
    EXPECT_EQ(run(upgrade_args("Git.Git")).exit_code, 0);
}

TEST_F(SandboxWingetTest, ARunAskedToStopBeforeItStartsReachesNoTool) {
    // Set before the run begins, so the request is already cancelled when it is handed over.
    std::atomic<bool> stop{true};
    ProcessRequest request;
    request.arguments = upgrade_args("Git.Git");
    request.stop = &stop;
    EXPECT_EQ(machine->processes().run(request).outcome, ProcessOutcome::Stopped);
    EXPECT_EQ(package("Git.Git")["version"], "2.43.0");
    // The calls key appears with the first recorded call; its absence shows that the tool was not
    // reached.
    EXPECT_FALSE(machine->load_state("packages.json")["winget"].contains("calls"));
}

TEST_F(SandboxWingetTest, LinesReachTheCallerOneByOne) {
    std::vector<std::string> seen;
    ProcessRequest request;
    request.arguments = upgrade_args("Git.Git");
    // Collects the lines as the run hands them over; they are read after run() has returned.
    request.on_stdout_line = [&](const std::string& line) { seen.push_back(line); };
    machine->processes().run(request);
    ASSERT_FALSE(seen.empty());
    // Exact equality also shows that a line arrives without its line break.
    EXPECT_EQ(seen.back(), "Successfully installed");
    EXPECT_EQ(seen.front(), "Found Git [Git.Git] Version 2.44.0");
}

}  // namespace
