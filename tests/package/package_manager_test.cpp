// Finding, installing and refreshing the package tools, on a simulated machine
// whose PowerShell fetches from a simulated web.

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QtGlobal>

#include "toolkit/package_manager.h"
#include "platform/sandbox/facilities.h"
#include "support/fake_machine.h"
#include "support/test_env.h"

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using quorlin::LogLevel;
using quorlin::PackageManager;
using quorlin::PackageManagerConfig;
using quorlin::PackageManagerStatus;
using namespace quorlin::test;
using quorlin::platform::ProcessOutcome;
using quorlin::platform::ProcessRequest;
using quorlin::platform::ProcessResult;

namespace {

const std::string kBundleUrl = "https://apps.example.test/Microsoft.DesktopAppInstaller.msixbundle";
const std::string kChocoUrl = "https://choco.example.test/install.ps1";
const std::string kScoopUrl = "https://scoop.example.test/install.ps1";
const std::string kChocoScript = "# Chocolatey installer\nWrite-Output \"Getting Chocolatey\"\nInstall-SandboxTool choco\n";
const std::string kScoopScript = "# Scoop installer\nInstall-SandboxTool scoop\nWrite-Output 'Scoop was installed successfully!'\n";

std::string sha256_hex(const std::string& data) {
    return QCryptographicHash::hash(QByteArray::fromStdString(data), QCryptographicHash::Sha256).toHex().toStdString();
}

std::string upper(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// PATH is process-wide; each test leaves it as it found it.
class PathGuard {
public:
    PathGuard() : saved_(qgetenv("PATH")) {}
    ~PathGuard() { qputenv("PATH", saved_); }
    static std::string now() { return qgetenv("PATH").toStdString(); }

private:
    QByteArray saved_;
};

class PackageManagerTest : public ::testing::Test {
public:
    void SetUp() override {
        machine = std::make_unique<FakeMachine>(home.path() / "machine");
        config = {kBundleUrl, kChocoUrl, sha256_hex(kChocoScript), kScoopUrl, sha256_hex(kScoopScript)};
    }

    void set_tools(bool winget, bool choco, bool scoop) {
        auto state = machine->load_state("packages.json");
        state["tools"] = {{"winget", winget}, {"choco", choco}, {"scoop", scoop}};
        machine->save_state("packages.json", state);
    }
    bool tool_installed(const char* tool) {
        const auto tools = machine->load_state("packages.json").value("tools", ordered_json::object());
        return tools.value(tool, false);
    }
    void serve(const std::string& url, const std::string& content, int status = 200) {
        auto web = machine->load_state("web.json");
        web[url] = {{"content", content}, {"status", status}};
        machine->save_state("web.json", web);
    }
    std::vector<std::string> ran(const char* list) {
        const auto log_state = machine->load_state("powershell.json");
        std::vector<std::string> out;
        if (log_state.contains(list))
            for (const auto& e : log_state[list]) out.push_back(e.get<std::string>());
        return out;
    }
    // Files the installers left in TEMP.
    std::vector<std::string> temp_leftovers() {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(home.path()))
            if (e.is_regular_file()) out.push_back(e.path().filename().string());
        return out;
    }

    ScopedHome home;
    LogCapture log;
    PathGuard path_guard;
    std::unique_ptr<FakeMachine> machine;
    PackageManagerConfig config;
};

// ---------------------------------------------------------------------------
// Detection

struct DetectCase {
    const char* label;
    bool winget, choco, scoop;
    std::vector<std::string> managers;
};
void PrintTo(const DetectCase& c, std::ostream* os) { *os << c.label; }

class DetectTest : public PackageManagerTest, public ::testing::WithParamInterface<DetectCase> {};

TEST_P(DetectTest, FindsTheToolsThatAnswerInPriorityOrder) {
    const auto& c = GetParam();
    set_tools(c.winget, c.choco, c.scoop);
    PackageManager pm(config, *machine);

    EXPECT_EQ(pm.available_managers, c.managers);
    ASSERT_TRUE(pm.preferred_manager.has_value());
    EXPECT_EQ(*pm.preferred_manager, c.managers.front());
    EXPECT_EQ(pm.get_status(), (PackageManagerStatus{c.managers, c.managers.front(), true}));
    for (const auto& m : c.managers) EXPECT_TRUE(log.contains(LogLevel::Info, "Package manager available: " + m));
    EXPECT_EQ(log.all_messages().back(), "Using primary package manager: " + c.managers.front());
    EXPECT_EQ(machine->runner.count("powershell"), 0);  // no installer ran

    // Each tool was asked for its version, once, within 5 seconds.
    for (const char* tool : {"winget", "choco", "scoop"}) EXPECT_EQ(machine->runner.count(tool, "--version"), 1) << tool;
    for (const auto& limit : machine->runner.limits) EXPECT_EQ(limit, std::chrono::seconds(5));
}

INSTANTIATE_TEST_SUITE_P(Managers, DetectTest,
                         ::testing::Values(DetectCase{"AllThree", true, true, true, {"winget", "chocolatey", "scoop"}},
                                           DetectCase{"OnlyScoop", false, false, true, {"scoop"}},
                                           DetectCase{"ChocolateyAndScoop", false, true, true, {"chocolatey", "scoop"}}),
                         [](const auto& test_info) { return std::string(test_info.param.label); });

TEST_F(PackageManagerTest, AToolThatFailsOrHangsIsNotAvailable) {
    set_tools(true, true, true);
    machine->runner.programs["winget"] = [](const ProcessRequest&) { return quorlin::platform::sandbox::ended(1, "", "broken"); };
    machine->set_fault("choco_hangs", true);
    PackageManager pm(config, *machine);
    EXPECT_EQ(pm.available_managers, (std::vector<std::string>{"scoop"}));
}

TEST_F(PackageManagerTest, OffWindowsNothingIsRun) {
    machine->windows = false;
    PackageManager pm(config, *machine);
    EXPECT_EQ(pm.get_status(), (PackageManagerStatus{{}, std::nullopt, false}));
    EXPECT_TRUE(machine->runner.calls.empty());
    EXPECT_EQ(log.all_messages(), (std::vector<std::string>{"Package managers only work on Windows"}));
    EXPECT_EQ(log.messages(LogLevel::Warning).size(), 1u);
}

// ---------------------------------------------------------------------------
// Set-up when nothing answers

TEST_F(PackageManagerTest, InstallsChocolateyWhenWingetCannotBeInstalled) {
    set_tools(false, false, false);
    serve(kChocoUrl, kChocoScript);
    serve(kScoopUrl, kScoopScript);  // there, but never needed
    PackageManager pm(config, *machine);

    EXPECT_EQ(pm.available_managers, (std::vector<std::string>{"chocolatey"}));
    EXPECT_EQ(pm.preferred_manager, "chocolatey");
    EXPECT_TRUE(tool_installed("choco"));
    EXPECT_FALSE(tool_installed("scoop"));
    EXPECT_EQ(ran("downloads"), (std::vector<std::string>{kBundleUrl, kChocoUrl}));
    EXPECT_TRUE(ran("packages").empty());  // the failed download is never installed
    EXPECT_TRUE(PathGuard::now().ends_with(";C:\\ProgramData\\chocolatey\\bin"));
    EXPECT_TRUE(temp_leftovers().empty());

    const auto messages = log.all_messages();
    const std::vector<std::string> expected_in_order = {
        "No package managers found, attempting installation...",
        "Attempting to install winget...",
        "Installing winget via Microsoft.DesktopAppInstaller...",
        "Failed to install winget, trying next...",
        "Attempting to install chocolatey...",
        "Installing Chocolatey...",
        "Chocolatey installed successfully",
        "Successfully installed chocolatey",
        "Using primary package manager: chocolatey"};
    auto at = messages.begin();
    for (const auto& line : expected_in_order) {
        at = std::find(at, messages.end(), line);
        EXPECT_NE(at, messages.end()) << "missing or out of order: " << line;
    }
    EXPECT_TRUE(log.contains_substring("Download failed: Invoke-WebRequest : The remote name could not be resolved"));
    EXPECT_FALSE(log.contains_substring("Attempting to install scoop"));
}

TEST_F(PackageManagerTest, NothingInstallableLeavesNoManager) {
    set_tools(false, false, false);
    machine->set_fault("web_unreachable", true);
    PackageManager pm(config, *machine);
    EXPECT_EQ(pm.get_status(), (PackageManagerStatus{{}, std::nullopt, true}));
    EXPECT_EQ(log.all_messages().back(), "No package managers could be installed!");
    for (const char* name : {"winget", "chocolatey", "scoop"})
        EXPECT_TRUE(log.contains(LogLevel::Warning, std::string("Failed to install ") + name + ", trying next..."));
    EXPECT_TRUE(ran("scripts").empty());
}

// ---------------------------------------------------------------------------
// The installers one by one (construction finds winget and installs nothing)

TEST_F(PackageManagerTest, WingetInstallerAddsTheDownloadedBundle) {
    PackageManager pm(config, *machine);
    set_tools(false, false, false);
    serve(kBundleUrl, "PK\x03\x04 bundle bytes");

    EXPECT_TRUE(pm._install_winget());
    EXPECT_TRUE(tool_installed("winget"));
    EXPECT_TRUE(log.contains(LogLevel::Info, "Winget installed successfully"));
    const std::string bundle = machine->native_path(home.path() / "Microsoft.DesktopAppInstaller.msixbundle");
    EXPECT_EQ(ran("packages"), (std::vector<std::string>{bundle}));
    EXPECT_FALSE(fs::exists(home.path() / "Microsoft.DesktopAppInstaller.msixbundle"));
}

struct WingetFailure {
    const char* label;
    const char* fault;
    bool serve_bundle;
    const char* line_start;
    bool appx_ran;
};
void PrintTo(const WingetFailure& c, std::ostream* os) { *os << c.label; }

class WingetInstallFailureTest : public PackageManagerTest, public ::testing::WithParamInterface<WingetFailure> {};

TEST_P(WingetInstallFailureTest, FailsWithItsLine) {
    const auto& c = GetParam();
    PackageManager pm(config, *machine);
    set_tools(false, false, false);
    if (c.serve_bundle) serve(kBundleUrl, "bundle");
    if (*c.fault) machine->set_fault(c.fault, true);

    EXPECT_FALSE(pm._install_winget());
    EXPECT_FALSE(tool_installed("winget"));
    ASSERT_EQ(log.messages(LogLevel::Error).size(), 1u);
    EXPECT_TRUE(log.messages(LogLevel::Error)[0].starts_with(c.line_start)) << log.messages(LogLevel::Error)[0];
    EXPECT_EQ(!ran("packages").empty(), c.appx_ran);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, WingetInstallFailureTest,
    ::testing::Values(WingetFailure{"DownloadFails", "", false, "Download failed: Invoke-WebRequest : ", false},
                      WingetFailure{"DeploymentFails", "appx_install_fails", true, "Installation failed: Add-AppxPackage : ", true},
                      WingetFailure{"PowerShellMissing", "powershell_missing", true, "Winget installation error: ", false},
                      WingetFailure{"PowerShellHangs", "powershell_hangs", true, "Winget installation error: timed out", false}),
    [](const auto& test_info) { return std::string(test_info.param.label); });

TEST_F(PackageManagerTest, WingetInstallerWithoutAnAddressFetchesNothing) {
    PackageManager pm(PackageManagerConfig{}, *machine);
    EXPECT_FALSE(pm._install_winget());
    EXPECT_TRUE(ran("commands").empty());
    EXPECT_TRUE(log.contains_substring("Winget installation error: "));
}

// A script is run only when it hashes to the configured digest.
struct ScriptCase {
    const char* label;
    std::string served;            // what the web serves
    std::function<std::string(const std::string&)> digest;  // configured, from the real script
    bool installs;
    const char* error;             // the failure line, when it fails
};
void PrintTo(const ScriptCase& c, std::ostream* os) { *os << c.label; }

class ChocolateyScriptTest : public PackageManagerTest, public ::testing::WithParamInterface<ScriptCase> {};

TEST_P(ChocolateyScriptTest, RunsOnlyAVerifiedScript) {
    const auto& c = GetParam();
    // winget answers, so construction installs nothing.
    PackageManager verifying({kBundleUrl, kChocoUrl, c.digest(kChocoScript), kScoopUrl, ""}, *machine);
    serve(kChocoUrl, c.served);
    log.clear();

    EXPECT_EQ(verifying._install_chocolatey(), c.installs);
    EXPECT_EQ(tool_installed("choco"), c.installs);
    EXPECT_EQ(ran("scripts").size(), c.installs ? 1u : 0u);
    if (!c.installs) {
        EXPECT_TRUE(log.contains(LogLevel::Error, c.error)) << c.label;
    }
    EXPECT_TRUE(temp_leftovers().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Digests, ChocolateyScriptTest,
    ::testing::Values(
        ScriptCase{"Matching", kChocoScript, [](const std::string& s) { return sha256_hex(s); }, true, ""},
        ScriptCase{"MatchingInUpperCase", kChocoScript, [](const std::string& s) { return upper(sha256_hex(s)); }, true, ""},
        ScriptCase{"ChangedOnTheServer", kChocoScript + "Invoke-Expression $payload\n",
                   [](const std::string& s) { return sha256_hex(s); }, false,
                   "Chocolatey installation failed: Downloaded file checksum mismatch"},
        ScriptCase{"NoDigestConfigured", kChocoScript, [](const std::string&) { return std::string(); }, false,
                   "Chocolatey installation failed: no expected checksum is configured for the install script"}),
    [](const auto& test_info) { return std::string(test_info.param.label); });

TEST_F(PackageManagerTest, ScoopInstallerExtendsPathWithItsShims) {
    PackageManager pm(config, *machine);
    serve(kScoopUrl, kScoopScript);
    const std::string before = PathGuard::now();

    EXPECT_TRUE(pm._install_scoop());
    EXPECT_TRUE(tool_installed("scoop"));
    EXPECT_EQ(PathGuard::now(), before + ";C:\\Users\\User\\scoop\\shims");
    EXPECT_TRUE(log.contains(LogLevel::Info, "Scoop installed successfully"));
    const auto commands = ran("commands");
    ASSERT_EQ(commands.size(), 2u);
    EXPECT_TRUE(commands[1].starts_with("Set-ExecutionPolicy RemoteSigned -Scope CurrentUser -Force; & '")) << commands[1];
}

TEST_F(PackageManagerTest, AScriptThatFailsOrInstallsNothingFailsTheInstaller) {
    const std::string silent = "# does nothing\nWrite-Output done\n";
    const std::string failing = "Write-Error 'Access to the path C:\\ProgramData\\chocolatey is denied.'\nexit 1\n";
    PackageManager quiet({kBundleUrl, kChocoUrl, sha256_hex(silent), kScoopUrl, ""}, *machine);
    PackageManager loud({kBundleUrl, kChocoUrl, sha256_hex(failing), kScoopUrl, ""}, *machine);

    // Runs fine but leaves no working choco behind.
    serve(kChocoUrl, silent);
    EXPECT_FALSE(quiet._install_chocolatey());
    EXPECT_TRUE(log.contains(LogLevel::Info, "Chocolatey installed successfully"));

    // Ends with an error of its own.
    serve(kChocoUrl, failing);
    log.clear();
    EXPECT_FALSE(loud._install_chocolatey());
    // The tool's own line break stays inside the record.
    EXPECT_TRUE(log.contains(LogLevel::Error,
                             "Chocolatey installation failed: Access to the path C:\\ProgramData\\chocolatey is denied.\\r\\n"));
    EXPECT_FALSE(tool_installed("choco"));
}

TEST_F(PackageManagerTest, ErrorOutputThatIsNotUtf8EndsWithTheGeneralLine) {
    PackageManager pm(config, *machine);
    machine->runner.programs["powershell"] = [](const ProcessRequest&) {
        return quorlin::platform::sandbox::ended(1, "", "bad \xff\xfe bytes");
    };
    EXPECT_FALSE(pm._install_scoop());
    ASSERT_EQ(log.messages(LogLevel::Error).size(), 1u);
    EXPECT_TRUE(log.messages(LogLevel::Error)[0].starts_with("Scoop installation error: "));
}

TEST_F(PackageManagerTest, AddressesCannotBreakOutOfTheirQuotes) {
    // Quotes of both kinds, a statement separator and an expansion.
    const std::string url = "https://choco.example.test/i'nstall.ps1?x=’;Remove-Item C:\\ -Recurse;$(calc)";
    PackageManager odd({kBundleUrl, url, sha256_hex(kChocoScript), kScoopUrl, ""}, *machine);
    serve(url, kChocoScript);

    EXPECT_TRUE(odd._install_chocolatey());
    EXPECT_EQ(ran("downloads"), (std::vector<std::string>{url}));
    EXPECT_TRUE(tool_installed("choco"));
}

// ---------------------------------------------------------------------------
// PATH from the registry

const std::string kMachineEnv = "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment";

struct PathCase {
    const char* label;
    std::optional<std::string> machine_path;  // nothing: the key is missing
    std::optional<std::string> user_path;
    std::string expected;
};
void PrintTo(const PathCase& c, std::ostream* os) { *os << c.label; }

class PathRefreshTest : public PackageManagerTest, public ::testing::WithParamInterface<PathCase> {};

TEST_P(PathRefreshTest, JoinsTheTwoValuesAsStored) {
    const auto& c = GetParam();
    PackageManager pm(config, *machine);
    auto& reg = machine->fake_registry;
    if (c.machine_path)
        reg.put(Hive::LocalMachine, kMachineEnv,
                RegistryValue::string_value("Path", *c.machine_path, quorlin::platform::reg_type::ExpandSz));
    if (c.user_path) reg.put(Hive::CurrentUser, "Environment", RegistryValue::string_value("Path", *c.user_path));

    EXPECT_TRUE(pm._refresh_environment_path());
    EXPECT_EQ(PathGuard::now(), c.expected);
    EXPECT_TRUE(log.contains(LogLevel::Debug, "✅ PATH refreshed"));
}

INSTANTIATE_TEST_SUITE_P(
    Values, PathRefreshTest,
    ::testing::Values(PathCase{"Both", "%SystemRoot%\\system32;C:\\Windows", "C:\\Users\\User\\bin", "%SystemRoot%\\system32;C:\\Windows;C:\\Users\\User\\bin"},
                      PathCase{"MachineOnly", "C:\\Windows", std::nullopt, "C:\\Windows"},
                      PathCase{"UserOnly", std::nullopt, "C:\\Users\\User\\bin", "C:\\Users\\User\\bin"},
                      PathCase{"EmptyMachineValue", "", "C:\\Users\\User\\bin", "C:\\Users\\User\\bin"},
                      PathCase{"NeitherReadable", std::nullopt, std::nullopt, ""}),
    [](const auto& test_info) { return std::string(test_info.param.label); });

TEST_F(PackageManagerTest, UnreadablePathValuesGiveAnEmptyPath) {
    PackageManager pm(config, *machine);
    auto& reg = machine->fake_registry;
    reg.put(Hive::LocalMachine, kMachineEnv, RegistryValue::string_value("Path", "C:\\Windows"));
    reg.add_key(Hive::LocalMachine, kMachineEnv).open_error = quorlin::platform::kErrorAccessDenied;
    reg.put(Hive::CurrentUser, "Environment", RegistryValue::dword_value("Path", 7));

    EXPECT_TRUE(pm._refresh_environment_path());
    EXPECT_EQ(PathGuard::now(), "");
}

TEST_F(PackageManagerTest, PathRefreshWithoutARegistryFails) {
    PackageManager pm(config, *machine);
    machine->registry_enabled = false;
    const std::string before = PathGuard::now();
    EXPECT_FALSE(pm._refresh_environment_path());
    EXPECT_EQ(PathGuard::now(), before);
    ASSERT_EQ(log.messages(LogLevel::Warning).size(), 1u);
    EXPECT_TRUE(log.messages(LogLevel::Warning)[0].starts_with("⚠️ PATH refresh failed: "));
}

}  // namespace
