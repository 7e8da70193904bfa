#pragma once
// What the user keeps out of every clean: paths excluded from a preview, and
// files changed lately. The scan's sizes, the preview and the clean all walk
// by the same rule, so their figures agree. Kept in the settings file under
// keys of their own; without them every clean is as it always was.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/files.h"
#include "platform/machine.h"

namespace quorlin {

inline constexpr const char* kExclusionsKey = "cleanup_exclusions";
inline constexpr const char* kKeepHoursKey = "keep_changed_hours";
// The ages the settings offer, in hours; 0 keeps nothing for its age.
inline constexpr std::array<int, 4> kKeepHourChoices = {0, 24, 72, 168};

struct CleanupRules {
    std::vector<std::string> exclusions;  // the machine's own form of each path
    int keep_hours = 0;                   // files changed within this many hours stay

    bool empty() const { return exclusions.empty() && keep_hours <= 0; }
};

// From the two stored values, as a hand-edited file may hold them: a list's
// texts that are not empty (anything else left out); a whole number of hours
// from 0 to ten years (anything else is 0).
CleanupRules cleanup_rules_from(const nlohmann::ordered_json& exclusions, const nlohmann::ordered_json& keep_hours);

std::int64_t seconds_now();

// What the rules keep of one folder (the machine's own form).
struct FolderKeep {
    bool everything = false;  // an exclusion names the folder itself or a place above it
    // Otherwise the walk's rule: the exclusions below the folder, relative to
    // it, and the age limit at the moment asked.
    platform::KeepRule rule;

    // The rule as the walk takes it: none when it keeps nothing.
    const platform::KeepRule* walk_rule() const { return rule.empty() ? nullptr : &rule; }
};

// Paths compare without regard to letter case on a Windows machine. `now` is
// in seconds since 1970 UTC.
FolderKeep keep_for_folder(const platform::Machine& machine, const std::string& folder, const CleanupRules& rules,
                           std::int64_t now = seconds_now());

}  // namespace quorlin
