#pragma once
// Helpers for the Windows backend's tests, which run under Wine on the
// development machine and on Windows alike: private folders and environment,
// child copies of this test program, and the seam's machine under test.

#include "platform/windows/raii.h"  // windows.h first

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/machine.h"

namespace quorlin::wintest {

std::wstring wide(std::string_view utf8);
std::string utf8(std::wstring_view text);
// "0x80004001"
std::string hex(long hresult);

// The backend only keeps the runner it is given; these tests never run one.
class UnusedRunner : public platform::ProcessRunner {
public:
    platform::ProcessResult run(const platform::ProcessRequest&) override;
    bool start_detached(const std::string&, const std::vector<std::string>&) override { return false; }
};

std::unique_ptr<platform::Machine> make_machine();

// An environment variable set (or removed, with nullopt) for the scope.
class ScopedEnv {
public:
    ScopedEnv(std::wstring name, std::optional<std::wstring> value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::wstring name_;
    std::optional<std::wstring> old_;
};

// A fresh folder under the system's temporary folder, removed with its
// content (links in it removed as themselves, never followed).
class TempFolder {
public:
    explicit TempFolder(std::wstring_view hint);
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// A private folder (with a non-ASCII name) as USERPROFILE, TEMP and TMP.
class ScopedProfile {
public:
    ScopedProfile();
    const std::filesystem::path& path() const { return folder_.path(); }

private:
    TempFolder folder_;
    ScopedEnv profile_, temp_, tmp_;
};

bool running_on_wine();
// Wine's Unix name for a Windows path; nothing outside Wine.
std::optional<std::string> unix_path(const std::filesystem::path& path);
// Runs a program of the Unix side under Wine and waits for it: true when it
// ended with 0; false when it did not, or outside Wine.
bool run_unix(std::vector<std::string> argv);

// ---------------------------------------------------------------------------
// Child copies of this program. main() hands "--scenario <name> <args...>" to
// the scenario registered under that name and exits with its result.

using Scenario = std::function<int(const std::vector<std::string>& args)>;

struct ScenarioRegistration {
    ScenarioRegistration(const std::string& name, Scenario scenario);
};

// Runs a registered scenario; -1 when no scenario has that name.
int run_scenario(const std::string& name, const std::vector<std::string>& args);

// This program's path.
std::filesystem::path self_path();

struct ChildResult {
    DWORD exit_code = 0;
    std::string output;  // standard output
    std::vector<std::string> lines() const;
};

// Runs a scenario in a child process (inheriting this process's environment)
// and waits for it.
ChildResult run_child(const std::string& scenario, const std::vector<std::string>& args = {});
// The same, started from `program`: a copy of this program elsewhere.
ChildResult run_child_from(const std::filesystem::path& program, const std::string& scenario,
                           const std::vector<std::string>& args = {});

// A scenario child that runs until it ends by itself or is ended here.
class StartedChild {
public:
    StartedChild(const std::string& scenario, const std::vector<std::string>& args = {});
    ~StartedChild();  // ends it if it still runs
    StartedChild(const StartedChild&) = delete;
    StartedChild& operator=(const StartedChild&) = delete;

    DWORD pid() const { return pid_; }
    // Waits until it has ended (true) or the time ran out (false); the handle stays open.
    bool wait_for_end(DWORD milliseconds);
    void terminate();

private:
    platform::win::unique_handle process_;
    DWORD pid_ = 0;
};

}  // namespace quorlin::wintest
