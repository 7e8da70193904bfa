#pragma once
// The records of a package upgrade through winget, Chocolatey or Scoop: the
// result of one tool or of the whole fallback, its attempts and its progress.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quorlin {

struct UpgradeAttempt {
    std::string manager;
    bool success = false;
    std::optional<std::string> error;  // nothing when the tool's result said nothing

    bool operator==(const UpgradeAttempt&) const = default;
};

// Fields are present or absent by where the result comes from; `error` is in
// every result but may hold nothing.
struct UpgradeResult {
    bool success = false;
    std::optional<std::int64_t> exit_code;
    std::optional<std::string> message;
    std::optional<std::string> output;
    std::optional<std::string> error;
    std::optional<std::string> manager;
    std::optional<bool> reboot_suggested;
    std::optional<std::vector<UpgradeAttempt>> attempts;
    std::optional<std::string> package_name;

    bool operator==(const UpgradeResult&) const = default;
};

struct UpgradeProgress {
    std::string stage;  // "searching", "downloading", "complete" or "failed"
    std::string package;
    std::string manager;
    int percent = 0;

    bool operator==(const UpgradeProgress&) const = default;
};

using UpgradeProgressCallback = std::function<void(const UpgradeProgress&)>;

// What a winget exit code means.
struct WingetExitReading {
    bool success = false;
    std::string message;
    bool reboot_suggested = false;

    bool operator==(const WingetExitReading&) const = default;
};

}  // namespace quorlin
