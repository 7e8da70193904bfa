#pragma once
// Empties folders and the recycle bin; disables startup entries.

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/cleanup_rules.h"
#include "core/records.h"
#include "platform/machine.h"

namespace quorlin {

inline constexpr std::array<std::string_view, 12> PROTECTED_STARTUP_ITEMS = {
    "Windows Defender", "Windows Security", "Windows Update", "OneDrive", "Cortana", "Explorer",
    "Lsass",            "Csrss",            "Svchost",        "System",   "MsMpEng", "SecurityHealthSystray"};

bool is_protected_startup(const std::string& name);

// What a folder's clean has removed so far, counted as the scan counts:
// regular files and their bytes.
struct CleanProgress {
    std::uint64_t files = 0;
    std::uint64_t bytes = 0;
};
// Told on the cleaning thread while a folder empties, at most once per
// kCleanProgressInterval; a failure inside it is ignored and changes nothing.
using CleanProgressCallback = std::function<void(const CleanProgress&)>;
inline constexpr std::chrono::milliseconds kCleanProgressInterval{250};

class SystemCleaner {
public:
    explicit SystemCleaner(platform::Machine& machine = platform::current_machine());

    bool clean_item(const CleanupItem& item, const CleanProgressCallback& progress = {});
    // What the last clean_item removed: the files and bytes counted as they
    // went (the scan's figures for an emptied recycle bin).
    CleanProgress last_removed() const { return last_removed_; }
    // Deletes what lies inside the folder and nothing else: links met anywhere
    // inside it are removed as links, never followed.
    bool _clean_folder(const std::string& folder_path, const CleanProgressCallback& progress = {});
    bool _empty_recycle_bin();

    // Registry values are deleted only in the Run keys, files only directly
    // inside the two Startup folders; anything else is refused.
    bool disable_startup_item(const StartupItem& item);
    bool _disable_registry_startup(const StartupItem& item);
    bool _disable_folder_startup(const StartupItem& item);
    bool _disable_task_startup(const StartupItem& item);

    // What every folder's clean leaves in place; the recycle bin is emptied whole.
    void set_cleanup_rules(CleanupRules rules) { cleanup_rules_ = std::move(rules); }

    bool is_windows;

private:
    void run_update_service(const char* verb);
    // _clean_folder, telling what went in `gone` when given.
    bool clean_one_folder(const std::string& folder_path, const CleanProgressCallback& progress, CleanProgress* gone);

    platform::Machine& machine_;
    CleanupRules cleanup_rules_;
    CleanProgress last_removed_;
};

}  // namespace quorlin
