/*
 * Decides which found program updates are offered, given the ids a user ignores for good and the
 * single versions skipped. Rules are loaded from two stored JSON values, changed through ignore,
 * skip and forget, and turned back into JSON for storing. Ids compare without regard to ASCII
 * letter case throughout, while versions must match exactly.
 */
#include "core/package_rules.h"

#include <algorithm>

#include "platform/text.h"

namespace quorlin {

namespace {

using json = nlohmann::ordered_json;

// Counted in bytes, so a text with letters outside ASCII reaches it with fewer characters. Exactly
// 256 is still accepted.
constexpr std::size_t kLongestText = 256;

bool same_id(const std::string& a, const std::string& b) { return platform::equals_ignoring_ascii_case(a, b); }

bool usable(const json& value) { return value.is_string() && !package_text_problem(value.get<std::string>()); }

}  // namespace

std::optional<std::string> package_text_problem(const std::string& text) {
    if (text.empty()) return "it is empty";
    if (text.size() > kLongestText) return "it is longer than " + std::to_string(kLongestText) + " characters";
    if (std::any_of(text.begin(), text.end(), [](char c) {
            // Where char is signed, the bytes of non-ASCII letters are negative and would pass for
            // control characters without this cast.
            const auto byte = static_cast<unsigned char>(c);
            return byte < 0x20 || byte == 0x7f;
        }))
        return "it holds a control character";
    return std::nullopt;
}

PackageRules::Reason PackageRules::left_alone(const ProgramUpdate& update) const {
    if (std::any_of(ignored.begin(), ignored.end(), [&](const std::string& id) { return same_id(id, update.id); }))
        return Reason::Ignored;
    const bool skipped_now = std::any_of(skipped.begin(), skipped.end(), [&](const SkippedVersion& s) {
        return same_id(s.id, update.id) && s.version == update.new_version;
    });
    return skipped_now ? Reason::Skipped : Reason::None;
}

bool PackageRules::ignore(const std::string& id) {
    if (std::any_of(ignored.begin(), ignored.end(), [&](const std::string& known) { return same_id(known, id); }))
        return false;
    ignored.push_back(id);
    return true;
}

// Keeps at most one version for an id, the newest request replacing the earlier one. True means
// the rules changed.
bool PackageRules::skip(const std::string& id, const std::string& version) {
    const auto known = std::find_if(skipped.begin(), skipped.end(), [&](const SkippedVersion& s) { return same_id(s.id, id); });
    if (known == skipped.end()) {
        skipped.push_back({id, version});
        return true;
    }
    if (known->version == version) return false;
    known->version = version;
    return true;
}

// Clears the id from both lists; the combined size shows whether anything went.
bool PackageRules::forget(const std::string& id) {
    const std::size_t before = ignored.size() + skipped.size();
    std::erase_if(ignored, [&](const std::string& known) { return same_id(known, id); });
    std::erase_if(skipped, [&](const SkippedVersion& s) { return same_id(s.id, id); });
    return ignored.size() + skipped.size() != before;
}

// Entries go through ignore and skip, so ids that differ only in case collapse into one. For
// skipped versions the last one read stays. Unusable entries are dropped one by one without losing
// the rest.
PackageRules package_rules_from(const json& ignored, const json& skipped) {
    PackageRules rules;
    if (ignored.is_array())
        for (const auto& id : ignored)
            if (usable(id)) rules.ignore(id.get<std::string>());
    if (skipped.is_object())
        for (const auto& [id, version] : skipped.items())
            if (!package_text_problem(id) && usable(version)) rules.skip(id, version.get<std::string>());
    return rules;
}

json ignored_json(const PackageRules& rules) { return json(rules.ignored); }

json skipped_json(const PackageRules& rules) {
    // Started as an object so that no skips are stored as {} and not as null.
    json object = json::object();
    for (const auto& s : rules.skipped) object[s.id] = s.version;
    return object;
}

// Each update lands in exactly one place, so the offered ones and the two counts add up to the
// number found. The offered ones keep their order.
OfferedUpdates offered_updates(std::vector<ProgramUpdate> found, const PackageRules& rules) {
    OfferedUpdates result;
    for (auto& update : found) {
        switch (rules.left_alone(update)) {
            case PackageRules::Reason::Ignored:
                ++result.ignored;
                break;
            case PackageRules::Reason::Skipped:
                ++result.skipped;
                break;
            case PackageRules::Reason::None:
                result.offered.push_back(std::move(update));
                break;
        }
    }
    return result;
}

}  // namespace quorlin
