// The Win32 file system of the seam on real folders: emptying a folder with
// links and junctions in it, measuring trees, copying with attributes and
// times, replacing a file others hold, and the program's own path. Every case
// with a link keeps a canary tree outside the folder under test and checks,
// byte for byte, that none of it was lost.
#include "support.h"

#include <gtest/gtest.h>
#include <io.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <sstream>
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "canary.h"
#include "links.h"
#include "platform/files.h"

using namespace quorlin::platform;
using quorlin::platform::win::unique_handle;
using quorlin::wintest::Canary;
using quorlin::wintest::LinkKind;
using quorlin::wintest::pattern;
using quorlin::wintest::read_file;
using quorlin::wintest::TempFolder;
using quorlin::wintest::utf8;
using quorlin::wintest::wide;
using quorlin::wintest::write_file;

namespace {

namespace fs = std::filesystem;

// Turns a fate into the word the expected lists are written in, so a failed comparison prints
// names and not numbers. A value without a case gives "?", which matches none of those lists and
// so fails the test that meets it.
const char* fate_name(EntryFate fate) {
    switch (fate) {
        case EntryFate::Removed: return "Removed";
        case EntryFate::LinkKept: return "LinkKept";
        case EntryFate::Skipped: return "Skipped";
        case EntryFate::Vanished: return "Vanished";
        case EntryFate::Denied: return "Denied";
        case EntryFate::Failed: return "Failed";
        case EntryFate::Kept: return "Kept";
    }
    return "?";
}

// The result is a plain C string, so the tests compare it with the STREQ macros; EXPECT_EQ would
// compare addresses.
const char* listing_name(FolderListing listing) {
    switch (listing) {
        case FolderListing::Listed: return "Listed";
        case FolderListing::Refused: return "Refused";
        case FolderListing::Failed: return "Failed";
    }
    return "?";
}

// "name Fate" per entry, in the order reported.
std::vector<std::string> fates(const EmptyFolderResult& result) {
    // An entry's error text is left out of the line, so a test that cares about it has to look at
    // result.entries as well.
    std::vector<std::string> lines;
    for (const auto& entry : result.entries) lines.push_back(entry.name + " " + fate_name(entry.fate));
    return lines;
}

// ---------------------------------------------------------------------------
// Emptying a folder with links and junctions in it

enum class Place { TopLevel, ThreeDown, AsTheFolder };
// What the link points at: the canary's root, one file of the canary, a name that nothing creates,
// or the link's own path.
enum class Aim { CanaryFolder, CanaryFile, Nowhere, Itself };

// One row of the table below. For a link three folders down the top-level entry is "deep", so fate
// speaks of that folder and not of the link. When the link is itself the folder to be emptied
// there are no entries, and fate is not read.
struct LinkCase {
    const char* title;
    LinkKind kind;
    Place place;
    Aim aim;
    EntryFate fate;  // of the top-level entry holding the link
};

// Two parameterized tests share this fixture, one that empties the tree and one that surveys it.
// Each of the 15 rows therefore runs twice, and a new row has to hold for both.
class FolderCleanWithLinks : public ::testing::TestWithParam<LinkCase> {};

// The tree both the clean and the survey are tried on: two plain files (one
// two folders down) and the case's link, with three more files above it when
// it sits three folders down.
struct LinkedTree {
    // Builds the plain files first and the link last. A link that cannot be made is not a failure
    // here: the reason is kept in not_made, and each test must check it before using the tree,
    // since the link is then missing.
    LinkedTree(const LinkCase& c, const Canary& canary, const fs::path& scratch) : folder(scratch / L"target") {
        fs::create_directories(folder / L"plain-dir" / L"inner");
        write_file(folder / L"plain.txt", pattern(1234, 5));
        write_file(folder / L"plain-dir" / L"inner" / L"x.txt", pattern(777, 6));
        // The total the tally and the survey must both reach: 1234 + 777 = 2011 bytes in two
        // files, or 2071 in five once the three small files of the deep case are added.
        bytes = 1234 + 777;
        fs::path link_parent = folder;
        // The link then lies beside the target folder, and the tests hand the link itself to the
        // call. The target stays as a bystander whose files must survive.
        if (c.place == Place::AsTheFolder) link_parent = scratch;
        if (c.place == Place::ThreeDown) {
            link_parent = folder / L"deep" / L"l1" / L"l2";
            // Written with forward slashes and relative to the folder walked, because the survey's
            // own folder names are compared with it. It stays empty for a link at the top level.
            link_folder = "deep/l1/l2";
            fs::create_directories(link_parent);
            write_file(folder / L"deep" / L"f0.txt", pattern(10, 7));
            write_file(folder / L"deep" / L"l1" / L"f1.txt", pattern(20, 8));
            write_file(link_parent / L"f2.txt", pattern(30, 9));
            bytes += 10 + 20 + 30;
        }
        link = link_parent / L"link";
        // Starting from the link's own path makes Aim::Itself the case that needs no branch below:
        // the link leads back to itself and can't be resolved.
        fs::path aim = link;
        if (c.aim == Aim::CanaryFolder) aim = canary.root();
        if (c.aim == Aim::CanaryFile) aim = canary.file();
        // The name lies in the scratch folder but outside the target, so a call that wrongly
        // created or removed something there would not disturb the entries being compared.
        if (c.aim == Aim::Nowhere) aim = scratch / L"nothing here";
        not_made = quorlin::wintest::make_link(c.kind, link, aim);
    }

