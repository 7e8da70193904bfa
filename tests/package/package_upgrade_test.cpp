// Upgrading a package through winget, Chocolatey and Scoop in turn.

#include <gtest/gtest.h>

#include <algorithm>

#include "toolkit/package_manager.h"
#include "platform/sandbox/facilities.h"
#include "support/fake_machine.h"
#include "support/test_env.h"

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using quorlin::LogLevel;
using quorlin::PackageManager;
using quorlin::UpgradeAttempt;
using quorlin::UpgradeProgress;
using quorlin::UpgradeResult;
using quorlin::WingetExitReading;
using namespace quorlin::test;
using quorlin::platform::ProcessRequest;
using quorlin::platform::ProcessResult;
using quorlin::platform::sandbox::ended;

namespace {

// ---------------------------------------------------------------------------
// The exit-code table

struct ExitCase {
    std::int64_t code;
    const char* output;
    WingetExitReading reading;
};

TEST(WingetExitCodes, ReadsEveryKnownCodeAndTheRestartWords) {
    const ExitCase cases[] = {
        {0, "", {true, "✅ Başarılı", false}},
        {3010, "Installed.", {true, "✅ Başarılı (Reboot gerekli)", false}},
        {-1978335189, "", {true, "ℹ️ Zaten güncel (0x8A15002B)", false}},
        {2316632107LL, "", {true, "ℹ️ Zaten güncel (0x8A15002B)", false}},  // the same code, unsigned
        {-1978335212, "", {true, "ℹ️ Güncelleme yok (0x8A150014)", false}},
        {-1978335230, "", {true, "ℹ️ Zaten yüklü (0x8A150012)", false}},
        {-1978335227, "", {false, "❌ Paket bulunamadı (0x8A150015)", false}},
        {-1978335164, "", {false, "❌ Kurulum başarısız (0x8A150044)", false}},
        {-1978335183, "", {false, "❌ İndirme başarısız (0x8A150031)", false}},
        // The codes the two mismatched messages name are not in the table.
        {-1978335214, "", {false, "❓ Bilinmeyen kod: -1978335214", false}},
        {2316632085LL, "", {false, "❓ Bilinmeyen kod: -1978335211", false}},
        {1, "", {false, "❓ Bilinmeyen kod: 1", false}},
        {-1, "", {false, "❓ Bilinmeyen kod: -1", false}},
        {0, "Please RESTART your computer", {true, "✅ Başarılı (⚠️ Reboot önerilir)", true}},
        {3010, "a reboot is required", {true, "✅ Başarılı (Reboot gerekli) (⚠️ Reboot önerilir)", true}},
        {1, "Reboot pending", {false, "❓ Bilinmeyen kod: 1 (⚠️ Reboot önerilir)", true}},
        {0, "rebooting is not needed... restarted", {true, "✅ Başarılı (⚠️ Reboot önerilir)", true}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PackageManager::_interpret_winget_exit_code(c.code, c.output), c.reading)
            << c.code << " / " << c.output;
    EXPECT_EQ(PackageManager::_interpret_winget_exit_code(0), (WingetExitReading{true, "✅ Başarılı", false}));
}

// ---------------------------------------------------------------------------

class UpgradeTest : public ::testing::Test {
public:
    void SetUp() override {
        machine = std::make_unique<FakeMachine>(home.path() / "machine");
        manager = std::make_unique<PackageManager>(quorlin::PackageManagerConfig{}, *machine);
        log.clear();
        machine->runner.calls.clear();
        machine->runner.limits.clear();
    }

    void use(std::vector<std::string> managers) {
        manager->available_managers = managers;
        manager->preferred_manager = managers.empty() ? std::nullopt : std::optional<std::string>(managers.front());
    }
    // Answers every run of `program` whose argument 1 is `command`.
    void answer(const std::string& program, const std::string& command, std::function<ProcessResult(const ProcessRequest&)> f) {
        auto previous = machine->runner.programs.count(program) ? machine->runner.programs[program] : nullptr;
        machine->runner.programs[program] = [command, f, previous, this](const ProcessRequest& r) {
            if (r.arguments.size() > 1 && r.arguments[1] == command) return f(r);
            if (previous) return previous(r);
            return quorlin::platform::sandbox::not_found(r.arguments[0]);
        };
    }
    void answer(const std::string& program, const std::string& command, ProcessResult result) {
        answer(program, command, [result](const ProcessRequest&) { return result; });
    }
    UpgradeResult upgrade(const std::string& id = "Vendor.App", const std::string& name = "Vendor App") {
        return manager->upgrade_package(id, name, [this](const UpgradeProgress& p) { events.push_back(p); });
    }
    int runs(const std::string& program, const std::string& command) { return machine->runner.count(program, command); }

    ScopedHome home;
    LogCapture log;
    std::unique_ptr<FakeMachine> machine;
    std::unique_ptr<PackageManager> manager;
    std::vector<UpgradeProgress> events;
};

TEST_F(UpgradeTest, WingetSucceedsAtTheFirstAttempt) {
    use({"winget"});
    answer("winget", "upgrade", ended(0, "Successfully installed\r\n", ""));
    const auto r = upgrade();

    EXPECT_TRUE(r.success);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.message, "✅ Başarılı");
    EXPECT_EQ(r.reboot_suggested, false);
    EXPECT_EQ(r.error, std::nullopt);
    EXPECT_EQ(r.output, "Successfully installed\r\n");
    EXPECT_EQ(r.manager, "winget");
    EXPECT_EQ(r.attempts, (std::vector<UpgradeAttempt>{{"winget", true, std::nullopt}}));
    EXPECT_EQ(r.package_name, std::nullopt);
    EXPECT_EQ(events, (std::vector<UpgradeProgress>{{"searching", "Vendor App", "winget", 10},
                                                    {"downloading", "Vendor App", "winget", 30},
                                                    {"complete", "Vendor App", "winget", 100}}));
    ASSERT_EQ(machine->runner.calls.size(), 1u);
    EXPECT_EQ(machine->runner.calls[0],
              (std::vector<std::string>{"winget", "upgrade", "--id", "Vendor.App", "--exact", "--accept-package-agreements",
                                        "--accept-source-agreements", "--silent", "--disable-interactivity", "--force",
                                        "--scope", "machine"}));
    EXPECT_EQ(machine->runner.limits[0], std::chrono::seconds(300));
    EXPECT_TRUE(log.contains(LogLevel::Info, "Attempting upgrade with winget: Vendor App"));
    EXPECT_TRUE(log.contains(LogLevel::Info, "✅ Başarılı | Vendor App"));
    EXPECT_TRUE(log.contains(LogLevel::Info, "✅ Successfully upgraded Vendor App using winget"));
}

TEST_F(UpgradeTest, WingetResultsByExitCodeAndOutput) {
    struct Case {
        ProcessResult run;
        bool success;
        std::int64_t exit_code;
        const char* message;
        bool reboot;
        std::optional<std::string> error;
    };
    const Case cases[] = {
        {ended(static_cast<std::int32_t>(2316632107LL), "No newer version", ""), true, -1978335189,
         "ℹ️ Zaten güncel (0x8A15002B)", false, std::nullopt},
        {ended(3010, "Installed", ""), true, 3010, "✅ Başarılı (Reboot gerekli)", false, std::nullopt},
        {ended(0, "Installed", "Please RESTART the computer"), true, 0, "✅ Başarılı (⚠️ Reboot önerilir)", true, std::nullopt},
        {ended(1, "", "Something broke"), false, 1, "❓ Bilinmeyen kod: 1", false, "Something broke"},
    };
    for (const auto& c : cases) {
        answer("winget", "upgrade", c.run);
        const auto r = manager->_upgrade_winget("Vendor.App", "Vendor App");
        EXPECT_EQ(r.success, c.success) << c.message;
        EXPECT_EQ(r.exit_code, c.exit_code) << c.message;
        EXPECT_EQ(r.message, c.message);
        EXPECT_EQ(r.reboot_suggested, c.reboot) << c.message;
        EXPECT_EQ(r.error, c.error) << c.message;
        EXPECT_EQ(r.manager, "winget");
    }
}

TEST_F(UpgradeTest, WingetThatCannotRunAnswersWithoutAnExitCode) {
    // Not installed.
    answer("winget", "upgrade", quorlin::platform::sandbox::not_found("winget"));
    auto r = manager->_upgrade_winget("Vendor.App", "Vendor App");
    EXPECT_EQ(r, (UpgradeResult{false, {}, {}, {}, std::string("Winget not found"), std::string("winget"), {}, {}, {}}));
    EXPECT_TRUE(log.contains(LogLevel::Warning, "Winget not found"));

    // Hanging: the collected output is kept, the code reads -1.
    answer("winget", "upgrade", [](const ProcessRequest& req) {
        auto t = quorlin::platform::sandbox::timed_out(req);
        t.stdout_bytes = "Downloading...";
        return t;
    });
    r = manager->_upgrade_winget("Vendor.App", "Vendor App");
    EXPECT_EQ(r, (UpgradeResult{false, -1, {}, std::string("Downloading..."), std::string("Winget timeout (5 minutes)"),
                                std::string("winget"), {}, {}, {}}));
    EXPECT_TRUE(log.contains(LogLevel::Error, "⏱️ Winget timeout for Vendor App"));

    // Output the code page cannot read: a failure with its trace.
    answer("winget", "upgrade", ended(0, "bad \xff byte", ""));
    r = manager->_upgrade_winget("Vendor.App", "Vendor App");
    EXPECT_FALSE(r.success);
    EXPECT_FALSE(r.exit_code.has_value());
    bool traced = false;
    for (const auto& rec : log.records())
        traced |= rec.level == LogLevel::Error && rec.message.starts_with("Winget exception: ") && rec.has_trace;
    EXPECT_TRUE(traced);
}

// winget that is there but cannot be started (here: it may not be run) is
// reported like a missing one: a plain warning, no failure trace.
TEST_F(UpgradeTest, WingetThatCannotBeStartedIsReportedLikeAMissingOne) {
    machine->runner.programs.clear();
    auto state = machine->load_state("packages.json");
    state["tools"] = {{"winget", true}};
    machine->save_state("packages.json", state);
    machine->set_fault("winget_blocked", true);
    ASSERT_EQ(machine->processes().run(ProcessRequest{{"winget", "--version"}, {}, {}}).outcome,
              quorlin::platform::ProcessOutcome::StartFailed);

    const auto r = manager->_upgrade_winget("Vendor.App", "Vendor App");

    UpgradeResult expected;
    expected.error = "Winget not found";
    expected.manager = "winget";
    EXPECT_EQ(r, expected);
    const auto records = log.records();
    EXPECT_TRUE(std::any_of(records.begin(), records.end(), [](const auto& rec) {
        return rec.level == LogLevel::Warning && rec.message == "Winget not found" && !rec.has_trace;
    }));
    EXPECT_TRUE(log.messages(LogLevel::Error).empty());
}

TEST_F(UpgradeTest, WingetRetriesWithTheIdentifierItsSearchFinds) {
    use({"winget"});
    answer("winget", "search",
           ended(0, "Name        Id             Version\r\n---------------------------------\r\nVendor App  Vendor.AppX64  2.0\r\n", ""));
    answer("winget", "upgrade", [](const ProcessRequest& r) {
        return r.arguments[3] == "Vendor.AppX64" ? ended(0, "ok", "") : ended(-1978335227, "", "No package found");
    });
    const auto r = upgrade();
    EXPECT_TRUE(r.success);
    EXPECT_EQ(runs("winget", "upgrade"), 2);
    EXPECT_EQ(machine->runner.calls.back()[3], "Vendor.AppX64");
    EXPECT_EQ(r.attempts, (std::vector<UpgradeAttempt>{{"winget", true, std::nullopt}}));
}

TEST_F(UpgradeTest, WingetSearchFindingTheSameIdentifierMovesOnToTheNextTool) {
    use({"winget", "chocolatey"});
    answer("winget", "search", ended(0, "VendorApp  Vendor.App  2.0\r\n", ""));
    answer("winget", "upgrade", ended(-1978335164, "", "Installer failed"));
    answer("choco", "search", ended(0, "", ""));
    answer("choco", "upgrade", ended(0, "Chocolatey upgraded 1/1 packages.", ""));

    const auto r = upgrade("Vendor.App", "VendorApp");
    EXPECT_EQ(runs("winget", "upgrade"), 1);
    EXPECT_TRUE(r.success);
    EXPECT_EQ(r.manager, "chocolatey");
    EXPECT_EQ(r.attempts, (std::vector<UpgradeAttempt>{{"winget", false, std::string("Installer failed")},
                                                      {"chocolatey", true, std::string("")}}));
    EXPECT_TRUE(log.contains(LogLevel::Warning, "❌ Failed with winget: Installer failed"));
    EXPECT_EQ(events.back(), (UpgradeProgress{"complete", "VendorApp", "chocolatey", 100}));
}

TEST_F(UpgradeTest, WingetSearchReadsTheIdentifierOfTheFirstMatchingLine) {
    struct Case {
        const char* name;
        const char* output;
        std::optional<std::string> id;
    };
    const Case cases[] = {
        // Without a table heading: the second word of the first matching line of two words or more.
        {"vendor", "vendor\r\nVENDOR Vendor.App 1.0\r\nvendor Other.App 2.0\r\n", "Vendor.App"},
        // Spinner fragments ended by lone CRs are lines of their own.
        {"vendor", "  \\ \r  | \rVendor   Vendor.App   1.0\r\n", "Vendor.App"},
        // Under a heading, the Id column: names of several words are not cut into identifiers.
        {"vendor app",
         "Name            Id          Version Source\r\n------------------------------------------\r\n"
         "Vendor App Pro  Vendor.Pro  2.0     winget\r\nVendor App      Vendor.App  1.0     winget\r\n",
         "Vendor.Pro"},
        // Wide characters take two columns, as winget pads them.
        {"日本 アプリ", "Name        Id     Version\r\n--------------------------\r\n日本 アプリ Jp.App 1.0\r\n", "Jp.App"},
        // A header in the display language is known by the dashes under it.
        {"vendor app",
         "Name           ID         Version Quelle\r\n----------------------------------------\r\n"
         "Vendor App Pro Vendor.Pro 2.0     winget\r\nVendor App     Vendor.App 1.0     winget\r\n",
         "Vendor.Pro"},
        {"腾讯 qq",
         "名称         ID              版本 源\r\n----------------------------------------\r\n"
         "腾讯 QQ 音乐 Tencent.QQMusic 20.0 winget\r\n",
         "Tencent.QQMusic"},
        {"vendor", "No package found matching input criteria.\r\n", std::nullopt},
        {"vendor", "", std::nullopt},
    };
    for (const auto& c : cases) {
        answer("winget", "search", ended(0, c.output, ""));
        EXPECT_EQ(manager->_search_winget(c.name), c.id) << c.output;
    }
    EXPECT_EQ(machine->runner.calls.back(), (std::vector<std::string>{"winget", "search", "vendor", "--exact"}));
    EXPECT_EQ(machine->runner.limits.back(), std::chrono::seconds(30));

    answer("winget", "search", [](const ProcessRequest& r) { return quorlin::platform::sandbox::timed_out(r); });
    EXPECT_EQ(manager->_search_winget("vendor"), std::nullopt);
    EXPECT_TRUE(log.contains_substring("Winget search error: timed out"));
}

TEST_F(UpgradeTest, WingetSearchOnTheSimulatedWinget) {
    auto state = machine->load_state("packages.json");
    state["winget"] = {{"catalog", {{{"name", "Mozilla Firefox (x64 en-US)"}, {"id", "Mozilla.Firefox"}, {"available", "125.0.2"}},
                                    {{"name", "Notepad++"}, {"id", "Notepad++.Notepad++"}, {"available", "8.6.5"}}}}};
    machine->save_state("packages.json", state);
    EXPECT_EQ(manager->_search_winget("Mozilla Firefox (x64 en-US)"), "Mozilla.Firefox");
    EXPECT_EQ(manager->_search_winget("Notepad++"), "Notepad++.Notepad++");
    EXPECT_EQ(manager->_search_winget("Nothing Like It"), std::nullopt);
}

TEST_F(UpgradeTest, ChocolateyAlreadyInstalledIsASuccess) {
    use({"chocolatey"});
    answer("choco", "search", ended(0, "vendor-app|2.0.1\r\nvendor-app-beta|3.0\r\n", ""));
    answer("choco", "upgrade", ended(1, "vendor-app v2.0.1 Already installed.\r\n", "warning text"));
    const auto r = upgrade();

    EXPECT_TRUE(r.success);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.error, "warning text");
    EXPECT_EQ(r.output, "vendor-app v2.0.1 Already installed.\r\n");
    EXPECT_EQ(r.message, std::nullopt);
    EXPECT_EQ(r.reboot_suggested, std::nullopt);
    EXPECT_EQ(machine->runner.calls[0], (std::vector<std::string>{"choco", "search", "Vendor App", "--exact", "--limit-output"}));
    EXPECT_EQ(machine->runner.calls[1], (std::vector<std::string>{"choco", "upgrade", "vendor-app", "-y", "--no-progress"}));
    EXPECT_EQ(machine->runner.limits[1], std::chrono::seconds(180));
    EXPECT_EQ(events[1], (UpgradeProgress{"downloading", "Vendor App", "chocolatey", 30}));
}

