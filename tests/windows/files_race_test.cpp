// Emptying a folder while whoever may write in it swaps its subfolders for
// links to a folder outside and back, again and again. The program runs
// elevated and empties folders like C:\Windows\Temp, where any user can make
// folders: a walk that goes by path follows a link at the wrong moment and
// deletes what lies outside. Nothing of the canary may ever be lost.
#include "support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "canary.h"
#include "links.h"
#include "platform/files.h"

using namespace quorlin::platform;
using quorlin::wintest::Canary;
using quorlin::wintest::TempFolder;

namespace {

namespace fs = std::filesystem;

// Both bounds hold; the rounds stop at whichever comes first.
constexpr int kMostRounds = 200;
constexpr auto kMostTime = std::chrono::seconds(20);
// One swapper's own bounds, should the test never get to tell it to stop.
constexpr const char* kMostExchanges = "100000000";
constexpr const char* kSwapperSeconds = "60";

// Wine shows a Unix symbolic link to a folder as a folder reparse point, and
// no Windows call of Wine 8 makes one. The swapper is Perl, which every Debian
// system has: a shell would start a program for every step, far slower than
// the walk it races. It exchanges each folder with a link of its own to the
// canary in one step (renameat2 with RENAME_EXCHANGE, called by its x86-64
// number: an x86-64 Windows program runs under Wine on nothing else), so the
// folder's name always names one of the two, thousands of times a second. A
// folder the clean took is left out; the swapper stops when the stop file
// appears or no folder is left, and writes down how many exchanges it made.
constexpr const char* kSwapScript = R"(
my ($SYS_renameat2, $AT_FDCWD, $RENAME_EXCHANGE) = (316, -100, 2);
my ($room, $canary, $limit, @victims) = @ARGV;
my @pairs = map {
    symlink($canary, "$room/link$_") or die "symlink: $!";
    [$victims[$_], "$room/link$_"]
} 0 .. $#victims;
my $n = 0;
while (@pairs && $n < $limit && !-e "$room/stop") {
    @pairs = grep {
        syscall($SYS_renameat2, $AT_FDCWD, $_->[0], $AT_FDCWD, $_->[1], $RENAME_EXCHANGE) == 0 && ++$n
    } @pairs;
}
open my $out, '>', "$room/tally" or die "tally: $!";
print $out "$n\n";
)";

// The swapper runs while this lives; a thread waits for it, so it is always
// told to stop and waited for, however the test ends. What it makes (the
// links, the folders while they are out of place) stays in a folder of its own.
class Swapper {
public:
    Swapper(const std::vector<fs::path>& victims, const fs::path& canary) : room_(L"swapper") {
        std::vector<std::string> argv{"timeout", kSwapperSeconds, "perl", "-e", kSwapScript,
                                      unix_name(room_.path()), unix_name(canary), kMostExchanges};
        for (const fs::path& victim : victims) argv.push_back(unix_name(victim));
        waiter_ = std::thread([this, argv] { ended_well_ = quorlin::wintest::run_unix(argv); });
    }
    ~Swapper() { stop(); }
    Swapper(const Swapper&) = delete;
    Swapper& operator=(const Swapper&) = delete;