    fs::path folder;
    fs::path link;
    std::string link_folder;  // where a walk of `folder` meets the link, relative to it
    std::uint64_t bytes = 0;  // of the plain files
    std::optional<std::string> not_made;  // why the link could not be made
};

// Runs one clean per row, then checks in turn the canary, the tally, the fate and error of each
// top-level entry, and what is left on disk. A row whose link is the folder itself takes an early
// way out, since the clean must refuse it whole.
TEST_P(FolderCleanWithLinks, NothingOutsideIsLostAndEachEntryHasItsFate) {
    const LinkCase& c = GetParam();
    Canary canary;
    TempFolder scratch(L"clean");
    const LinkedTree tree(c, canary, scratch.path());
    if (tree.not_made) GTEST_SKIP() << *tree.not_made;
    const fs::path& folder = tree.folder;
    const fs::path& link = tree.link;

    // Counted as the survey counts: the plain files and their bytes, no link.
    RemovalTally tally;
    // Both counters are plain integers, which is enough only under the rule being tested: the
    // pulse is called on the thread that empties the folder. A call from another thread shows up
    // in elsewhere.
    const auto emptying = std::this_thread::get_id();
    int pulses = 0, elsewhere = 0;
    tally.pulse = [&] {
        ++pulses;
        if (std::this_thread::get_id() != emptying) ++elsewhere;
    };
    const EmptyFolderResult result =
        local_file_system().empty_folder(c.place == Place::AsTheFolder ? link : folder, nullptr, &tally);

    // Checked before the first ASSERT on the listing, so a loss outside the folder is reported
    // even when the rest of the result is wrong too.
    canary.expect_intact();
    EXPECT_EQ(elsewhere, 0);
    if (c.place == Place::AsTheFolder) {
        EXPECT_EQ(tally.files.load(), 0u);
        EXPECT_EQ(pulses, 0);
        // Refused is told apart from Failed: the link could have been opened as a folder, but the
        // clean declines to go through it. Nothing may have been counted or paced by then.
        EXPECT_STREQ(listing_name(result.listing), "Refused");
        EXPECT_TRUE(result.entries.empty());
        // rfind with position 0 can match only at the start of the text, so comparing its result
        // with 0 is a "starts with" test. The same form is used for error texts throughout these
        // tests.
        EXPECT_EQ(result.error.rfind("[WinError ", 0), 0u) << result.error;
        EXPECT_TRUE(quorlin::wintest::is_reparse_point(link));
        EXPECT_TRUE(fs::exists(folder / L"plain.txt"));
        // Named with a trailing separator, it is the same link.
        const auto again = local_file_system().empty_folder(fs::path(link.wstring() + L"\\"));
        EXPECT_STREQ(listing_name(again.listing), "Refused");
        canary.expect_intact();
        // The checks below expect a folder that was emptied, which does not hold for a refused
        // one.
        return;
    }
    ASSERT_STREQ(listing_name(result.listing), "Listed") << result.error;
    // Two plain files, plus f0, f1 and f2 in the deep case. The link adds nothing to the files or
    // to the bytes, even where it was removed.
    EXPECT_EQ(tally.files.load(), c.place == Place::ThreeDown ? 5u : 2u);
    EXPECT_EQ(tally.bytes.load(), tree.bytes);
    EXPECT_GT(pulses, 0);
    // The top-level entry that answers for the link: the link itself, or the folder three levels
    // above it.
    const std::string holder = c.place == Place::TopLevel ? "link" : "deep";
    // A link deep inside that this system cannot remove (Wine) keeps its
    // folder, which then says so instead of passing for removed.
    const bool link_left = c.place != Place::TopLevel && quorlin::wintest::exists_as_entry(link);
    // A link left deep inside means "deep" could not be removed either, whatever the table says. A
    // top-level link needs no such allowance, because link_left is false for it.
    const EntryFate holder_fate = link_left ? EntryFate::Failed : c.fate;
    // One expected order serves both places: "link" and "deep" each sort before "plain-dir", and
    // "plain-dir" before "plain.txt" because '-' (0x2D) is less than '.' (0x2E).
    EXPECT_EQ(fates(result), (std::vector<std::string>{holder + " " + fate_name(holder_fate), "plain-dir Removed",
                                                       "plain.txt Removed"}));
    // A link that was kept or skipped carries no error text: those fates are decisions and not
    // failures. The one text allowed is the "not empty" of a folder whose link could not be
    // removed.
    for (const auto& entry : result.entries)
        EXPECT_EQ(entry.error, link_left && entry.name == holder ? "[WinError 145] Directory is not empty" : "")
            << entry.name;
    EXPECT_FALSE(quorlin::wintest::exists_as_entry(folder / L"plain.txt"));
    EXPECT_FALSE(quorlin::wintest::exists_as_entry(folder / L"plain-dir"));
    if (c.place == Place::TopLevel) {
        // Kept and skipped links stay as they were; a removed one is gone as a link.
        EXPECT_EQ(quorlin::wintest::exists_as_entry(link), c.fate != EntryFate::Removed);
        // Still being there is not enough: the entry must still be a link, not a plain folder or
        // file that took its name.
        if (c.fate != EntryFate::Removed) {
            EXPECT_TRUE(quorlin::wintest::is_reparse_point(link));
        }
    } else {
        // Whatever is left of the subtree is the link alone, where this system
        // cannot remove one; no file of the subtree survives.
        EXPECT_EQ(quorlin::wintest::plain_files_under(folder / L"deep"), std::vector<fs::path>{});
    }
}

// The pattern of the fates: at the top level a link that leads to a folder is kept, a link that
// leads to a file is removed as a link, and a link whose target can't be reached is skipped
// whatever its kind. Deeper down a link goes along with the top-level folder that holds it, so
// those rows say Removed even for dangling and looping links.
const LinkCase kLinkCases[] = {
    {"FolderSymlinkAtTopLevel", LinkKind::FolderSymlink, Place::TopLevel, Aim::CanaryFolder, EntryFate::LinkKept},
    {"JunctionAtTopLevel", LinkKind::Junction, Place::TopLevel, Aim::CanaryFolder, EntryFate::LinkKept},
    {"FileSymlinkAtTopLevel", LinkKind::FileSymlink, Place::TopLevel, Aim::CanaryFile, EntryFate::Removed},
    {"DanglingFolderSymlinkAtTopLevel", LinkKind::FolderSymlink, Place::TopLevel, Aim::Nowhere, EntryFate::Skipped},
    {"DanglingFileSymlinkAtTopLevel", LinkKind::FileSymlink, Place::TopLevel, Aim::Nowhere, EntryFate::Skipped},
    {"DanglingJunctionAtTopLevel", LinkKind::Junction, Place::TopLevel, Aim::Nowhere, EntryFate::Skipped},
    {"LoopingFolderSymlinkAtTopLevel", LinkKind::FolderSymlink, Place::TopLevel, Aim::Itself, EntryFate::Skipped},
    {"LoopingJunctionAtTopLevel", LinkKind::Junction, Place::TopLevel, Aim::Itself, EntryFate::Skipped},
    {"FolderSymlinkThreeDown", LinkKind::FolderSymlink, Place::ThreeDown, Aim::CanaryFolder, EntryFate::Removed},
    {"JunctionThreeDown", LinkKind::Junction, Place::ThreeDown, Aim::CanaryFolder, EntryFate::Removed},
    {"FileSymlinkThreeDown", LinkKind::FileSymlink, Place::ThreeDown, Aim::CanaryFile, EntryFate::Removed},
    {"DanglingFolderSymlinkThreeDown", LinkKind::FolderSymlink, Place::ThreeDown, Aim::Nowhere, EntryFate::Removed},
    {"LoopingJunctionThreeDown", LinkKind::Junction, Place::ThreeDown, Aim::Itself, EntryFate::Removed},
    {"FolderIsAFolderSymlink", LinkKind::FolderSymlink, Place::AsTheFolder, Aim::CanaryFolder, EntryFate::Removed},
    {"FolderIsAJunction", LinkKind::Junction, Place::AsTheFolder, Aim::CanaryFolder, EntryFate::Removed},
};

// The titles become part of the test names, so each must be unique and made of letters, digits and
// underscores only.
INSTANTIATE_TEST_SUITE_P(Cases, FolderCleanWithLinks, ::testing::ValuesIn(kLinkCases),
                         [](const ::testing::TestParamInfo<LinkCase>& test) { return std::string(test.param.title); });

// A survey of the same trees walks as the clean would and changes nothing: the
// links are met as links, nothing behind one is counted.
TEST_P(FolderCleanWithLinks, ASurveyMeetsLinksAsLinksAndChangesNothing) {
    // Uses the same tree as the clean, so the bytes that the survey foretells are held against the
    // same total that the clean's tally must reach.
    const LinkCase& c = GetParam();
    Canary canary;
    TempFolder scratch(L"survey");
    const LinkedTree tree(c, canary, scratch.path());
    if (tree.not_made) GTEST_SKIP() << *tree.not_made;
    const fs::path& folder = tree.folder;
    const fs::path& link = tree.link;
    const std::string& link_folder = tree.link_folder;
    const std::uint64_t expected_bytes = tree.bytes;

    // Three things are gathered during the walk: the bytes of plain files, each link with the
    // folder it was met in, and the names of entries met at or below the link's own path. The last
    // list must stay empty.
    std::uint64_t bytes = 0;
    std::vector<std::string> links, behind_link;
    const auto result = local_file_system().survey_folder(
        c.place == Place::AsTheFolder ? link : folder, [&](const SurveyEntry& entry) {
            const std::string where(entry.folder);
            if (entry.kind == SurveyKind::File) bytes += entry.bytes;
            if (entry.kind == SurveyKind::Link) links.push_back(where + "|" + std::string(entry.name));
            // The path that entries behind the link would be reported under: "link" at the top
            // level, "deep/l1/l2/link" in the deep case.
            const std::string inside = link_folder.empty() ? "link" : link_folder + "/link";
            // The slash after the link's path matters: without it a neighbour such as "link2"
            // would pass for something behind the link.
            if (where == inside || where.rfind(inside + "/", 0) == 0) behind_link.push_back(std::string(entry.name));
            return true;
        });

    canary.expect_intact();
    // The link must still be a link after the walk; the plain files are checked further down.
    // Together they show that surveying left the tree alone.
    EXPECT_TRUE(quorlin::wintest::is_reparse_point(link));
    if (c.place == Place::AsTheFolder) {
        EXPECT_STREQ(listing_name(result.listing), "Refused");
        EXPECT_EQ(bytes, 0u);
        return;
    }
    ASSERT_STREQ(listing_name(result.listing), "Listed") << result.error;
    // The list has exactly one item, so the link is told once and with the right folder: "|link"
    // at the top level, "deep/l1/l2|link" in the deep case.
    EXPECT_EQ(links, std::vector<std::string>{link_folder + "|link"});
    EXPECT_EQ(behind_link, std::vector<std::string>{});
    EXPECT_EQ(bytes, expected_bytes);
    EXPECT_TRUE(fs::exists(folder / L"plain.txt"));
    EXPECT_TRUE(fs::exists(folder / L"plain-dir" / L"inner" / L"x.txt"));
}

// ---------------------------------------------------------------------------
// Emptying a folder: names, read-only and held files, failures, depth

TEST(FolderClean, NamesOutsideTheCodePageReadOnlyAndHeldFiles) {
    // Eight files cover three matters at once: how names are reported and ordered, that a
    // read-only file still goes, and that a file held by someone else is reported without stopping
    // the rest.
    TempFolder scratch(L"names");
    const fs::path folder = scratch.path();
    // Upper case before lower and U+FF21 before an emoji: UTF-8 byte order,
    // which is neither the order of NTFS nor that of UTF-16.
    const std::vector<std::wstring> names = {L"\u011f\u00fc\u015f\u0131\u00f6\u00e7.tmp", L"\u65e5\u672c\u8a9e.tmp",
                                             L"\U0001F600.tmp", L"a.tmp", L"B.tmp", L"\uFF21.tmp", L"read-only.tmp",
                                             L"held.tmp"};
    // Length and pattern seed both depend on the index, so no two files hold the same content.
    // "held.tmp" has index 7 and gets 107 bytes with seed 27, which is recomputed when its content
    // is checked at the end.
    for (std::size_t i = 0; i < names.size(); ++i) write_file(folder / names[i], pattern(100 + i, 20 + i));
    // Windows does not delete a file through DeleteFileW while this attribute is set, so the clean
    // has to deal with it before or while removing the file.
    ASSERT_TRUE(SetFileAttributesW((folder / L"read-only.tmp").wstring().c_str(), FILE_ATTRIBUTE_READONLY));
    EmptyFolderResult result;
    std::vector<std::string> heard;  // by the callback, as each entry was handled
    {
        // Sharing mode 0 lets nobody else open the file, which is what makes its removal fail with
        // error 32. The handle lives in an inner block because the content can be read back only
        // after it is closed.
        unique_handle held(CreateFileW((folder / L"held.tmp").wstring().c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                       FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_TRUE(held);
        result = local_file_system().empty_folder(folder, [&](const EntryResult& entry) {
            // Each line is put together in two steps: the name and fate first, then a mark if the
            // emoji file still exists at that moment.
            heard.push_back(entry.name + " " + fate_name(entry.fate));
            // Heard before the next entry is touched: the names after it are still there.
            heard.back() += fs::exists(folder / names[2]) ? " (emoji there)" : "";
        });
    }
    ASSERT_STREQ(listing_name(result.listing), "Listed") << result.error;
    // In UTF-8 byte order, with the names as UTF-8.
    EXPECT_EQ(fates(result), (std::vector<std::string>{
                                 "B.tmp Removed",
                                 "a.tmp Removed",
                                 "held.tmp Denied",
                                 "read-only.tmp Removed",
                                 "\xC4\x9F\xC3\xBC\xC5\x9F\xC4\xB1\xC3\xB6\xC3\xA7.tmp Removed",
                                 "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E.tmp Removed",
                                 "\xEF\xBC\xA1.tmp Removed",
                                 "\xF0\x9F\x98\x80.tmp Removed",
                             }));
    // The emoji file comes last by its bytes: U+FF21 is EF BC A1 and the emoji is F0 9F 98 80. In
    // UTF-16 the emoji would begin with D83D and sort before FF21. Seven entries are thus heard
    // while it still exists. Its own line has no mark, since the callback comes after the removal.
    EXPECT_EQ(heard, (std::vector<std::string>{
                         "B.tmp Removed (emoji there)",
                         "a.tmp Removed (emoji there)",
                         "held.tmp Denied (emoji there)",
                         "read-only.tmp Removed (emoji there)",
                         "\xC4\x9F\xC3\xBC\xC5\x9F\xC4\xB1\xC3\xB6\xC3\xA7.tmp Removed (emoji there)",
                         "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E.tmp Removed (emoji there)",
                         "\xEF\xBC\xA1.tmp Removed (emoji there)",
                         "\xF0\x9F\x98\x80.tmp Removed",
                     }));
    // Only the held file may carry an error text; for the seven others it must be empty.
    for (const auto& entry : result.entries) {
        if (entry.name != "held.tmp") {
            EXPECT_EQ(entry.error, "") << entry.name;
            continue;
        }
        // The reason alone: the caller adds the path in its own form.
        EXPECT_EQ(entry.error.rfind("[WinError 32] ", 0), 0u) << entry.error;
        EXPECT_EQ(entry.error.find("held.tmp"), std::string::npos) << entry.error;
    }
    // The refused file must keep its content as well as its name: nothing was truncated in the
    // attempt.
    EXPECT_EQ(read_file(folder / L"held.tmp"), pattern(100 + names.size() - 1, 20 + names.size() - 1));
    // Stops one short of the end, because the last name is the held file, which is meant to be
    // there.
    for (std::size_t i = 0; i + 1 < names.size(); ++i) EXPECT_FALSE(fs::exists(folder / names[i])) << utf8(names[i]);
}

// A subfolder that keeps a held file is not removed: a failure of its own,
// with the system's reason, never Removed; what else it held is gone.
TEST(FolderClean, ASubfolderKeepingAHeldFileFails) {
    // The held file sits one level down, so the failure has to come up to the top-level entry
    // "sub". The free file beside it shows that the clean goes on past what it cannot remove.
    TempFolder scratch(L"held-inside");
    const fs::path folder = scratch.path();
    fs::create_directories(folder / L"sub");
    write_file(folder / L"sub" / L"held.tmp", "held");
    write_file(folder / L"sub" / L"free.tmp", "free");
    write_file(folder / L"plain.txt", "plain");
    // Opened without sharing and kept open over the whole call, so the file can't be removed at
    // any point of the clean.
    unique_handle held(CreateFileW((folder / L"sub" / L"held.tmp").wstring().c_str(), GENERIC_READ, 0, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(held);
    const auto result = local_file_system().empty_folder(folder);
    held.reset();
    ASSERT_STREQ(listing_name(result.listing), "Listed") << result.error;
    const auto got = fates(result);
    // An ASSERT, because the lines below index the entries by position; "plain.txt" sorts before
    // "sub".
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], "plain.txt Removed");
    // Either fate will do, since the rule under test is only that the folder does not pass for
    // removed and that a reason is given.
    EXPECT_TRUE(got[1] == "sub Failed" || got[1] == "sub Denied") << got[1];
    EXPECT_NE(result.entries[1].error, "");
    EXPECT_TRUE(fs::exists(folder / L"sub" / L"held.tmp"));
    EXPECT_FALSE(fs::exists(folder / L"sub" / L"free.tmp"));
}

// Entries are listed once; one that goes before its turn comes is Vanished.
// The callback hears "a.txt" before the others are touched, and takes them away.
TEST(FolderClean, EntriesGoneBeforeTheirTurnAreVanished) {
    // "a.txt" is first in the order of the clean, so its callback is the moment when the later
    // entries are already listed but not yet touched. "d.txt" comes after the vanished ones and
    // shows that the clean continues past them.
    TempFolder scratch(L"vanish");
    const fs::path folder = scratch.path();
    write_file(folder / L"a.txt", "a");
    write_file(folder / L"b.txt", "b");
    fs::create_directories(folder / L"c-dir" / L"inner");
    write_file(folder / L"c-dir" / L"inner" / L"x.txt", "x");
    write_file(folder / L"d.txt", "d");
    const auto result = local_file_system().empty_folder(folder, [&](const EntryResult& entry) {
        // Acts on the first entry alone; the later calls find nothing to do and return.
        if (entry.name != "a.txt") return;
        fs::remove(folder / L"b.txt");
        fs::remove_all(folder / L"c-dir");
    });
    ASSERT_STREQ(listing_name(result.listing), "Listed") << result.error;
    EXPECT_EQ(fates(result), (std::vector<std::string>{"a.txt Removed", "b.txt Vanished", "c-dir Vanished", "d.txt Removed"}));
    // Vanishing is not an error: the entry is gone, as was wanted, so no text goes with it.
    for (const auto& entry : result.entries) EXPECT_EQ(entry.error, "") << entry.name;
    EXPECT_FALSE(fs::exists(folder / L"d.txt"));
}

TEST(FolderClean, AFolderThatCannotBeListedIsAFailureWithTheSystemsReason) {
    TempFolder scratch(L"unlisted \u00e7");
    write_file(scratch.path() / L"a file", "x");
    // One folder that cannot be listed. An empty code accepts any system error, for a case where
    // the number is not pinned down; otherwise the text must start with exactly that code.
    struct Row {
        const char* title;
        fs::path folder;
        std::string code;
    };
    const std::vector<Row> rows = {
        {"missing", scratch.path() / L"no such folder", ""},
        {"a file", scratch.path() / L"a file", "[WinError 267] "},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.title);
        const auto result = local_file_system().empty_folder(row.folder);
        EXPECT_STREQ(listing_name(result.listing), "Failed");
        EXPECT_TRUE(result.entries.empty());
        // Picks the prefix to look for: "[WinError " alone for the missing folder, "[WinError 267]
        // " for the plain file given as a folder.
        EXPECT_EQ(result.error.rfind(row.code.empty() ? "[WinError " : row.code, 0), 0u) << result.error;
    }
    // The file was named as the folder to empty, and must not have been deleted or changed for it.
    EXPECT_EQ(read_file(scratch.path() / L"a file"), "x");
}

TEST(FolderClean, AnEmptyFolderIsListedWithNoEntries) {
    // Success with nothing to do must look different from a failure: both have no entries, and
    // only the listing and the error text tell them apart. The emptied folder itself stays.
    TempFolder scratch(L"empty");
    const auto result = local_file_system().empty_folder(scratch.path());
    EXPECT_STREQ(listing_name(result.listing), "Listed");
    EXPECT_EQ(result.error, "");
    EXPECT_TRUE(result.entries.empty());
    EXPECT_TRUE(fs::is_directory(scratch.path()));
}

// A folder large enough to be shared by two threads is counted whole, its
// sizes taken from the listing, and paced only from the emptying thread.
TEST(FolderClean, ALargeFolderIsCountedWholeWhoeverRemovesItsFiles) {
    // File i holds i bytes, so the sum is 120 * 121 / 2 = 7260. With a different size for each
    // file, one mistaken for another changes the sum even when the number of files comes out
    // right.
    TempFolder scratch(L"tally");
    const fs::path folder = scratch.path() / L"target";
    fs::create_directories(folder / L"many");
    std::uint64_t bytes = 0;
    for (int i = 1; i <= 120; ++i) {
        write_file(folder / L"many" / (std::to_wstring(i) + L".tmp"), pattern(static_cast<std::size_t>(i), static_cast<std::uint32_t>(i)));
        bytes += static_cast<std::uint64_t>(i);
    }
    RemovalTally tally;
    const auto emptying = std::this_thread::get_id();
    int elsewhere = 0;
    // Counts only the calls that come from a thread other than the one that called empty_folder.
    // The counter needs no lock as long as the expected value, zero, holds.
    tally.pulse = [&] {
        if (std::this_thread::get_id() != emptying) ++elsewhere;
    };
    const auto result = local_file_system().empty_folder(folder, nullptr, &tally);
    ASSERT_STREQ(listing_name(result.listing), "Listed") << result.error;
    // The subfolder "many" must be gone as well as its files, while the target itself remains.
    EXPECT_TRUE(fs::is_empty(folder));
    EXPECT_EQ(tally.files.load(), 120u);
    EXPECT_EQ(tally.bytes.load(), bytes);
    EXPECT_EQ(elsewhere, 0);
}

// The keep rule on Windows' own names and times: an exclusion matched
// without regard to letter case, accented letters included, never as the
// start of a longer name; a file changed lately stays with its folder. The
// survey, the measure and the clean agree.
TEST(FolderClean, TheKeepRuleMatchesAsWindowsComparesNames) {
    // The four files differ in size so that a sum tells which were counted: 100 bytes inside the
    // excluded folder, 200 under a longer name that only starts like it, 300 in an old folder, and
    // 400 in a file changed an hour ago.
    TempFolder scratch(L"keep");
    const fs::path folder = scratch.path() / L"target";
    fs::create_directories(folder / L"\u00C7ekirdek" / L"inner");
    fs::create_directories(folder / L"old");
    write_file(folder / L"\u00C7ekirdek" / L"inner" / L"a.bin", pattern(100, 1));
    write_file(folder / L"\u00C7ekirdekler.bin", pattern(200, 2));
    write_file(folder / L"old" / L"b.bin", pattern(300, 3));
    write_file(folder / L"fresh.tmp", pattern(400, 4));
    // Moves a file's modification time back by a number of hours. It has to be called after the
    // file is written, because writing sets the time anew. An ASSERT in here leaves only the
    // lambda, so a failure is recorded but the test runs on.
    const auto set_age = [](const fs::path& file, std::int64_t hours) {
        unique_handle handle(CreateFileW(file.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(handle);
        FILETIME now_time;
        GetSystemTimeAsFileTime(&now_time);
        // A FILETIME is two 32-bit halves. Joining them in one 64-bit number lets the subtraction
        // borrow from the high half.
        ULARGE_INTEGER when{};
        when.LowPart = now_time.dwLowDateTime;
        when.HighPart = now_time.dwHighDateTime;
        // FILETIME counts steps of 100 nanoseconds, ten million to a second. For 48 hours that is
        // 48 * 3600 * 10000000 = 1728000000000 steps.
        when.QuadPart -= static_cast<ULONGLONG>(hours) * 3600ULL * 10000000ULL;
        FILETIME written{when.LowPart, when.HighPart};
        ASSERT_TRUE(SetFileTime(handle.get(), nullptr, nullptr, &written));
    };
    for (const fs::path& file : {folder / L"\u00C7ekirdek" / L"inner" / L"a.bin", folder / L"\u00C7ekirdekler.bin",
                                 folder / L"old" / L"b.bin"})
        set_age(file, 48);
    set_age(folder / L"fresh.tmp", 1);

    // One rule is handed to the survey, the measure and the clean in turn, so any difference in
    // how they read it shows up below.
    KeepRule keep;
    keep.fold_case = true;
    keep.excluded = {utf8(L"\u00E7EKIRDEK")};  // "çEKIRDEK": another case, by Windows' own table
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch()).count();
    // The line is drawn 24 hours back, in seconds since 1970. It falls between the two ages set
    // above: one hour is young, 48 hours is not. Both are far from the limit, so a slow run
    // changes nothing.
    keep.changed_since = now - 24 * 3600;

    std::uint64_t surveyed = 0, young = 0, excluded = 0;
    local_file_system().survey_folder(folder, [&](const SurveyEntry& entry) {
        // Kept entries are sorted out first, so their bytes stay out of the sum even when they are
        // files.
        if (entry.kept == KeptFor::Young) ++young;
        else if (entry.kept == KeptFor::Excluded) ++excluded;
        else if (entry.kind == SurveyKind::File) surveyed += entry.bytes;
        return true;
    }, &keep);
    // 200 + 300 bytes: the longer name is not excluded and the old file is not young.
    EXPECT_EQ(surveyed, 500u);
    EXPECT_EQ(young, 1u);
    // The excluded folder counts as one kept entry. Its inner folder and file are not told as
    // excluded entries of their own, or this would be higher.
    EXPECT_EQ(excluded, 1u);
    EXPECT_EQ(local_file_system().measure_tree(folder, &keep).bytes, 500u);

    const auto result = local_file_system().empty_folder(folder, nullptr, nullptr, &keep);
    ASSERT_STREQ(listing_name(result.listing), "Listed") << result.error;
    // The excluded name sorts before the longer one because it is its beginning, and both follow
    // the plain letters because their first byte is C3. "old" goes whole, since the file in it is
    // past the limit.
    EXPECT_EQ(fates(result), (std::vector<std::string>{"fresh.tmp Kept", "old Removed", "\u00C7ekirdek Kept",
                                                       "\u00C7ekirdekler.bin Removed"}));
    // The kept folder must still hold what lay two levels down; keeping only the folder's name
    // would not do.
    EXPECT_TRUE(fs::exists(folder / L"\u00C7ekirdek" / L"inner" / L"a.bin"));
    EXPECT_TRUE(fs::exists(folder / L"fresh.tmp"));
    EXPECT_FALSE(fs::exists(folder / L"\u00C7ekirdekler.bin"));
}

// Deeper than MAX_PATH characters and full of read-only files: removed to the
// bottom, and measured there too.
TEST(FolderClean, ATreeDeeperThanMaxPathIsMeasuredAndRemovedToItsBottom) {
    // The target's own path is short and is passed to the calls in its usual form. Only the test's
    // building of the tree uses a special prefix, so reaching the bottom is left to the code under
    // test.
    TempFolder scratch(L"deep");
    const fs::path folder = scratch.path() / L"target";
    fs::create_directories(folder);
    std::wstring level = L"\\\\?\\" + (folder / L"tree").wstring();
    constexpr int kLevels = 40;
    for (int i = 0; i < kLevels; ++i) {
        // Makes one folder per pass, whose parent is the folder of the pass before.
        // CreateDirectoryW makes only the last part of a path, so the order can't be changed.
        ASSERT_TRUE(CreateDirectoryW(level.c_str(), nullptr)) << i;
        const std::wstring file = level + L"\\f.txt";
        // A file created read-only can still be written through the handle that created it, so the
        // attribute does not get in the way of WriteFile below.
        unique_handle out(CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_READONLY, nullptr));
        ASSERT_TRUE(out) << i;
        const std::string bytes = pattern(100, 40 + i);
        DWORD written = 0;
        ASSERT_TRUE(WriteFile(out.get(), bytes.data(), 100, &written, nullptr));
        // Names the folder for the next pass. After the last pass the name is longer than anything
        // on disk, since that folder is not made.
        level += L"\\a-level-with-a-long-name-" + std::to_wstring(i);
    }
    // Each pass adds 26 characters and a number of one or two digits, so 40 passes add 40 * 26 +
    // 70 = 1110 to the starting path. That is well past MAX_PATH, which is 260.
    ASSERT_GT(level.size(), 1000u);

    // Forty files of 100 bytes: 4000 in total. A walk that stopped at the path limit would come
    // back with less.
    const TreeTotals totals = local_file_system().measure_tree(folder);
    EXPECT_EQ(totals.files, static_cast<std::uint64_t>(kLevels));
    EXPECT_EQ(totals.bytes, static_cast<std::uint64_t>(kLevels) * 100);

    const auto result = local_file_system().empty_folder(folder);
    ASSERT_STREQ(listing_name(result.listing), "Listed") << result.error;
    // The whole chain hangs from one top-level entry, so a single failure at any depth would show
    // as "tree" not being removed.
    EXPECT_EQ(fates(result), (std::vector<std::string>{"tree Removed"}));
    EXPECT_FALSE(quorlin::wintest::exists_as_entry(folder / L"tree"));
}

// ---------------------------------------------------------------------------
// Measuring a tree

struct MeasureCase {
    const char* title;
    LinkKind kind;
};

// The rows differ only in the kind of link. A link to a file gets a different aim and leaves out
// the second measurement, because it can't stand as a root folder.
class MeasureTreeWithLink : public ::testing::TestWithParam<MeasureCase> {};

TEST_P(MeasureTreeWithLink, NoLinkCountsBelowTheRootAndTheRootIsMeasuredThrough) {
    const MeasureCase& c = GetParam();
    Canary canary;
    TempFolder scratch(L"measure");
    const fs::path root = scratch.path() / L"root";
    fs::create_directories(root / L"sub" / L"deeper");
    // The plain files add up to 1000 + 2345 + 0 = 3345 bytes. The empty one adds no bytes but
    // still counts as a file, which makes three.
    write_file(root / L"one.bin", pattern(1000, 10));
    write_file(root / L"sub" / L"two.bin", pattern(2345, 11));
    write_file(root / L"sub" / L"deeper" / L"empty.bin", "");
    const fs::path aim = c.kind == LinkKind::FileSymlink ? canary.file() : canary.root();
    // make_link gives a reason when it could not make the link and nothing when it did, so a
    // system without that kind of link skips the row.
    if (const auto why = quorlin::wintest::make_link(c.kind, root / L"sub" / L"to canary", aim)) GTEST_SKIP() << *why;

    // A link is never entered and counts nothing: emptying removes the link,
    // not what it points at. A system that shows a link to a file as the file
    // itself (Wine) has it counted as the file it shows.
    const bool shown_as_file =
        c.kind == LinkKind::FileSymlink && !quorlin::wintest::is_reparse_point(root / L"sub" / L"to canary");
    const TreeTotals below = local_file_system().measure_tree(root);
    // Either 3345 bytes in three files, or 403345 in four where the link passes for the canary's
    // file.
    EXPECT_EQ(below.bytes, 3345u + (shown_as_file ? 400000u : 0u));
    EXPECT_EQ(below.files, shown_as_file ? 4u : 3u);
    // A link that is passed over is not an obstacle, so it must not be reported as something that
    // could not be read.
    EXPECT_EQ(below.unreadable, 0u);

    if (c.kind != LinkKind::FileSymlink) {
        // The place a scan names may itself be a link: it is measured through.
        const TreeTotals through = local_file_system().measure_tree(root / L"sub" / L"to canary");
        // The same link that counted for nothing one step earlier now yields the canary's full
        // totals, because it is the root and not an entry met on the way.
        EXPECT_EQ(through.bytes, Canary::kBytes);
        EXPECT_EQ(through.files, Canary::kFiles);
    }
    canary.expect_intact();
}

const MeasureCase kMeasureCases[] = {
    {"Junction", LinkKind::Junction},
    {"FolderSymlink", LinkKind::FolderSymlink},
    {"FileSymlink", LinkKind::FileSymlink},
};

INSTANTIATE_TEST_SUITE_P(Cases, MeasureTreeWithLink, ::testing::ValuesIn(kMeasureCases),
                         [](const ::testing::TestParamInfo<MeasureCase>& test) { return std::string(test.param.title); });

// As on POSIX: a place that is missing or no folder holds nothing to count.
TEST(MeasureTree, ARootThatCannotBeListedCountsNothing) {
    // Neither call may throw. The plain file holds one byte, so a measure that took a file for its
    // own root would give one file and one byte here.
    TempFolder scratch(L"measure \u011f");
    write_file(scratch.path() / L"a file", "x");
    for (const fs::path& root : {scratch.path() / L"missing \u65e5", scratch.path() / L"a file"}) {
        const auto totals = local_file_system().measure_tree(root);
        EXPECT_EQ(totals.files, 0u) << utf8(root.wstring());
        EXPECT_EQ(totals.bytes, 0u) << utf8(root.wstring());
    }
}

// ---------------------------------------------------------------------------
// Holding a file for this process alone (the instance lock's guard)

TEST(HoldExclusively, OneHolderAtATimeWhateverTheFileHolds) {
    // Goes through the life of a guard: taken, refused to a second holder, given back, taken
    // again, and lastly asked for in a folder that does not exist.
    TempFolder scratch(L"hold \u011f");
    const fs::path guard = scratch.path() / L"app.lock.guard";
    // Leftover content must not matter: being held depends on the open handle, not on what is
    // written in the file.
    write_file(guard, "garbage a crash left \x01\xff");
    std::string error;
    auto first = hold_exclusively(guard, std::chrono::milliseconds(0), error);
    ASSERT_TRUE(first) << error;
    // A string of its own, so that the refusal's text can be checked without mixing it with the
    // error of the successful calls.
    std::string refused;
    // Refused after a short wait although the first holder is this same process. The guard
    // therefore also keeps out another thread of the program, even if the text speaks of another
    // process.
    EXPECT_FALSE(hold_exclusively(guard, std::chrono::milliseconds(60), refused));
    EXPECT_EQ(refused.rfind("held by another process", 0), 0u) << refused;
    // Letting go of the handle is enough: the next call gets the guard with no time to wait.
    first.reset();
    auto second = hold_exclusively(guard, std::chrono::milliseconds(0), error);
    EXPECT_TRUE(second) << error;
    second.reset();
    // A missing folder is not the same as being held: the system's own error comes back, with code
    // 3 for a path that was not found.
    EXPECT_FALSE(hold_exclusively(scratch.path() / L"missing" / L"guard", std::chrono::milliseconds(0), error));
    EXPECT_EQ(error.rfind("[WinError 3]", 0), 0u) << error;
}

// ---------------------------------------------------------------------------
// Copying and replacing

FILETIME file_time(WORD year, WORD month, WORD day) {
    // The time of day is fixed at 04:05:06 and the milliseconds are zero. SystemTimeToFileTime
    // reads it as UTC, so the result does not depend on the machine's time zone.
    SYSTEMTIME system{};
    system.wYear = year;
    system.wMonth = month;
    system.wDay = day;
    system.wHour = 4;
    system.wMinute = 5;
    system.wSecond = 6;
    FILETIME time{};
    SystemTimeToFileTime(&system, &time);
    return time;
}

// Gives the time as one 64-bit number so that it can be compared directly. When the attributes
// can't be read it gives 0, which does not match the 2001 date used below, so a missing file fails
// the comparison.
std::uint64_t modification_time(const fs::path& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(path.wstring().c_str(), GetFileExInfoStandard, &data)) return 0;
    return (static_cast<std::uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime;
}

// An ASSERT here leaves this function and not the test that called it; the failure is still
// recorded against that test.
void set_modification_time(const fs::path& path, const FILETIME& time) {
    unique_handle file(CreateFileW(path.wstring().c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(file);
    ASSERT_TRUE(SetFileTime(file.get(), nullptr, nullptr, &time));
}

TEST(FileCopy, KeepsContentAttributesAndTheModificationTime) {
    TempFolder scratch(L"copy");
    const fs::path source = scratch.path() / L"source \u00e7.dat";
    const fs::path target = scratch.path() / L"target \u65e5.dat";
    write_file(source, pattern(5000, 30));
    // A date long past, so a copy that took the time of copying would stand out.
    const FILETIME then = file_time(2001, 2, 3);
    set_modification_time(source, then);
    constexpr DWORD kKept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_READONLY;
    ASSERT_TRUE(SetFileAttributesW(source.wstring().c_str(), kKept));

    local_file_system().copy_file(source, target);

    EXPECT_EQ(read_file(target), pattern(5000, 30));
    // Only the three bits set on the source are compared. Others, such as the archive bit, may
    // differ between source and target.
    EXPECT_EQ(GetFileAttributesW(target.wstring().c_str()) & kKept, kKept);
    EXPECT_EQ(modification_time(target), (static_cast<std::uint64_t>(then.dwHighDateTime) << 32) | then.dwLowDateTime);
}

TEST(FileCopy, ReplacesATargetThatIsReadOnlyHiddenOrSystem) {
    TempFolder scratch(L"copy-over");
    const fs::path source = scratch.path() / L"source.dat";
    write_file(source, pattern(300, 31));
    // The values are written as DWORD{...} so that the list has one element type for the loop to
    // deduce.
    for (const DWORD attributes : {DWORD{FILE_ATTRIBUTE_READONLY}, DWORD{FILE_ATTRIBUTE_HIDDEN},
                                   DWORD{FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_READONLY}}) {
        SCOPED_TRACE(attributes);
        // Each pass gets a new target named after the number of its attributes: 1, 2 and 7. A
        // target changed by one pass cannot affect the next.
        const fs::path target = scratch.path() / (L"target-" + std::to_wstring(attributes) + L".dat");
        write_file(target, "old content");
        ASSERT_TRUE(SetFileAttributesW(target.wstring().c_str(), attributes));
        local_file_system().copy_file(source, target);
        EXPECT_EQ(read_file(target), pattern(300, 31));
    }
}

TEST(FileCopy, AFailureNamesThePathAtFault) {
    TempFolder scratch(L"copy-fail");
    const fs::path source = scratch.path() / L"present.dat";
    write_file(source, "x");
    // named is the path that the message must contain: the source when that is what is missing,
    // the target when its folder is.
    struct Row {
        const char* title;
        fs::path from, to, named;
    };
    const std::vector<Row> rows = {
        {"missing source", scratch.path() / L"missing \u011f.dat", scratch.path() / L"t1.dat", scratch.path() / L"missing \u011f.dat"},
        {"target in a missing folder", source, scratch.path() / L"no folder" / L"t2.dat", scratch.path() / L"no folder" / L"t2.dat"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.title);
        try {
            local_file_system().copy_file(row.from, row.to);
            // Reached only if the copy did not throw. ADD_FAILURE records that and lets the next
            // row run.
            ADD_FAILURE() << "copied";
        } catch (const std::runtime_error& e) {
            const std::string text = e.what();
            EXPECT_EQ(text.rfind("[WinError ", 0), 0u) << text;
            // The path is looked for in quotes and as UTF-8, so one that was cut short or changed
            // by the code page would not be found.
            EXPECT_NE(text.find("'" + utf8(row.named.wstring()) + "'"), std::string::npos) << text;
        }
    }
}

// Opens an existing file for reading. share says what others may do meanwhile: 0 shuts them out,
// and all three share flags leave them free to read, write, delete or rename. The result is empty
// when the open fails, so callers must check it.
unique_handle hold(const fs::path& path, DWORD share) {
    return unique_handle(CreateFileW(path.wstring().c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                     nullptr));
}

TEST(FileReplace, TakesThePlaceOfATargetOthersHoldWithFullSharing) {
    if (quorlin::wintest::running_on_wine())
        GTEST_SKIP() << "Wine refuses to rename over a file any handle holds open, whatever that handle shares";
    TempFolder scratch(L"replace");
    const fs::path target = scratch.path() / L"settings \u00fc.json";
    const fs::path replacement = scratch.path() / L"settings \u00fc.json.tmp";
    write_file(target, "old");
    write_file(replacement, "new");
    {
        // Stays open across the replacement, as a reader in another program would.
        // FILE_SHARE_DELETE is the flag that makes it possible to put another file in this one's
        // place.
        const unique_handle reader = hold(target, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
        ASSERT_TRUE(reader);
        local_file_system().replace_file(replacement, target);
    }
    EXPECT_EQ(read_file(target), "new");
    // The replacement was moved into place and not copied, so its old name is gone.
    EXPECT_FALSE(fs::exists(replacement));
}

TEST(FileReplace, GivesUpNamingTheTargetWhileItIsHeldWithoutSharing) {
    TempFolder scratch(L"replace-held");
    const fs::path target = scratch.path() / L"statistics \u011f.json";
    const fs::path replacement = scratch.path() / L"statistics \u011f.json.tmp";
    write_file(target, "old");
    write_file(replacement, "new");
    {
        // Held until the call has given up, so replace_file goes through its whole waiting time
        // here.
        const unique_handle holder = hold(target, 0);
        ASSERT_TRUE(holder);
        try {
            local_file_system().replace_file(replacement, target);
            ADD_FAILURE() << "replaced a file held without sharing";
        } catch (const std::runtime_error& e) {
            // The message must name the target and not the replacement, because the target is the
            // file that is in the way.
            EXPECT_NE(std::string(e.what()).find("'" + utf8(target.wstring()) + "'"), std::string::npos) << e.what();
        }
    }
    // Read after the holder is gone, since it shared nothing. Both files must be as before: a
    // replacement that fails leaves neither half done.
    EXPECT_EQ(read_file(target), "old");
    EXPECT_EQ(read_file(replacement), "new");
}

// A scanner that opens the file for a moment: the replacement waits for it.
// The holder lets go after a small fraction of the time replace_file waits.
TEST(FileReplace, WaitsForAHolderThatLetsGoSoon) {
    TempFolder scratch(L"replace-wait");
    const fs::path target = scratch.path() / L"lock";
    const fs::path replacement = scratch.path() / L"lock.tmp";
    write_file(target, "old");
    write_file(replacement, "new");
    unique_handle holder = hold(target, 0);
    ASSERT_TRUE(holder);
    // The thread closes the handle while the main thread is inside replace_file. The main thread
    // does not touch holder again before the join, so the two do not meet on it.
    std::thread release([&holder] {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        holder.reset();
    });
    // Must not let an exception out: leaving the test with the thread still joinable would end the
    // whole program. The macro turns a throw into a recorded failure, and the join is reached
    // either way.
    EXPECT_NO_THROW(local_file_system().replace_file(replacement, target));
    release.join();
    EXPECT_EQ(read_file(target), "new");
}

TEST(FileReplace, AMissingReplacementFailsNamingTheTarget) {
    TempFolder scratch(L"replace-missing");
    const fs::path target = scratch.path() / L"kept.json";
    write_file(target, "old");
    try {
        local_file_system().replace_file(scratch.path() / L"absent.tmp", target);
        ADD_FAILURE() << "replaced from nothing";
    } catch (const std::runtime_error& e) {
        // Code 2, file not found, is about the replacement, while the path in the message is the
        // target: the file the caller wanted to change.
        EXPECT_EQ(std::string(e.what()).rfind("[WinError 2] ", 0), 0u) << e.what();
        EXPECT_NE(std::string(e.what()).find("'" + utf8(target.wstring()) + "'"), std::string::npos) << e.what();
    }
    // A failed replacement must not cost the target its content.
    EXPECT_EQ(read_file(target), "old");
}

// ---------------------------------------------------------------------------
// Appending to a log

using OpenFile = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

TEST(OpenForAppend, AppendsInTextModeWithAHandleNoStartedProgramInherits) {
    TempFolder scratch(L"append");
    const fs::path log = scratch.path() / L"quorlin \u011f\u65e5.log";
    write_file(log, "first\r\n");
    // Opens, appends and closes twice, so the second pass shows that a new open goes on after what
    // the first wrote instead of starting over.
    for (const char* line : {"second\n", "third\n"}) {
        std::string error;
        // Closed at the end of each pass, which also writes out the buffer before the file is read
        // back. The deleter is not called for a null pointer, so a failed open needs no special
        // care.
        OpenFile file(local_file_system().open_for_append(log, error), &std::fclose);
        ASSERT_NE(file, nullptr) << error;
        DWORD flags = 0;
        // Goes from the C stream down to its Windows handle, because inheritance by a started
        // program is a property of the handle.
        ASSERT_TRUE(GetHandleInformation(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file.get()))), &flags));
        EXPECT_EQ(flags & HANDLE_FLAG_INHERIT, 0u);
        EXPECT_GE(std::fputs(line, file.get()), 0);
    }
    // Each "\n" that was put in arrives as "\r\n", and the line that was already there is kept as
    // it was.
    EXPECT_EQ(read_file(log), "first\r\nsecond\r\nthird\r\n");
}

TEST(OpenForAppend, AFileThatCannotBeOpenedGivesNothingAndSaysWhy) {
    TempFolder scratch(L"append-fail");
    std::string error;
    // The folder is missing, not just the file: a missing file alone would be created.
    OpenFile file(local_file_system().open_for_append(scratch.path() / L"no folder" / L"x.log", error), &std::fclose);
    EXPECT_EQ(file, nullptr);
    EXPECT_EQ(error.rfind("[WinError 3] ", 0), 0u) << error;
}

// A name planted in a shared TEMP must not send our appends into another file.
TEST(OpenForAppend, APlantedNameIsRefusedAndWhatItLeadsToIsUntouched) {
    // One way of planting the log's name. plant gives a reason when it could not do so. why is the
    // exact text expected, or empty where the reason is left to the system.
    struct Case {
        const char* title;
        std::function<std::optional<std::string>(const fs::path& log, const fs::path& victim)> plant;
        std::string_view why;
    };
    const Case cases[] = {
        {"hard link",
         [](const fs::path& log, const fs::path& victim) -> std::optional<std::string> {
             // A hard link is a second name of the same file and not a reparse point, so looking
             // for links would not find it. It needs a check and a text of its own.
             if (CreateHardLinkW(log.c_str(), victim.c_str(), nullptr)) return std::nullopt;
             return "CreateHardLinkW failed with error " + std::to_string(GetLastError());
         },
         quorlin::platform::kAppendSecondName},
        {"link to a file",
         [](const fs::path& log, const fs::path& victim) {
             return quorlin::wintest::make_link(quorlin::wintest::LinkKind::FileSymlink, log, victim);
         },
         quorlin::platform::kAppendLink},
        {"link to a folder",
         [](const fs::path& log, const fs::path& victim) {
             // Aims at the folder that holds the victim, so the log's name leads to a folder and
             // not to a file.
             return quorlin::wintest::make_link(quorlin::wintest::LinkKind::FolderSymlink, log, victim.parent_path());
         },
         {}},
        {"folder", [](const fs::path& log, const fs::path&) -> std::optional<std::string> {
             if (CreateDirectoryW(log.c_str(), nullptr)) return std::nullopt;
             return "CreateDirectoryW failed with error " + std::to_string(GetLastError());
         },
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        // A new scratch folder for each case, so the log's name is free again and the victim
        // starts out whole.
        TempFolder scratch(L"append-planted");
        const fs::path victim = scratch.path() / L"victim" / L"precious.txt";
        fs::create_directories(victim.parent_path());
        write_file(victim, "precious\r\n");
        const fs::path log = scratch.path() / L"Quorlin_Error.log";
        // Prints the reason and goes on. GTEST_SKIP would leave the test at once and drop the
        // cases that follow.
        if (const auto not_made = c.plant(log, victim)) {
            std::printf("  (%s not checked: %s)\n", c.title, not_made->c_str());
            continue;
        }
        std::string error;
        OpenFile file(local_file_system().open_for_append(log, error), &std::fclose);
        EXPECT_EQ(file, nullptr);
        // A folder, or a link to one, cannot be opened as a file at all; the
        // reason then is the system's own.
        if (!c.why.empty()) {
            EXPECT_EQ(error, c.why);
        } else {
            EXPECT_FALSE(error.empty());
        }
        // The history's appends are refused the same way.
        std::string whole_error;
        // The second way of appending must refuse the same name and give the same text, so the two
        // can't drift apart unnoticed.
        EXPECT_FALSE(local_file_system().append_whole(log, "{}\n", whole_error));
        EXPECT_EQ(whole_error, error);
        EXPECT_EQ(read_file(victim), "precious\r\n");
        // Takes the planted name away before the scratch folder goes, so that no link is left in
        // it by then.
        quorlin::wintest::remove_tree_unfollowed(scratch.path() / L"Quorlin_Error.log");
    }
}

// Each append lands whole at the end, as given (no line ends turned into CR
// LF), however many threads append at once and however long each piece is,
// when each holds the guard the history holds around it: Wine's appends from
// separate handles can mix without it.
TEST(AppendWhole, PiecesFromWritersHoldingTheGuardLandWholeAndAsGiven) {
    TempFolder scratch(L"append-whole");
    const fs::path file = scratch.path() / L"history \u011f.jsonl";
    constexpr int kWriters = 4;
    constexpr int kPieces = 50;
    std::vector<std::thread> writers;
    // Counted in an atomic and checked after the threads are joined, because all the writers may
    // add to it.
    std::atomic<int> failed{0};
    for (int w = 0; w < kWriters; ++w)
        writers.emplace_back([&, w] {
            // Each writer has its own letter and its own length: 5000 for 'a', then 5900, 6800 and
            // 7700 for 'd'. A piece that is cut, or mixed with another, can't match the length its
            // first letter calls for.
            const std::string piece = std::string(5000 + 900 * w, char('a' + w)) + "\n";
            for (int i = 0; i < kPieces; ++i) {
                std::string error;
                // Taken anew for each piece and released at the end of the pass, so the writers
                // take turns. The wait is long because three others may be ahead.
                const auto guard = quorlin::platform::hold_exclusively(scratch.path() / L"history.lock",
                                                                       std::chrono::seconds(20), error);
                // Without the guard the append is not tried at all; either failure counts once.
                if (!guard || !local_file_system().append_whole(file, piece, error)) ++failed;
            }
        });
    // Waits for the writers before anything is read, and before the variables they use by
    // reference go away.
    for (auto& writer : writers) writer.join();
    EXPECT_EQ(failed.load(), 0);
    std::istringstream lines(read_file(file));
    std::string line;
    int count = 0;
    // getline splits at "\n" alone, so a carriage return slipped in by a text-mode write would
    // stay on the line and fail the comparison below.
    while (std::getline(lines, line)) {
        ++count;
        // Guards the line[0] that follows, and would catch a line end that came loose from its
        // piece.
        ASSERT_FALSE(line.empty());
        const int w = line[0] - 'a';
        ASSERT_TRUE(w >= 0 && w < kWriters) << line.substr(0, 20);
        EXPECT_EQ(line, std::string(5000 + 900 * w, char('a' + w)));
    }
    // 4 * 50 = 200 lines. The loop checks only what is there, so this is what notices a piece that
    // was lost.
    EXPECT_EQ(count, kWriters * kPieces);

    std::string error;
    EXPECT_FALSE(local_file_system().append_whole(scratch.path() / L"no folder" / L"x.jsonl", "x", error));
    EXPECT_EQ(error.rfind("[WinError 3] ", 0), 0u) << error;
}

// ---------------------------------------------------------------------------
// The program's own path

const quorlin::wintest::ScenarioRegistration own_path("executable-path", [](const std::vector<std::string>&) {
    // Run in a child process by the last test, which reads this one line of UTF-8 as the child's
    // answer.
    std::fputs((path_utf8(local_file_system().executable_path()) + "\n").c_str(), stdout);
    return 0;
});

TEST(ExecutablePath, IsThisTestProgram) {
    const fs::path self = local_file_system().executable_path();
    EXPECT_TRUE(self.is_absolute()) << utf8(self.wstring());
    EXPECT_TRUE(fs::is_regular_file(self)) << utf8(self.wstring());
    // Lowered before the comparison, because Windows does not tell file names apart by case. The
    // name is fixed, so renaming the test program means changing it here too.
    std::wstring name = self.filename().wstring();
    for (auto& c : name) c = static_cast<wchar_t>(towlower(c));
    EXPECT_EQ(name, L"quorlin_windows_tests.exe");
}

// Renamed, in a folder whose name is outside the code page: the copy knows
// where it is and by which name. (Neither Windows without long-path support
// nor Wine starts a program from a path longer than MAX_PATH.)
TEST(ExecutablePath, ACopyElsewhereUnderAnotherNameReportsItsOwnPath) {
    TempFolder scratch(L"program");
    const fs::path folder = scratch.path() / L"pr\u00f4gram \u65e5\u672c";
    ASSERT_TRUE(fs::create_directories(folder));
    // The emoji takes two UTF-16 units, so the name also tests that a pair survives the way to
    // UTF-8.
    const fs::path copy = folder / L"renamed \U0001F600.exe";
    // FALSE allows overwriting; the folder is new, so nothing is there to overwrite.
    ASSERT_TRUE(CopyFileW(quorlin::wintest::self_path().wstring().c_str(), copy.wstring().c_str(), FALSE));
    const auto child = quorlin::wintest::run_child_from(copy, "executable-path");
    ASSERT_EQ(child.exit_code, 0u) << child.output;
    // One line holding exactly the copy's path: an answer with the original program's path or with
    // a damaged name would differ.
    EXPECT_EQ(child.lines(), std::vector<std::string>{utf8(copy.wstring())});
}

}  // namespace
