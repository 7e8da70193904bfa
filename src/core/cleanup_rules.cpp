/*
 * Turns the two stored settings into checked rules, then works out what those rules mean for one
 * folder about to be walked. Values are filtered first, so a damaged setting counts as no rule.
 * Each exclusion is then compared with the folder name by name, giving either a verdict on the
 * whole folder or a relative path for the walk to leave out. Nothing is remembered between calls.
 */
#include "core/cleanup_rules.h"

#include <chrono>
#include <filesystem>
#include <optional>

#include "platform/text.h"

namespace quorlin {

namespace {

constexpr std::int64_t kMostHours = 24 * 366 * 10;

// The names of `path` from its root down, "." and ".." resolved.
std::vector<std::string> names_of(const platform::Machine& machine, const std::string& native) {
    std::vector<std::string> names;
    for (const auto& part : machine.host_path(native).lexically_normal()) {
        std::string name = platform::path_utf8(part);
        // The root separator and the empty part left by a trailing slash are dropped, so /tmp/ and
        // /tmp give the same single name.
        if (name.empty() || name == "/" || name == "\\") continue;
        names.push_back(std::move(name));
    }
    return names;
}

// Where `inner` lies below `outer`: its names after outer's, or nothing when
// it is not below (or is `outer` itself, then an empty list).
std::optional<std::vector<std::string>> below(const std::vector<std::string>& outer,
                                              const std::vector<std::string>& inner, bool fold_case) {
    if (inner.size() < outer.size()) return std::nullopt;
    for (std::size_t i = 0; i < outer.size(); ++i) {
        // Whole names are compared, so /tmp2 is not below /tmp, as a plain text prefix test would
        // have it. Folding covers ASCII letters only.
        const bool same = fold_case ? platform::lower_ascii(outer[i]) == platform::lower_ascii(inner[i]) : outer[i] == inner[i];
        if (!same) return std::nullopt;
    }
    return std::vector<std::string>(inner.begin() + static_cast<std::ptrdiff_t>(outer.size()), inner.end());
}

}  // namespace

CleanupRules cleanup_rules_from(const nlohmann::ordered_json& exclusions, const nlohmann::ordered_json& keep_hours) {
    CleanupRules rules;
    if (exclusions.is_array())
        for (const auto& path : exclusions)
            if (path.is_string() && !path.get<std::string>().empty()) rules.exclusions.push_back(path.get<std::string>());
    if (keep_hours.is_number_integer() || keep_hours.is_number_unsigned()) {
        // An unsigned value too large for a signed 64-bit number turns negative here, fails the
        // range test and leaves 0.
        const auto hours = keep_hours.get<std::int64_t>();
        if (hours > 0 && hours <= kMostHours) rules.keep_hours = static_cast<int>(hours);
    }
    return rules;
}

FolderKeep keep_for_folder(const platform::Machine& machine, const std::string& folder, const CleanupRules& rules,
                           std::int64_t now) {
    FolderKeep keep;
    platform::KeepRule& rule = keep.rule;
    rule.fold_case = machine.is_windows();
    // With 24 hours kept and now at 1,000,000, the limit is 913,600.
    if (rules.keep_hours > 0) rule.changed_since = now - static_cast<std::int64_t>(rules.keep_hours) * 3600;
    const auto outer = names_of(machine, folder);
    for (const std::string& path : rules.exclusions) {
        const auto names = names_of(machine, path);
        if (below(names, outer, rule.fold_case)) keep.everything = true;
        const auto inside = below(outer, names, rule.fold_case);
        // For the folder /a/b, the exclusion /a/b/c/d becomes c/d and /a/x is passed over. /a/b
        // itself gives an empty list, which `everything` already covers.
        if (!inside || inside->empty()) continue;
        std::string relative;
        for (const std::string& name : *inside) relative += (relative.empty() ? "" : "/") + name;
        rule.excluded.push_back(std::move(relative));
    }
    return keep;
}

std::int64_t seconds_now() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace quorlin
