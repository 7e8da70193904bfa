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

// The walk's rule for emptying `folder` (the machine's own form) at `now`
// (seconds since 1970 UTC): the exclusions that lie below it, relative to
// it, compared without regard to letter case on a Windows machine. An
// exclusion naming the folder itself or a place above it keeps everything.
platform::KeepRule keep_rule_for(const platform::Machine& machine, const std::string& folder, const CleanupRules& rules,
                                 std::int64_t now);

// Whether `rule` keeps the whole folder (an exclusion at or above it).
bool keeps_everything(const platform::Machine& machine, const std::string& folder, const CleanupRules& rules);

std::int64_t seconds_now();

}  // namespace quorlin
