#pragma once
// Finds what the machine could update, clean or stop starting at logon.

#include <atomic>
#include <optional>
#include <string_view>
#include <string>
#include <vector>

#include "core/cleanup_rules.h"
#include "core/records.h"
#include "utils/sizes.h"
#include "platform/machine.h"

namespace quorlin {

class SystemScanner {
public:
    explicit SystemScanner(platform::Machine& machine = platform::current_machine());

    std::vector<ProgramUpdate> get_program_updates();
    std::vector<DriverUpdate> get_driver_updates();
    std::vector<CleanupItem> get_cleanup_items();
    std::vector<StartupItem> get_startup_programs();

    // Each scan with its failure (and the cleanup scan with the folders it
    // left alone) in one value, whatever thread reads it.
    Scan<ProgramUpdate> scan_program_updates();
    Scan<DriverUpdate> scan_driver_updates();
    Scan<CleanupItem> scan_cleanup_items();
    Scan<StartupItem> scan_startup_programs();

    // Why the last get_* call could not do its scan, in plain English for the
    // user ("winget timed out"); nothing when it succeeded. A scan that found
    // nothing, skipped a few unreadable entries, or cannot run on a system other
    // than Windows has succeeded. Each get_* call resets it, so read it on the
    // thread that ran the scan, before the next one starts.
    const std::optional<std::string>& last_failure() const { return last_failure_; }
    // The cleanup folders the last get_cleanup_items found but did not offer.
    const std::vector<LeftAloneFolder>& left_alone() const { return left_alone_; }
    // Any thread may ask a running scan to end early: winget's listing is
    // killed, and the scans not yet begun, or between folders, answer nothing.
    // A Windows Update search already under way cannot be interrupted.
    void request_stop();
    // What the cleanup scan's sizes leave out, as the clean will.
    void set_cleanup_rules(CleanupRules rules) { cleanup_rules_ = std::move(rules); }
    void reset_stop();

    bool is_windows;

private:
    void complete_cut_identifiers(std::vector<ProgramUpdate>& updates);

    platform::Machine& machine_;
    std::optional<std::string> last_failure_;
    std::vector<LeftAloneFolder> left_alone_;
    CleanupRules cleanup_rules_;
    std::atomic<bool> stop_requested_{false};
};

// The symbols the scan puts in front of the names it lists (a cleanup
// folder, a Run entry, a Startup-folder file), and a name without one.
inline constexpr std::string_view kCleanupNameSymbol = "\U0001F5D1\uFE0F ";
inline constexpr std::string_view kRunEntryNameSymbol = "\U0001F680 ";
inline constexpr std::string_view kStartupFileNameSymbol = "\U0001F4C2 ";
std::string plain_name(std::string_view name);

// winget's upgrade listing read as records (no machine needed).
std::vector<ProgramUpdate> parse_winget_upgrade_output(const std::string& text);
// One Windows Update entry read as a record; throws what the entry's properties throw.
DriverUpdate driver_update_from_entry(platform::UpdateEntry& entry);

}  // namespace quorlin
