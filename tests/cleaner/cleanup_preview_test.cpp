#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>

#include "support/machine_fixture.h"
#include "core/cleaner.h"
#include "core/cleanup_preview.h"
#include "platform/sandbox/state_util.h"

using namespace quorlin;
using namespace quorlin::test;
using quorlin::platform::SandboxMachine;
namespace sandbox = quorlin::platform::sandbox;

namespace {

// What lies below a folder, counted on our own, links never followed.
struct Tally {
    std::uint64_t files = 0;
    std::uint64_t bytes = 0;
    std::uint64_t folders = 0;
};

Tally tally(const fs::path& root) {
    Tally out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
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

void sized_file(const fs::path& path, std::size_t bytes) { write_file(path, std::string(bytes, 'x')); }

void set_mtime(const fs::path& path, std::int64_t seconds) {
    const struct timespec times[2] = {{static_cast<time_t>(seconds), 0}, {static_cast<time_t>(seconds), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

class Preview : public ::testing::Test {
protected:
    SandboxHome sandbox;
    SandboxMachine& machine = *sandbox.machine;
    fs::path temp = machine.home() / "AppData/Local/Temp";
    fs::path outside = sandbox.home.path() / "outside";
    CleanupItem item{"Temp", "", machine.native_path(temp), "folder", 0.0, 0};
    LogCapture log;

    void SetUp() override { fs::create_directories(temp); }
};

struct TreeCase {
    const char* label;
    std::function<void(const fs::path& temp, const fs::path& outside)> make;
};

void PrintTo(const TreeCase& c, std::ostream* os) { *os << c.label; }

class PreviewMatchesClean : public Preview, public ::testing::WithParamInterface<TreeCase> {};

// The figures are what the clean then removes from the same tree.
TEST_P(PreviewMatchesClean, CountsAndBytesEqualWhatTheCleanRemoves) {
    GetParam().make(temp, outside);
    const CleanupPreview preview = preview_cleanup(machine, item);
    ASSERT_EQ(preview.outcome, CleanupPreview::Outcome::Done) << preview.error;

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

    platform::RemovalTally tally;
    const auto emptying = std::this_thread::get_id();
    std::uint64_t pulses = 0, elsewhere = 0;
    tally.pulse = [&] {
        ++pulses;
        if (std::this_thread::get_id() != emptying) ++elsewhere;
    };
    machine.files().empty_folder(temp, nullptr, &tally);
    EXPECT_EQ(tally.files.load(), preview.files);
    EXPECT_EQ(tally.bytes.load(), preview.bytes);
    EXPECT_EQ(elsewhere, 0u);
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
                     fs::create_directories(root / "a/b/c");
                     fs::create_directories(root / "d");
                 }},
        TreeCase{"nested folders",
                 [](const fs::path& root, const fs::path&) {
                     sized_file(root / "top.tmp", 10);
                     sized_file(root / "setup/x/y/z.bin", 300);
                     sized_file(root / "setup/x/w.bin", 7000);
                     sized_file(root / "setup/empty.log", 0);
                     sized_file(root / "cache/ünïcode name.dat", 42);
                     fs::create_directories(root / "setup/x/nothing");
                 }},
        TreeCase{"links at the top and below",
                 [](const fs::path& root, const fs::path& away) {
                     sized_file(away / "big/one.bin", 5000);
                     sized_file(away / "lone.bin", 900);
                     sized_file(root / "kept.tmp", 3);
                     sized_file(root / "deep/file.tmp", 30);
                     fs::create_directory_symlink(away / "big", root / "to-folder");
                     fs::create_symlink(away / "lone.bin", root / "to-file");
                     fs::create_directory_symlink(away / "big", root / "deep/to-folder");
                     fs::create_symlink(away / "lone.bin", root / "deep/to-file");
                     fs::create_symlink(away / "nowhere", root / "dangling");
                 }},
        TreeCase{"a folder of many files",
                 [](const fs::path& root, const fs::path&) {
                     for (std::size_t i = 1; i <= 200; ++i) sized_file(root / "many" / (std::to_string(i) + ".tmp"), i);
                     sized_file(root / "beside.tmp", 5);
                 }}),
    [](const ::testing::TestParamInfo<TreeCase>& row) {
        std::string name = row.param.label;
        std::replace(name.begin(), name.end(), ' ', '_');
        return name;
    });

TEST_F(Preview, LinksAreListedNeverFollowedAndNothingChanges) {
    sized_file(outside / "precious/a.bin", 100000);
    sized_file(outside / "precious/inner/b.bin", 200000);
    sized_file(temp / "own.tmp", 12);
    sized_file(temp / "sub/own.tmp", 34);
    fs::create_directory_symlink(outside / "precious", temp / "sub/escape");
    fs::create_directory_symlink(outside / "precious", temp / "escape");
    const auto inside_before = snapshot(temp);
    const auto outside_before = snapshot(outside);

    const CleanupPreview preview = preview_cleanup(machine, item);
    ASSERT_EQ(preview.outcome, CleanupPreview::Outcome::Done) << preview.error;
    EXPECT_EQ(preview.files, 2u);
    EXPECT_EQ(preview.bytes, 46u);
    EXPECT_EQ(preview.links, 2u);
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
    for (std::size_t i = 0; i < 30; ++i) sizes.push_back((i * 7919) % 30 * 100 + 1);
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        const fs::path file = temp / ("d" + std::to_string(i % 4)) / ("f" + std::to_string(i));
        sized_file(file, sizes[i]);
        set_mtime(file, 1000000 + static_cast<std::int64_t>(sizes[i]));
    }
    const CleanupPreview preview = preview_cleanup(machine, item);
    ASSERT_EQ(preview.outcome, CleanupPreview::Outcome::Done) << preview.error;
    std::vector<std::size_t> expected = sizes;
    std::sort(expected.rbegin(), expected.rend());
    expected.resize(kPreviewLargestFiles);

    ASSERT_EQ(preview.largest.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const PreviewFile& file = preview.largest[i];
        EXPECT_EQ(file.bytes, expected[i]) << i;
        EXPECT_EQ(file.modified, 1000000 + static_cast<std::int64_t>(expected[i])) << i;
        const fs::path host = machine.host_path(file.path);
        EXPECT_EQ(fs::file_size(host), expected[i]) << file.path;
    }
}

TEST_F(Preview, FolderOutcomes) {
    // Gone: Missing. A link in place of the folder: Refused, as the clean refuses it.
    EXPECT_EQ(preview_cleanup(machine, CleanupItem{"x", "", item.path + "\\nowhere", "folder", 0.0, 0}).outcome,
              CleanupPreview::Outcome::Missing);
    sized_file(outside / "kept.bin", 5);
    fs::create_directory_symlink(outside, temp / "linked");
    EXPECT_EQ(preview_cleanup(machine, CleanupItem{"x", "", item.path + "\\linked", "folder", 0.0, 0}).outcome,
              CleanupPreview::Outcome::Refused);
    EXPECT_EQ(preview_cleanup(machine, CleanupItem{"x", "", item.path, "drive", 0.0, 0}).outcome,
              CleanupPreview::Outcome::Failed);
}

TEST_F(Preview, AStopRequestEndsTheWalk) {
    for (int i = 0; i < 50; ++i) sized_file(temp / ("d" + std::to_string(i % 5)) / std::to_string(i), 1);
    std::atomic<bool> cancel{true};
    const CleanupPreview preview = preview_cleanup(machine, item, &cancel);
    EXPECT_EQ(preview.outcome, CleanupPreview::Outcome::Cancelled);
    EXPECT_EQ(preview.files, 0u);
}

TEST_F(Preview, RecycleBinShowsItsItemsAndBytesAndStaysFull) {
    sandbox::add_recycle_bin_item(machine, "report.docx", 1263616);
    sandbox::add_recycle_bin_item(machine, "photo.jpg", 2048);
    const CleanupItem bin{"Recycle Bin", "", "RecycleBin", "recyclebin", 0.0, 0};
    const CleanupPreview preview = preview_cleanup(machine, bin);
    ASSERT_EQ(preview.outcome, CleanupPreview::Outcome::Done) << preview.error;
    EXPECT_TRUE(preview.recycle_bin);
    EXPECT_EQ(preview.files, 2u);
    EXPECT_EQ(preview.bytes, 1263616u + 2048u);
    EXPECT_EQ(machine.load_state("recycle_bin.json")["items"].size(), 2u);

    DelegatingMachine linux_machine(machine);
    linux_machine.windows = false;
    EXPECT_EQ(preview_cleanup(linux_machine, bin).outcome, CleanupPreview::Outcome::Failed);
}

}  // namespace