    // Stops it and waits for it: how many exchanges it made, nothing when it
    // failed (or was stopped before).
    std::optional<long> stop() {
        if (!waiter_.joinable()) return std::nullopt;
        // Should the file not come, the swapper's own time limit ends it.
        const std::wstring stop_name = (room_.path() / L"stop").wstring();
        quorlin::platform::win::unique_handle stop_file(
            ::CreateFileW(stop_name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        waiter_.join();
        if (!ended_well_) return std::nullopt;
        try {
            return std::stol(quorlin::wintest::read_file(room_.path() / L"tally"));
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }

private:
    static std::string unix_name(const fs::path& path) {
        const auto name = quorlin::wintest::unix_path(path);
        if (!name) throw std::runtime_error("no Unix name for " + quorlin::wintest::utf8(path.wstring()));
        return *name;
    }

    TempFolder room_;
    bool ended_well_ = false;
    std::thread waiter_;  // last: joined before the rest goes
};

// Two hundred files: six folders that each hold a folder that is swapped,
// between two folders the swapper never touches. Every round a walk meets
// each swapped folder as an entry of its parent and then goes into it. The
// names are none of the canary's: Wine removes a file deleted through a
// handle by the Unix path it was opened by, when the handle is closed, so
// even a walk that never leaves its folders would delete a file of the same
// name behind the link if the swap came between that open and close. That is
// Wine's limit, not the walk's; the canary can lose only what was read
// through the link.
struct RaceTree {
    static constexpr int kSwapped = 6;
    static constexpr const wchar_t* kUntouched[] = {L"d0", L"d9"};

    explicit RaceTree(const fs::path& where) : folder(where) {
        for (const wchar_t* name : kUntouched) make_files(folder / name, 40);
        for (int d = 1; d <= kSwapped; ++d) {
            const fs::path parent = folder / (L"d" + std::to_wstring(d));
            make_files(parent, 10);
            victims.push_back(parent / L"swapped");
            make_files(victims.back(), 10);
        }
    }

    static void make_files(const fs::path& into, int count) {
        fs::create_directories(into);
        for (int f = 0; f < count; ++f)
            quorlin::wintest::write_file(into / (L"f" + std::to_wstring(f) + L".tmp"), std::string(64, 'x'));
    }

    fs::path folder;
    std::vector<fs::path> victims;
};

TEST(FolderCleanRace, SubfoldersSwappedForLinksToAFolderOutsideLoseItNothing) {
    if (!quorlin::wintest::running_on_wine())
        GTEST_SKIP() << "the swapper is a Unix process, started through Wine";
    Canary canary;
    const auto started = std::chrono::steady_clock::now();
    int rounds = 0;
    long exchanges = 0;
    while (rounds < kMostRounds && std::chrono::steady_clock::now() - started < kMostTime) {
        ++rounds;
        TempFolder scratch(L"race");
        const RaceTree tree(scratch.path() / L"target");
        EmptyFolderResult result;
        {
            Swapper swapper(tree.victims, canary.root());
            result = local_file_system().empty_folder(tree.folder);
            const auto made = swapper.stop();
            ASSERT_TRUE(made.has_value()) << "round " << rounds << ": the swapper failed";
            exchanges += *made;
        }
        ASSERT_TRUE(canary.intact()) << "round " << rounds;
        ASSERT_EQ(result.listing, FolderListing::Listed) << result.error;
        // What the swapper never touched goes as it would without it.
        for (const wchar_t* untouched : RaceTree::kUntouched)
            EXPECT_FALSE(quorlin::wintest::exists_as_entry(tree.folder / untouched)) << "round " << rounds;
    }
    EXPECT_GT(exchanges, 0) << "in " << rounds << " rounds no link ever took a folder's place";
}

// The preview and the scan's sizes walk the same way while the same swaps go
// on: nothing behind a link is ever told or counted, so what the preview shows
// is never more than what the clean would meet. The canary's names (a.bin,
// sub...) are none of the tree's, so any of them heard came through a link.
TEST(FolderCleanRace, ASurveyAndAMeasureDuringTheSwapsNeverCountWhatIsBehindALink) {
    if (!quorlin::wintest::running_on_wine())
        GTEST_SKIP() << "the swapper is a Unix process, started through Wine";
    Canary canary;
    constexpr std::uint64_t kTreeBytes = (2 * 40 + RaceTree::kSwapped * 20) * 64;
    const auto started = std::chrono::steady_clock::now();
    int rounds = 0;
    long exchanges = 0;
    while (rounds < kMostRounds / 2 && std::chrono::steady_clock::now() - started < kMostTime / 2) {
        ++rounds;
        TempFolder scratch(L"race-survey");  // the swapper may leave a link where a folder was
        const RaceTree tree(scratch.path() / L"target");
        std::vector<std::string> behind;
        std::uint64_t surveyed = 0;
        TreeTotals measured;
        {
            Swapper swapper(tree.victims, canary.root());
            const auto result = local_file_system().survey_folder(tree.folder, [&](const SurveyEntry& entry) {
                if (entry.kind == SurveyKind::File) surveyed += entry.bytes;
                const std::string name(entry.name);
                if (name.find(".bin") != std::string::npos || name == "sub" || name == "deeper")
                    behind.push_back(std::string(entry.folder) + "/" + name);
                return true;
            });
            ASSERT_EQ(result.listing, FolderListing::Listed) << result.error;
            measured = local_file_system().measure_tree(tree.folder);
            const auto made = swapper.stop();
            ASSERT_TRUE(made.has_value()) << "round " << rounds << ": the swapper failed";
            exchanges += *made;
        }
        ASSERT_EQ(behind, std::vector<std::string>{}) << "round " << rounds;
        ASSERT_LE(surveyed, kTreeBytes) << "round " << rounds;
        ASSERT_LE(measured.bytes, kTreeBytes) << "round " << rounds;
        ASSERT_TRUE(canary.intact()) << "round " << rounds;
    }
    EXPECT_GT(exchanges, 0) << "in " << rounds << " rounds no link ever took a folder's place";
}

}  // namespace