TEST_F(UpgradeTest, ChocolateyAndScoopReportCodesUnsignedAndTimeOuts) {
    answer("choco", "upgrade", ended(-1, "", "crashed"));
    auto r = manager->_upgrade_chocolatey("vendor-app", "Vendor App");
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.exit_code, 4294967295LL);

    answer("scoop", "update", [](const ProcessRequest& req) { return quorlin::platform::sandbox::timed_out(req); });
    r = manager->_upgrade_scoop("vendor-app", "Vendor App");
    EXPECT_EQ(r, (UpgradeResult{false, {}, {}, {}, std::string("Timeout"), std::string("scoop"), {}, {}, {}}));

    answer("scoop", "update", ended(2, "WARN  vendor-app: 1.0 (LATEST VERSION)", ""));
    r = manager->_upgrade_scoop("vendor-app", "Vendor App");
    EXPECT_TRUE(r.success);
    EXPECT_TRUE(log.records().empty());  // these two tools log nothing themselves
}

TEST_F(UpgradeTest, AllThreeFailing) {
    use({"winget", "chocolatey", "scoop"});
    answer("winget", "upgrade", ended(-1978335227, "", "No package found"));
    answer("winget", "search", ended(0, "", ""));
    answer("choco", "search", ended(0, "", ""));
    answer("choco", "upgrade", ended(1, "not found", "choco failed"));
    answer("scoop", "search", ended(1, "", "WARN  No matches found."));
    answer("scoop", "update", ended(1, "", "ERROR 'Vendor.App' is not installed."));

    const auto r = upgrade();
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.error, "All package managers failed");
    EXPECT_EQ(r.package_name, "Vendor App");
    EXPECT_EQ(r.manager, std::nullopt);
    EXPECT_EQ(r.attempts, (std::vector<UpgradeAttempt>{{"winget", false, std::string("No package found")},
                                                      {"chocolatey", false, std::string("choco failed")},
                                                      {"scoop", false, std::string("ERROR 'Vendor.App' is not installed.")}}));
    EXPECT_EQ(events, (std::vector<UpgradeProgress>{{"searching", "Vendor App", "winget", 10},
                                                    {"downloading", "Vendor App", "winget", 30},
                                                    {"downloading", "Vendor App", "chocolatey", 50},
                                                    {"downloading", "Vendor App", "scoop", 70},
                                                    {"failed", "Vendor App", "all", 0}}));
    EXPECT_TRUE(log.contains(LogLevel::Error, "❌ All package managers failed to upgrade Vendor App"));
    // Both fall back to the given identifier when their search finds nothing.
    EXPECT_EQ(machine->runner.calls.back(), (std::vector<std::string>{"scoop", "update", "Vendor.App"}));
}

