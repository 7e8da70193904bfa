// Cleaning a folder while whoever may write in it swaps its subfolders for
// links to a folder outside and back, again and again. The program runs
// elevated on folders any user can make folders in: a walk that goes by path
// follows a link at the wrong moment and deletes what lies outside.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/cleaner.h"
#include "support/machine_fixture.h"

using namespace quorlin;
using namespace quorlin::test;

namespace {

// Both bounds hold; the rounds stop at whichever comes first.
constexpr int kMostRounds = 500;
constexpr auto kMostTime = std::chrono::seconds(10);
// One swapper's own bound, however long the clean takes.
constexpr long kMostExchanges = 10000000;

constexpr int kSwapped = 6;
constexpr int kFilesEach = 10;

std::string file_name(int f) { return "f" + std::to_string(f) + ".tmp"; }

// Two hundred files: six folders that each hold a folder that is swapped,
// between two folders the swapper never touches. Every round a walk meets
// each swapped folder as an entry of its parent and then goes into it.
struct RaceTree {
    static constexpr const char* kUntouched[] = {"d0", "d9"};

    explicit RaceTree(const fs::path& folder) {
        for (const char* name : kUntouched) make_files(folder / name, 4 * kFilesEach);
        for (int d = 1; d <= kSwapped; ++d) {
            const fs::path parent = folder / ("d" + std::to_string(d));
            make_files(parent, kFilesEach);
            victims.push_back(parent / "swapped");
            make_files(victims.back(), kFilesEach);
        }
    }

    static void make_files(const fs::path& into, int count) {
        for (int f = 0; f < count; ++f) write_file(into / file_name(f), std::string(64, 'x'));
    }

    std::vector<fs::path> victims;
};

// What of `before` is gone or changed in `now`, with the bytes it held; empty
// when nothing is.
std::string damage(const std::map<std::string, std::string>& before, const std::map<std::string, std::string>& now) {
    std::string names;
    std::size_t bytes = 0;
    for (const auto& [name, content] : before) {
        const auto found = now.find(name);
        if (found != now.end() && found->second == content) continue;
        names += " " + name;
        if (content != "<dir>") bytes += content.size();
    }
    if (names.empty() && now.size() == before.size()) return {};
    return std::to_string(bytes) + " canary bytes lost or changed in" +
           (names.empty() ? " none of its entries" : names) + "; " + std::to_string(now.size()) + " entries, not " +
           std::to_string(before.size());
}

// Exchanges each folder with a link of its own to the canary in one step, in
// turn, over and over, so a folder's name always names one of the two. A
// folder the clean took is left out; it stops when told, at its bound, or
// when no folder is left.
class Swapper {
public:
    Swapper(const std::vector<fs::path>& victims, const fs::path& canary, const fs::path& room) {
        for (std::size_t i = 0; i < victims.size(); ++i) {
            const fs::path link = room / ("link" + std::to_string(i));
            fs::create_directory_symlink(canary, link);
            pairs_.emplace_back(victims[i], link);
        }
        thread_ = std::jthread([this](std::stop_token stop) {
            while (!pairs_.empty() && !stop.stop_requested() && exchanges_ < kMostExchanges) {
                std::erase_if(pairs_, [this](const auto& pair) {
                    if (::renameat2(AT_FDCWD, pair.first.c_str(), AT_FDCWD, pair.second.c_str(), RENAME_EXCHANGE) != 0)
                        return true;
                    ++exchanges_;
                    return false;
                });
            }
        });
    }

    // Stops it and waits for it: how many exchanges it made.
    long stop() {
        thread_.request_stop();
        if (thread_.joinable()) thread_.join();
        return exchanges_;
    }

private:
    std::vector<std::pair<fs::path, fs::path>> pairs_;  // folder, link
    long exchanges_ = 0;
    std::jthread thread_;  // last: stopped and joined before the rest goes
};

TEST(FolderCleanRace, SubfoldersSwappedForLinksToAFolderOutsideLoseItNothing) {
    SandboxHome sandbox;
    SystemCleaner cleaner{*sandbox.machine};
    const fs::path temp = sandbox.machine->home() / "AppData/Local/Temp";
    const std::string temp_native = sandbox.machine->native_path(temp);
    const fs::path room = sandbox.home.path() / "swapper";

    // The canary holds files named as the swapped folders' do: a walk that
    // lists a real folder but deletes by path through the link loses them too.
    const fs::path outside = sandbox.home.path() / "outside";
    for (int f = 0; f < kFilesEach; ++f) write_file(outside / file_name(f), "precious " + std::to_string(f));
    write_file(outside / "sub/deeper/data.bin", std::string(100000, 'p'));
    const auto canary = snapshot(outside);

    const auto started = std::chrono::steady_clock::now();
    int rounds = 0;
    long exchanges = 0;
    while (rounds < kMostRounds && std::chrono::steady_clock::now() - started < kMostTime) {
        ++rounds;
        const RaceTree tree(temp);
        fs::create_directories(room);
        bool cleaned = false;
        {
            Swapper swapper(tree.victims, outside, room);
            cleaned = cleaner._clean_folder(temp_native);
            exchanges += swapper.stop();
        }
        ASSERT_EQ(damage(canary, snapshot(outside)), "") << "round " << rounds;
        EXPECT_TRUE(cleaned) << "round " << rounds;
        // What the swapper never touched goes as it would without it.
        for (const char* untouched : RaceTree::kUntouched)
            EXPECT_FALSE(fs::exists(fs::symlink_status(temp / untouched))) << untouched << ", round " << rounds;
        // The folders and the links, wherever the last exchanges left them;
        // remove_all removes a link as itself.
        fs::remove_all(temp);
        fs::remove_all(room);
    }
    EXPECT_GT(exchanges, 0) << "in " << rounds << " rounds no link ever took a folder's place";
}

}  // namespace
