// Which offered updates the user's rules leave alone, and how hand-edited
// stored values read.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/package_rules.h"

namespace quorlin::test {
namespace {

using json = nlohmann::ordered_json;

// The id doubles as the display name, and the installed version is always 1.0, so only id and
// offered version vary between cases.
ProgramUpdate offered(const std::string& id, const std::string& version) { return {id, id, "1.0", version}; }

TEST(PackageRules, AnIgnoreHoldsForEveryVersionAndASkipOnlyForItsOwn) {
    PackageRules rules;
    rules.ignore("VideoLAN.VLC");
    rules.skip("Git.Git", "2.41.0");
    struct Case {
        ProgramUpdate update;
        PackageRules::Reason reason;
    };
    // Ids match without regard to case but only as a whole: "GIT.GIT" meets the rule for
    // "Git.Git", while "Git.Git.LFS" and the bare prefix "VideoLAN" meet none.
    const Case cases[] = {
        {offered("VideoLAN.VLC", "3.0.21"), PackageRules::Reason::Ignored},
        {offered("videolan.vlc", "9.9"), PackageRules::Reason::Ignored},
        {offered("Git.Git", "2.41.0"), PackageRules::Reason::Skipped},
        {offered("GIT.GIT", "2.41.0"), PackageRules::Reason::Skipped},
        {offered("Git.Git", "2.42.0"), PackageRules::Reason::None},     // a newer version comes back
        {offered("Git.Git", "2.41.0.1"), PackageRules::Reason::None},   // a version is matched whole
        {offered("Git.Git.LFS", "2.41.0"), PackageRules::Reason::None}, // an id is matched whole
        {offered("VideoLAN", "3.0.21"), PackageRules::Reason::None},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.update.id + " " + c.update.new_version);
        EXPECT_EQ(rules.left_alone(c.update), c.reason);
    }
    // One offer for each outcome: of three, one is ignored, one skipped and one passes through,
    // and the two that are held back are counted separately.
    const OfferedUpdates split = offered_updates({offered("VideoLAN.VLC", "3.0.21"), offered("Git.Git", "2.41.0"),
                                                  offered("Mozilla.Firefox", "125.0")},
                                                 rules);
    ASSERT_EQ(split.offered.size(), 1u);
    EXPECT_EQ(split.offered[0].id, "Mozilla.Firefox");
    EXPECT_EQ(split.ignored, 1);
    EXPECT_EQ(split.skipped, 1);
}

TEST(PackageRules, ChangesSayWhetherTheyChangedAnything) {
    PackageRules rules;
    EXPECT_TRUE(rules.ignore("A.B"));
    // Differs from the stored id only in case, so nothing is added and the answer is false.
    EXPECT_FALSE(rules.ignore("a.b"));
    EXPECT_TRUE(rules.skip("C.D", "1"));
    EXPECT_FALSE(rules.skip("c.d", "1"));
    EXPECT_TRUE(rules.skip("c.d", "2"));  // the newer skip replaces the older
    // One entry per id: the version moved from 1 to 2, but the id keeps the spelling it was first
    // stored with, "C.D" and not "c.d".
    EXPECT_EQ(rules.skipped, (std::vector<SkippedVersion>{{"C.D", "2"}}));
    // An ignored id can still take a skip, which leaves two rules on "A.B" for forget to remove in
    // one call.
    EXPECT_TRUE(rules.skip("A.B", "5"));
    EXPECT_TRUE(rules.forget("A.b"));  // its ignore and its skip
    EXPECT_EQ(rules.ignored, std::vector<std::string>{});
    EXPECT_EQ(rules.skipped, (std::vector<SkippedVersion>{{"C.D", "2"}}));
    EXPECT_FALSE(rules.forget("A.B"));
}

// What a hand may have written reads as the usable part of it, and writes back
// in the stored shape.
TEST(PackageRules, StoredValuesAreReadAsFarAsTheyAreUsable) {
    struct Case {
        const char* title;
        json ignored;
        json skipped;
        std::vector<std::string> ignored_ids;
        std::vector<SkippedVersion> skips;
    };
    // The ignored list must be an array of texts and the skips an object from id to version. A
    // value of another kind reads as empty, whereas a bad entry is dropped alone: from "A.B", 3,
    // null and "" only "A.B" stays, and {"C.D", 2} goes because its version is a number. Of two
    // ids differing in case the first is kept.
    const Case cases[] = {
        {"missing", json(), json(), {}, {}},
        {"the wrong kinds", json("A.B"), json::array({"C.D"}), {}, {}},
        {"entries that are not texts", json::array({"A.B", 3, nullptr, ""}), json{{"C.D", 2}, {"E.F", "1.0"}},
         {"A.B"}, {{"E.F", "1.0"}}},
        {"a control character", json::array({"A\nB", "C.D"}), json{{"E.F", "1\t0"}}, {"C.D"}, {}},
        {"the same id twice", json::array({"A.B", "a.b"}), json::object(), {"A.B"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        const PackageRules rules = package_rules_from(c.ignored, c.skipped);
        EXPECT_EQ(rules.ignored, c.ignored_ids);
        EXPECT_EQ(rules.skipped, c.skips);
        // Round trip: writing the cleaned rules and reading them again must lose nothing, even
        // when the input was malformed.
        EXPECT_EQ(package_rules_from(ignored_json(rules), skipped_json(rules)), rules);
    }
}

}  // namespace
}  // namespace quorlin::test