TEST_F(UpgradeTest, AFailingCallbackChangesNothing) {
    use({"winget", "scoop"});
    answer("winget", "upgrade", ended(1, "", "winget failed"));
    answer("winget", "search", ended(0, "", ""));
    answer("scoop", "search", ended(0, "Name Version Source\r\nvendor-app 2.0 main\r\n", ""));
    answer("scoop", "update", ended(0, "'vendor-app' (2.0) was installed successfully!", ""));

    int calls = 0;
    const auto with_failing = manager->upgrade_package("Vendor.App", "vendor-app", [&](const UpgradeProgress&) {
        ++calls;
        throw std::runtime_error("listener gone");
    });
    int callback_errors = 0;
    for (const auto& m : log.messages(LogLevel::Debug)) callback_errors += m == "Progress callback error: listener gone";
    const auto without = manager->upgrade_package("Vendor.App", "vendor-app");

    EXPECT_EQ(calls, 4);  // searching, downloading twice, complete
    EXPECT_EQ(callback_errors, 4);
    EXPECT_TRUE(with_failing.success);
    EXPECT_EQ(with_failing, without);
    EXPECT_EQ(with_failing.manager, "scoop");
}

TEST_F(UpgradeTest, RefusalsRunNothingAndSendNoEvent) {
    use({});
    EXPECT_EQ(upgrade(), (UpgradeResult{false, {}, {}, {}, std::string("No package managers available"), {}, {}, {}, {}}));
    manager->is_windows = false;
    EXPECT_EQ(upgrade(), (UpgradeResult{false, {}, {}, {}, std::string("Package managers only work on Windows"), {}, {}, {}, {}}));
    EXPECT_TRUE(events.empty());
    EXPECT_TRUE(machine->runner.calls.empty());
    EXPECT_TRUE(log.records().empty());
}

