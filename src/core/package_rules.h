#pragma once
// Programs the user leaves alone: one never offered again until taken back,
// or one version passed over until winget offers another. Kept in the
// settings file under keys of their own; without them every program winget
// offers is listed and upgraded as it always was.

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/records.h"

namespace quorlin {

inline constexpr const char* kIgnoredProgramsKey = "ignored_programs";
inline constexpr const char* kSkippedVersionsKey = "skipped_versions";

struct SkippedVersion {
    std::string id;
    std::string version;
    bool operator==(const SkippedVersion&) const = default;
};

// winget identifiers compare without regard to letter case, as winget itself
// matches them.
struct PackageRules {
    std::vector<std::string> ignored;
    std::vector<SkippedVersion> skipped;

    enum class Reason { None, Ignored, Skipped };
    // Why an offered update is left out of the list and of an upgrade of all.
    Reason left_alone(const ProgramUpdate& update) const;

    // Each answers whether it changed anything.
    bool ignore(const std::string& id);
    bool skip(const std::string& id, const std::string& version);  // replaces a skip of another version
    bool forget(const std::string& id);                            // its ignore and its skip

    bool operator==(const PackageRules&) const = default;
};

// From the two stored values as a hand-edited file may hold them: a list of
// identifiers, an object of identifier to version; entries that are not
// usable texts are left out.
PackageRules package_rules_from(const nlohmann::ordered_json& ignored, const nlohmann::ordered_json& skipped);
nlohmann::ordered_json ignored_json(const PackageRules& rules);
nlohmann::ordered_json skipped_json(const PackageRules& rules);

// Why a text given for an identifier or a version cannot be stored; nothing
// when it can. It is only compared, never passed to a command, but it is shown
// and written to a file: no control characters, and of a sane length.
std::optional<std::string> package_text_problem(const std::string& text);

struct OfferedUpdates {
    std::vector<ProgramUpdate> offered;
    int ignored = 0;
    int skipped = 0;

    int left_alone() const { return ignored + skipped; }
};
OfferedUpdates offered_updates(std::vector<ProgramUpdate> found, const PackageRules& rules);

}  // namespace quorlin
