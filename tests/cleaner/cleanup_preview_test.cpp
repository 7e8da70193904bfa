/*
 * Holds the preview of a cleanup to what the cleanup then does. Each test builds a tree in a
 * sandboxed Temp folder, asks preview_cleanup for its figures, and compares them with known
 * numbers or with a count taken before and after SystemCleaner empties the same folder. Later
 * tests hand one set of CleanupRules to scanner, preview and cleaner, and expect the three to
 * agree on what stays. The order matters: the preview and the first count must come before the
 * clean, since the clean changes the tree.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <optional>
#include <thread>

#include "support/machine_fixture.h"
#include "core/cleaner.h"
#include "core/cleanup_preview.h"
#include "core/cleanup_rules.h"
#include "core/scanner.h"
#include "platform/sandbox/state_util.h"

using namespace quorlin;
using namespace quorlin::test;
using quorlin::platform::SandboxMachine;
namespace sandbox = quorlin::platform::sandbox;

namespace {

// What lies below a folder, counted on our own, links never followed.
struct Tally {
    // The root itself is not counted, and links fall into none of the three figures.
    std::uint64_t files = 0;
    std::uint64_t bytes = 0;
    std::uint64_t folders = 0;
};

// The recursive iterator does not enter linked folders unless asked to, so nothing outside root is
// reached.
Tally tally(const fs::path& root) {
    Tally out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        // Asks about the entry itself; plain status would follow a link to a file and count its
        // target's bytes.
        const auto status = it->symlink_status();
        if (fs::is_directory(status)) {
            ++out.folders;
        } else if (fs::is_regular_file(status)) {
            ++out.files;
            out.bytes += fs::file_size(it->path());
        }
    }
    return out;
}

// Fills the file with exactly this many bytes; 0 makes an empty file.
void sized_file(const fs::path& path, std::size_t bytes) { write_file(path, std::string(bytes, 'x')); }

// Sets access and modification time alike, and on a link changes the link rather than its target.
// A failed assertion here returns from this helper only; the calling test goes on, marked as
// failed.
void set_mtime(const fs::path& path, std::int64_t seconds) {
    const struct timespec times[2] = {{static_cast<time_t>(seconds), 0}, {static_cast<time_t>(seconds), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// Offers one Temp folder as a cleanup item, plus a place outside it for links to point at. The
// item is built from temp, which is built from machine, so the members must keep this order.
class Preview : public ::testing::Test {
protected:
    // Shares its name with the namespace alias above. A name before :: is looked up among
    // namespaces and types alone, so sandbox::add_recycle_bin_item still finds the alias inside a
    // test.
    SandboxHome sandbox;
    SandboxMachine& machine = *sandbox.machine;
    fs::path temp = machine.home() / "AppData/Local/Temp";
    // Not created by SetUp; a test that needs it makes it by writing files there.
    fs::path outside = sandbox.home.path() / "outside";
    CleanupItem item{"Temp", "", machine.native_path(temp), "folder", 0.0, 0};
    LogCapture log;

    void SetUp() override { fs::create_directories(temp); }
};

// A named way to fill the cleaned folder; the second path is for what links should point at.
struct TreeCase {
    const char* label;
    std::function<void(const fs::path& temp, const fs::path& outside)> make;
};

// Lets the test framework show the label when a row fails, instead of the raw bytes of the struct.
void PrintTo(const TreeCase& c, std::ostream* os) { *os << c.label; }

class PreviewMatchesClean : public Preview, public ::testing::WithParamInterface<TreeCase> {};

// The figures are what the clean then removes from the same tree.
TEST_P(PreviewMatchesClean, CountsAndBytesEqualWhatTheCleanRemoves) {
    GetParam().make(temp, outside);
    const CleanupPreview preview = preview_cleanup(machine, item);
    ASSERT_EQ(preview.outcome, CleanupPreview::Outcome::Done) << preview.error;

    // Taken after the preview, right before the clean, so the differences below are the clean's
    // own work. For the nested folders row they are 5 files, 7352 bytes and 5 folders.
    const Tally before = tally(temp);
    SystemCleaner(machine).clean_item(item);
    const Tally after = tally(temp);
    EXPECT_EQ(preview.files, before.files - after.files);
    EXPECT_EQ(preview.bytes, before.bytes - after.bytes);
    EXPECT_EQ(preview.folders, before.folders - after.folders);
    EXPECT_EQ(preview.unreadable, 0u);
}

// What emptying counts as it goes is what the preview said would go, also
// where a second thread shares a large folder's files; the pulse that paces
// the reports is only ever heard on the thread that empties.
TEST_P(PreviewMatchesClean, TheRemovalTallyCountsWhatThePreviewCounted) {
    GetParam().make(temp, outside);
    const CleanupPreview preview = preview_cleanup(machine, item);
    ASSERT_EQ(preview.outcome, CleanupPreview::Outcome::Done) << preview.error;

    // Filled by the emptying itself, unlike the local count in the test above, which compares the
    // tree before and after.
    platform::RemovalTally tally;
    const auto emptying = std::this_thread::get_id();
    // Plain integers are enough as long as the pulse stays on one thread, which is the very thing
    // that elsewhere checks.
    std::uint64_t pulses = 0, elsewhere = 0;
    tally.pulse = [&] {
        ++pulses;
        if (std::this_thread::get_id() != emptying) ++elsewhere;
    };
    machine.files().empty_folder(temp, nullptr, &tally);
    EXPECT_EQ(tally.files.load(), preview.files);
    EXPECT_EQ(tally.bytes.load(), preview.bytes);
    EXPECT_EQ(elsewhere, 0u);
    // A tree without files need not report anything, so a pulse is demanded only where files were
    // removed.
    if (preview.files > 0) {
        EXPECT_GT(pulses, 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Trees, PreviewMatchesClean,
    ::testing::Values(
        TreeCase{"empty folder", [](const fs::path&, const fs::path&) {}},
        TreeCase{"empty subfolders",
                 [](const fs::path& root, const fs::path&) {
                     // Four folders and no files: a, a/b, a/b/c and d.
                     fs::create_directories(root / "a/b/c");
                     fs::create_directories(root / "d");
                 }},
        TreeCase{"nested folders",
                 [](const fs::path& root, const fs::path&) {
                     sized_file(root / "top.tmp", 10);
                     sized_file(root / "setup/x/y/z.bin", 300);
                     sized_file(root / "setup/x/w.bin", 7000);
                     // An empty file adds to the file count but not to the bytes.
                     sized_file(root / "setup/empty.log", 0);
                     sized_file(root / "cache/ünïcode name.dat", 42);
                     fs::create_directories(root / "setup/x/nothing");
                 }},
        TreeCase{"links at the top and below",
                 [](const fs::path& root, const fs::path& away) {
                     // The targets hold 5900 bytes while the tree's own files hold 33, so
                     // following any of the links would put the byte count far off.
                     sized_file(away / "big/one.bin", 5000);
                     sized_file(away / "lone.bin", 900);
                     sized_file(root / "kept.tmp", 3);
                     sized_file(root / "deep/file.tmp", 30);
                     fs::create_directory_symlink(away / "big", root / "to-folder");
                     fs::create_symlink(away / "lone.bin", root / "to-file");
                     fs::create_directory_symlink(away / "big", root / "deep/to-folder");
                     fs::create_symlink(away / "lone.bin", root / "deep/to-file");
                     // The target of this link does not exist, so code that asks for its size or
                     // type through the link would get an error.
                     fs::create_symlink(away / "nowhere", root / "dangling");
                 }},
        TreeCase{"a folder of many files",
                 [](const fs::path& root, const fs::path&) {
                     // Sizes 1 to 200 add up to 20100 bytes, and the file beside them makes it
                     // 20105 in 201 files. A file dropped or counted twice while threads share the
                     // work would change the sum.
                     for (std::size_t i = 1; i <= 200; ++i) sized_file(root / "many" / (std::to_string(i) + ".tmp"), i);
                     sized_file(root / "beside.tmp", 5);
                 }}),
    [](const ::testing::TestParamInfo<TreeCase>& row) {
        // Test names may hold only letters, digits and underscores, so the spaces of the label are
        // replaced.
        std::string name = row.param.label;
        std::replace(name.begin(), name.end(), ' ', '_');
        return name;
    });

TEST_F(Preview, LinksAreListedNeverFollowedAndNothingChanges) {
    // The linked files are thousands of times larger than the tree's own 46 bytes, so a followed
    // link could not go unnoticed.
    sized_file(outside / "precious/a.bin", 100000);
    sized_file(outside / "precious/inner/b.bin", 200000);
    sized_file(temp / "own.tmp", 12);
    sized_file(temp / "sub/own.tmp", 34);
    fs::create_directory_symlink(outside / "precious", temp / "sub/escape");
    fs::create_directory_symlink(outside / "precious", temp / "escape");
    // Both trees are recorded before the preview and compared after it, to show that previewing
    // leaves them as they were.
    const auto inside_before = snapshot(temp);
    const auto outside_before = snapshot(outside);

    const CleanupPreview preview = preview_cleanup(machine, item);
    ASSERT_EQ(preview.outcome, CleanupPreview::Outcome::Done) << preview.error;
    EXPECT_EQ(preview.files, 2u);
    EXPECT_EQ(preview.bytes, 46u);
    EXPECT_EQ(preview.links, 2u);
    // Sorted first because a directory walk has no fixed order.
    std::vector<std::string> links = preview.link_paths;
    std::sort(links.begin(), links.end());
    EXPECT_EQ(links, (std::vector<std::string>{machine.native_path(temp / "escape"),
                                               machine.native_path(temp / "sub/escape")}));
    for (const auto& file : preview.largest) EXPECT_EQ(file.path.find("precious"), std::string::npos) << file.path;
    EXPECT_EQ(snapshot(temp), inside_before);
    EXPECT_EQ(snapshot(outside), outside_before);
}

TEST_F(Preview, LargestAreTheTwentyLargestInSizeOrder) {
    // 30 files of distinct sizes spread over folders in no particular order.
    std::vector<std::size_t> sizes;
    // 7919 leaves 29 when divided by 30, and 29 shares no factor with 30, so the products run
    // through all of 0 to 29 once and no two sizes agree. The first sizes are 1, 2901 and 2801.
    for (std::size_t i = 0; i < 30; ++i) sizes.push_back((i * 7919) % 30 * 100 + 1);
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        const fs::path file = temp / ("d" + std::to_string(i % 4)) / ("f" + std::to_string(i));
        sized_file(file, sizes[i]);
        // The modification time is derived from the size, so a listed file whose time and size
        // come from different files is caught.
        set_mtime(file, 1000000 + static_cast<std::int64_t>(sizes[i]));
    }
    const CleanupPreview preview = preview_cleanup(machine, item);
    ASSERT_EQ(preview.outcome, CleanupPreview::Outcome::Done) << preview.error;
    std::vector<std::size_t> expected = sizes;
    // Sorting through reverse iterators puts the largest first, the order the preview must use.
    std::sort(expected.rbegin(), expected.rend());
    expected.resize(kPreviewLargestFiles);

    ASSERT_EQ(preview.largest.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const PreviewFile& file = preview.largest[i];
        EXPECT_EQ(file.bytes, expected[i]) << i;
        EXPECT_EQ(file.modified, 1000000 + static_cast<std::int64_t>(expected[i])) << i;
        // The listed path must lead back to a real file of that size, so a right size under a
        // wrong name fails too.
        const fs::path host = machine.host_path(file.path);
        EXPECT_EQ(fs::file_size(host), expected[i]) << file.path;
    }
}

TEST_F(Preview, FolderOutcomes) {
    // Gone: Missing. A link in place of the folder: Refused, as the clean refuses it.
    EXPECT_EQ(preview_cleanup(machine, CleanupItem{"x", "", item.path + "\\nowhere", "folder", 0.0, 0}).outcome,
              CleanupPreview::Outcome::Missing);
    // A link that is itself the item to clean is refused, unlike a link found below the folder,
    // which is merely listed.
    sized_file(outside / "kept.bin", 5);
    fs::create_directory_symlink(outside, temp / "linked");
    EXPECT_EQ(preview_cleanup(machine, CleanupItem{"x", "", item.path + "\\linked", "folder", 0.0, 0}).outcome,
              CleanupPreview::Outcome::Refused);
    // The folder exists, but "drive" is no kind of item the preview can handle, so it fails
    // instead of showing zero files.
    EXPECT_EQ(preview_cleanup(machine, CleanupItem{"x", "", item.path, "drive", 0.0, 0}).outcome,
              CleanupPreview::Outcome::Failed);
}

TEST_F(Preview, AStopRequestEndsTheWalk) {
    for (int i = 0; i < 50; ++i) sized_file(temp / ("d" + std::to_string(i % 5)) / std::to_string(i), 1);
    // Set before the call, so the result does not depend on timing: the walk has to stop before it
    // counts its first file.
    std::atomic<bool> cancel{true};
    const CleanupPreview preview = preview_cleanup(machine, item, &cancel);
    EXPECT_EQ(preview.outcome, CleanupPreview::Outcome::Cancelled);
    EXPECT_EQ(preview.files, 0u);
}

TEST_F(Preview, RecycleBinShowsItsItemsAndBytesAndStaysFull) {
    sandbox::add_recycle_bin_item(machine, "report.docx", 1263616);
    sandbox::add_recycle_bin_item(machine, "photo.jpg", 2048);
    // The bin is chosen by its kind, and its path is a fixed word rather than a folder.
    const CleanupItem bin{"Recycle Bin", "", "RecycleBin", "recyclebin", 0.0, 0};
    const CleanupPreview preview = preview_cleanup(machine, bin);
    ASSERT_EQ(preview.outcome, CleanupPreview::Outcome::Done) << preview.error;
    EXPECT_TRUE(preview.recycle_bin);
    EXPECT_EQ(preview.files, 2u);
    EXPECT_EQ(preview.bytes, 1263616u + 2048u);
    // Both items are still in the sandbox's state, so the preview did not empty the bin.
    EXPECT_EQ(machine.load_state("recycle_bin.json")["items"].size(), 2u);

    // The same bin on a machine that says it is not Windows must give a failure, not an empty
    // result.
    DelegatingMachine linux_machine(machine);
    linux_machine.windows = false;
    EXPECT_EQ(preview_cleanup(linux_machine, bin).outcome, CleanupPreview::Outcome::Failed);
}

}  // namespace

// ---------------------------------------------------------------------------
// What the user keeps: exclusions and an age, through scan, preview and clean

namespace {

// Every regular file below `root` with its size, relative with '/'.
std::map<std::string, std::uint64_t> files_below(const fs::path& root) {
    // A map keeps its keys sorted, so two trees can be compared without regard to the order of the
    // walk. Empty folders leave no trace in it.
    std::map<std::string, std::uint64_t> out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it)
        if (fs::is_regular_file(it->symlink_status())) out[it->path().lexically_relative(root).generic_string()] = fs::file_size(it->path());
    return out;
}

struct ExclusionCase {
    const char* label;
    std::vector<std::string> excluded;       // below the cleaned folder, as the user named them
    // Must be written in sorted order with forward slashes, because it is compared directly with
    // the keys of a sorted map.
    std::vector<std::string> expected_kept;  // the files still there after the clean
};

void PrintTo(const ExclusionCase& c, std::ostream* os) { *os << c.label; }

class Exclusions : public Preview, public ::testing::WithParamInterface<ExclusionCase> {};

// The preview's figures are what the clean then removes, and what stays is
// exactly what was excluded, matched name by name.
TEST_P(Exclusions, KeepExactlyWhatIsExcludedThroughPreviewScanAndClean) {
    // Pages of sizes no two sums of which agree, and enough for the scan to offer the folder.
    const auto pages = [&](const char* relative, std::size_t n) { sized_file(temp / relative, n * 4096); };
    // The names are traps for matching by prefix: "keep.log" begins "keep.log.old", "a" begins
    // "ab.tmp", and "dir/sub" begins "dir/subway". Excluding the shorter name must not keep the
    // longer one.
    pages("keep.log", 11);
    pages("keep.log.old", 13);
    pages("a", 17);
    pages("ab.tmp", 19);
    pages("dir/sub/inner.bin", 23);
    pages("dir/sub/deeper/x.bin", 29);
    pages("dir/subway/y.bin", 31);
    pages("dir/loose.tmp", 37);
    CleanupRules rules;
    // Built as native paths with backslashes, the form in which the item's own path is given.
    for (const std::string& relative : GetParam().excluded) rules.exclusions.push_back(item.path + "\\" + relative);

    const auto before = files_below(temp);
    const CleanupPreview preview = preview_cleanup(machine, item, nullptr, rules);
    ASSERT_EQ(preview.outcome, CleanupPreview::Outcome::Done) << preview.error;
    SystemScanner scanner(machine);
    scanner.set_cleanup_rules(rules);
    // Stays 0 when the scan does not offer the folder, which then fails against the preview's
    // count, as each row leaves files to remove.
    std::uint64_t scanned_files = 0;
    for (const CleanupItem& found : scanner.get_cleanup_items())
        if (found.path == item.path) scanned_files = static_cast<std::uint64_t>(found.file_count);

    SystemCleaner cleaner(machine);
    // Scanner and cleaner hold their rules as state, so these must be set before the call; the
    // preview takes them as an argument.
    cleaner.set_cleanup_rules(rules);
    EXPECT_TRUE(cleaner.clean_item(item));
    const auto after = files_below(temp);

    std::vector<std::string> kept;
    std::uint64_t kept_bytes = 0, removed_bytes = 0;
    for (const auto& [path, bytes] : after) {
        kept.push_back(path);
        kept_bytes += bytes;
    }
    for (const auto& [path, bytes] : before) removed_bytes += bytes;
    // What was there less what stayed. With just "keep.log" excluded, 11 of the 180 pages stay, so
    // 169 pages or 692224 bytes must have gone.
    removed_bytes -= kept_bytes;
    EXPECT_EQ(kept, GetParam().expected_kept);
    EXPECT_EQ(preview.files, before.size() - after.size());
    EXPECT_EQ(preview.bytes, removed_bytes);
    EXPECT_EQ(scanned_files, preview.files);
    EXPECT_FALSE(log.contains(LogLevel::Debug, "Error deleting"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Exclusions,
    ::testing::Values(
        ExclusionCase{"a file", {"keep.log"}, {"keep.log"}},
        ExclusionCase{"a folder keeps all it holds", {"dir\\sub"}, {"dir/sub/deeper/x.bin", "dir/sub/inner.bin"}},
        ExclusionCase{"another letter case", {"KEEP.LOG", "Dir\\SUB\\Inner.BIN"}, {"dir/sub/inner.bin", "keep.log"}},
        ExclusionCase{"a name that begins another", {"a", "dir\\sub"},
                      {"a", "dir/sub/deeper/x.bin", "dir/sub/inner.bin"}},
        ExclusionCase{"one that no longer exists", {"gone.tmp", "dir\\gone"}, {}},
        ExclusionCase{"a file deep inside", {"dir\\sub\\deeper\\x.bin"}, {"dir/sub/deeper/x.bin"}}),
    [](const ::testing::TestParamInfo<ExclusionCase>& row) {
        std::string name = row.param.label;
        std::replace(name.begin(), name.end(), ' ', '_');
        return name;
    });

TEST_F(Preview, TheCleanedFolderItselfExcludedKeepsEverything) {
    sized_file(temp / "a.tmp", 5);
    CleanupRules rules;
    rules.exclusions = {item.path};
    const CleanupPreview preview = preview_cleanup(machine, item, nullptr, rules);
    // Tells a folder that is excluded as a whole apart from one that merely has nothing to remove;
    // both show zero files.
    EXPECT_TRUE(preview.all_excluded);
    EXPECT_EQ(preview.files, 0u);
    SystemCleaner cleaner(machine);
    cleaner.set_cleanup_rules(rules);
    // Keeping everything on request counts as success, not as a failed clean.
    EXPECT_TRUE(cleaner.clean_item(item));
    EXPECT_TRUE(fs::exists(temp / "a.tmp"));
}

// Files on both sides of the age limit, by their modification time: the
// young stay with the folders holding them, the preview says how much.
TEST_F(Preview, YoungFilesStayWithTheirFolders) {
    // Read once, so all the ages below are measured from the same moment.
    const std::int64_t now = seconds_now();
    const auto aged = [&](const fs::path& file, std::size_t bytes, std::int64_t hours_ago) {
        sized_file(file, bytes);
        set_mtime(file, now - hours_ago * 3600);
    };
    // The files at 25 and 23 hours lie an hour to each side of the 24-hour limit, far enough that
    // a slow run cannot push one across. The old ones add up to 100 + 200 + 300 = 600 bytes and
    // the young ones to 7 + 9 + 11 = 27.
    aged(temp / "old.tmp", 100, 30);
    aged(temp / "new.tmp", 7, 1);
    aged(temp / "mixed/old.bin", 200, 25);
    aged(temp / "mixed/new.bin", 9, 23);
    aged(temp / "young/only.bin", 11, 2);
    aged(temp / "aged/a.bin", 300, 48);
    CleanupRules rules;
    rules.keep_hours = 24;

    const CleanupPreview preview = preview_cleanup(machine, item, nullptr, rules);
    ASSERT_EQ(preview.outcome, CleanupPreview::Outcome::Done) << preview.error;
    EXPECT_EQ(preview.files, 3u);
    EXPECT_EQ(preview.bytes, 600u);
    EXPECT_EQ(preview.young_files, 3u);
    EXPECT_EQ(preview.young_bytes, 27u);
    EXPECT_EQ(preview.folders, 1u);  // "aged" goes; "mixed" and "young" stay

    SystemCleaner cleaner(machine);
    cleaner.set_cleanup_rules(rules);
    EXPECT_TRUE(cleaner.clean_item(item));
    EXPECT_EQ(files_below(temp), (std::map<std::string, std::uint64_t>{
                                     {"mixed/new.bin", 9}, {"new.tmp", 7}, {"young/only.bin", 11}}));
    EXPECT_FALSE(fs::exists(temp / "aged"));
    EXPECT_FALSE(log.contains(LogLevel::Debug, "Error deleting"));

    SystemScanner scanner(machine);
    scanner.set_cleanup_rules(rules);
    // Added after the clean, beside the three young files that stayed, so the scan must count 1
    // file and not 4.
    aged(temp / "old again.tmp", 200000, 100);
    for (const CleanupItem& found : scanner.get_cleanup_items())
        if (found.path == item.path) {
            EXPECT_EQ(found.file_count, 1);
        }
}

// A hand-edited settings file: what is not a usable path or a whole number
// of hours is left out.
TEST(CleanupRulesFrom, TakesOnlyUsableValues) {
    using json = nlohmann::ordered_json;
    // The empty text, the number and the null are dropped one by one, while the usable paths
    // around them are kept in their order.
    const CleanupRules rules = cleanup_rules_from(json::parse(R"(["C:\\a", "", 5, null, "C:\\b"])"), json(72));
    EXPECT_EQ(rules.exclusions, (std::vector<std::string>{"C:\\a", "C:\\b"}));
    EXPECT_EQ(rules.keep_hours, 72);
    // A negative number, a number written as text, a fraction, a null and an overly large number
    // all fall back to 0 hours, which means no age limit.
    for (const json& hours : {json(-1), json("24"), json(2.5), json(nullptr), json(100000000)})
        EXPECT_EQ(cleanup_rules_from(json::array(), hours).keep_hours, 0) << hours.dump();
    // A single path in place of a list is not accepted as one exclusion; together with 0 hours it
    // leaves the rules empty.
    EXPECT_TRUE(cleanup_rules_from(json("C:\\a"), json(0)).empty());
}

}  // namespace

namespace {

// A browser's cache is that of every profile: "Default", "Profile N" and any
// folder with a profile's Preferences file, one card saying how many; the
// preview's figures are what the clean removes, and nothing but the caches goes.
TEST_F(Preview, EveryBrowserProfilesCacheIsOneCard) {
    const fs::path user_data = machine.home() / "AppData/Local/Google/Chrome/User Data";
    // The four files in the three profiles' caches add up to 180000 bytes, which is 0.17 MB when
    // divided by 1048576, the figure the card must show.
    sized_file(user_data / "Default/Cache/a", 60000);
    sized_file(user_data / "Profile 1/Cache/b", 50000);
    sized_file(user_data / "Profile 1/Cache/sub/c", 40000);
    // This folder's name follows no profile pattern; the Preferences file is what makes it count
    // as one.
    sized_file(user_data / "Work/Preferences", 10);
    sized_file(user_data / "Work/Cache/d", 30000);
    sized_file(user_data / "Crashpad/Cache/e", 20000);  // no profile: left alone
    sized_file(user_data / "Default/History", 5);
    fs::create_directories(outside / "elsewhere/Cache");
    // Reached through the "Profile 9" link below. Its 70000 bytes would show in the totals if a
    // linked folder were taken for a profile.
    sized_file(outside / "elsewhere/Cache/f", 70000);
    fs::create_directory_symlink(outside / "elsewhere", user_data / "Profile 9");  // a link is no profile

    SystemScanner scanner(machine);
    std::optional<CleanupItem> chrome;
    for (const CleanupItem& found : scanner.get_cleanup_items())
        if (found.name.find("Chrome Cache") != std::string::npos) chrome = found;
    ASSERT_TRUE(chrome);
    const auto native = [&](const fs::path& p) { return machine.native_path(p); };
    EXPECT_EQ(chrome->paths, (std::vector<std::string>{native(user_data / "Default/Cache"),
                                                       native(user_data / "Profile 1/Cache"),
                                                       native(user_data / "Work/Cache")}));
    // The single path remains filled with the first cache, for code that does not look at the
    // list.
    EXPECT_EQ(chrome->path, chrome->paths.front());
    EXPECT_EQ(chrome->file_count, 4);
    EXPECT_EQ(chrome->description, "4 files | 0.17 MB | 3 profiles");

    const CleanupPreview preview = preview_cleanup(machine, *chrome);
    ASSERT_EQ(preview.outcome, CleanupPreview::Outcome::Done) << preview.error;
    EXPECT_EQ(preview.files, 4u);
    EXPECT_EQ(preview.bytes, 180000u);
    ASSERT_EQ(preview.largest.size(), 4u);
    EXPECT_EQ(preview.largest.front().path, native(user_data / "Default/Cache/a"));

    // Collects each progress report of the clean so the counts can be checked afterwards.
    std::vector<CleanProgress> told;
    EXPECT_TRUE(SystemCleaner(machine).clean_item(*chrome, [&](const CleanProgress& done) { told.push_back(done); }));
    // The caches are emptied, but their folders must stay in place.
    for (const char* cache : {"Default/Cache", "Profile 1/Cache", "Work/Cache"}) {
        EXPECT_TRUE(is_empty_folder(user_data / cache)) << cache;
    }
    EXPECT_TRUE(fs::exists(user_data / "Crashpad/Cache/e"));
    EXPECT_TRUE(fs::exists(user_data / "Default/History"));
    EXPECT_TRUE(fs::exists(user_data / "Work/Preferences"));
    EXPECT_TRUE(fs::exists(outside / "elsewhere/Cache/f"));
    // Progress runs over all the caches together and may not exceed the 4 files the card promised.
    for (const CleanProgress& done : told) EXPECT_LE(done.files, 4u);

    // One profile: the card is as it always was.
    fs::remove_all(user_data / "Profile 1");
    fs::remove_all(user_data / "Work");
    // With a single profile left, 160000 bytes give 0.15 MB. The file is written again because the
    // clean above removed it.
    sized_file(user_data / "Default/Cache/a", 160000);
    for (const CleanupItem& found : scanner.get_cleanup_items())
        if (found.name.find("Chrome Cache") != std::string::npos) {
            // The list of paths is used for several profiles; with one, path alone names the cache
            // and the description drops its profile count.
            EXPECT_TRUE(found.paths.empty());
            EXPECT_EQ(found.description, "1 files | 0.15 MB");
        }
}

}  // namespace