TEST_F(UpgradeTest, IdentifiersThatLookLikeOptionsAreNeverPassedOn) {
    use({"chocolatey", "scoop"});
    answer("choco", "search", ended(0, "--source=http://evil.test|1.0\r\n", ""));
    answer("choco", "upgrade", ended(0, "upgraded", ""));
    answer("scoop", "search", ended(0, "-g vendor\r\n", ""));
    answer("scoop", "update", ended(0, "updated", ""));

    const auto r = upgrade("--force-dependencies", "vendor");
    EXPECT_FALSE(r.success);
    for (const auto& call : machine->runner.calls) {
        ASSERT_GE(call.size(), 3u);
        if (call[1] == "upgrade" || call[1] == "update") ADD_FAILURE() << "ran " << call[0] << " " << call[1] << " " << call[2];
    }
    EXPECT_EQ(manager->_search_chocolatey("-v"), std::nullopt);
}

// On the simulated machine's own tools: the upgrade changes what is installed.
TEST_F(UpgradeTest, UpgradesOnTheSimulatedTools) {
    machine->runner.programs.clear();
    auto state = machine->load_state("packages.json");
    state["tools"] = {{"winget", false}, {"choco", true}, {"scoop", true}};
    state["choco"] = {{"packages", {{{"id", "notepadplusplus"}, {"title", "Notepad++"}, {"installed", "8.5"}, {"available", "8.6"}}}}};
    state["scoop"] = {{"packages", {{{"name", "7zip"}, {"installed", "23.01"}, {"available", "24.05"}}}}};
    machine->save_state("packages.json", state);
    PackageManager pm({}, *machine);
    ASSERT_EQ(pm.available_managers, (std::vector<std::string>{"chocolatey", "scoop"}));

    const auto choco = pm.upgrade_package("Notepad++.Notepad++", "Notepad++");
    EXPECT_TRUE(choco.success);
    EXPECT_EQ(choco.manager, "chocolatey");
    EXPECT_EQ(machine->load_state("packages.json")["choco"]["packages"][0]["installed"], "8.6");

    // Chocolatey knows no 7zip here; Scoop's search finds it and updates it.
    const auto scoop = pm.upgrade_package("7zip.7zip", "7zip");
    EXPECT_TRUE(scoop.success);
    EXPECT_EQ(scoop.manager, "scoop");
    EXPECT_EQ(scoop.attempts->size(), 2u);
    EXPECT_EQ(machine->load_state("packages.json")["scoop"]["packages"][0]["installed"], "24.05");

    // Already at the latest version: still a success, through the output phrase.
    const auto again = pm.upgrade_package("7zip.7zip", "7zip");
    EXPECT_TRUE(again.success);
    EXPECT_EQ(again.manager, "scoop");
}

}  // namespace
