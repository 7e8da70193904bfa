#pragma once
// Finds which of winget, Chocolatey and Scoop can run here, installs the first
// one it can when none can, and upgrades packages through them in that order.
// Everything runs on the caller's thread; construction can take minutes.

#include <optional>
#include <string>
#include <vector>

#include "toolkit/package_upgrader.h"
#include "platform/machine.h"

namespace quorlin {

// Where the installers download from and what the install scripts must hash
// to. None has a built-in value: an empty address or digest is not configured,
// and a script without a configured digest is never run.
struct PackageManagerConfig {
    std::string app_installer_url;
    std::string chocolatey_script_url;
    std::string chocolatey_script_sha256;
    std::string scoop_script_url;
    std::string scoop_script_sha256;
};

struct PackageManagerStatus {
    std::vector<std::string> available_managers;
    std::optional<std::string> preferred_manager;
    bool is_windows = false;

    bool operator==(const PackageManagerStatus&) const = default;
};

class PackageManager {
public:
    explicit PackageManager(PackageManagerConfig config = {},
                            platform::Machine& machine = platform::current_machine());

    bool is_windows;
    std::vector<std::string> available_managers;  // "winget", "chocolatey", "scoop", in priority order
    std::optional<std::string> preferred_manager;

    PackageManagerStatus get_status() const;

    // Detection and set-up.
    void _check_and_setup_managers();
    bool _check_winget();
    bool _check_chocolatey();
    bool _check_scoop();
    bool _install_winget();
    bool _install_chocolatey();
    bool _install_scoop();
    bool _refresh_environment_path();

    // Upgrades with fallback.
    UpgradeResult upgrade_package(const std::string& package_id, const std::string& package_name,
                                  const UpgradeProgressCallback& progress_callback = {});
    static WingetExitReading _interpret_winget_exit_code(std::int64_t code, const std::string& output = "");
    UpgradeResult _upgrade_winget(const std::string& package_id, const std::string& package_name);
    UpgradeResult _upgrade_chocolatey(const std::string& package_id, const std::string& package_name);
    UpgradeResult _upgrade_scoop(const std::string& package_id, const std::string& package_name);
    std::optional<std::string> _search_winget(const std::string& program_name);
    std::optional<std::string> _search_chocolatey(const std::string& program_name);
    std::optional<std::string> _search_scoop(const std::string& program_name);

private:
    bool answers(const char* program);
    bool install_script(const std::string& label, const std::string& url, const std::string& sha256,
                        const std::string& run_command_prefix, int run_seconds);
    UpgradeResult upgrade_simple(const std::string& manager, const std::vector<std::string>& arguments,
                                 const char* success_phrase);

    PackageManagerConfig config_;
    platform::Machine& machine_;
};

}  // namespace quorlin
