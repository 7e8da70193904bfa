/*
 * Exercises the folder cleaning of SystemCleaner against real files and checks three results
 * together: the returned bool, what is left on disk, and the logged lines. Most tests fill the
 * sandbox's temp folder through host paths, pass the cleaner the native form of the same path, and
 * compare the closing line with its two counts. Links, mounts, locked files and entries that
 * disappear midway are set up on the real file system, while the Windows Update service is
 * simulated through machine state and faults. Where a test must act or look in the middle of a
 * clean, a log sink runs its code from inside the log call. The last tests go through clean_item,
 * which picks the cleaning by item type, and some use the host machine, where the service steps
 * and the recycle bin do not apply.
 */
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/machine_fixture.h"
#include "core/cleaner.h"
#include "platform/host/host_machine.h"

using namespace quorlin;
using namespace quorlin::test;
using quorlin::platform::SandboxMachine;

namespace {

// Members are initialised in the order they are declared: machine refers into sandbox, cleaner and
// temp use machine, and temp_native uses both machine and temp. Reordering them would read members
// that do not exist yet.
class FolderClean : public ::testing::Test {
protected:
    SandboxHome sandbox;
    SandboxMachine& machine = *sandbox.machine;
    SystemCleaner cleaner{machine};
    // The same folder in two forms: temp is the host path the tests use to create and inspect
    // files, temp_native is what the cleaner is given and what its log lines show.
    fs::path temp = machine.home() / "AppData/Local/Temp";
    std::string temp_native = machine.native_path(temp);
    LogCapture log;

    // Builds the exact closing line of a clean. The counts are of entries directly in the folder,
    // not of files below them, so a whole tree adds 1.
    std::string cleaned(long deleted, long errors) const {
        return "Cleaned folder: " + temp_native + " (deleted: " + std::to_string(deleted) +
               ", errors: " + std::to_string(errors) + ")";
    }
};

// Runs `action` once for the first log line that contains `trigger`, while the
// operation that logged it is still running.
class ActingSink : public LogSink {
public:
    // The trigger is matched as a substring. The base gets the Debug level because the refusals
    // the tests wait for are logged at Debug.
    ActingSink(std::string trigger, std::function<void()> action)
        : LogSink(LogLevel::Debug), trigger_(std::move(trigger)), action_(std::move(action)) {}
    // The flag is set before the action runs, so a matching message logged by the action itself
    // cannot start it a second time.
    void write(LogLevel, const std::string& message, const std::string&) override {
        if (!done_ && message.find(trigger_) != std::string::npos) {
            done_ = true;
            action_();
        }
    }
    // Lets a test confirm that the trigger was really seen; otherwise a clean that never reached
    // that point could pass unnoticed.
    bool done() const { return done_; }

private:
    std::string trigger_;
    std::function<void()> action_;
    bool done_ = false;
};

// Registers the sink for one scope. The actions capture locals and the fixture by reference, so
// the sink has to be removed before those are destroyed, also when a test returns early. Declare
// it after whatever its action uses.
struct SinkScope {
    std::shared_ptr<ActingSink> sink;
    explicit SinkScope(std::shared_ptr<ActingSink> s) : sink(std::move(s)) { logger().add_sink(sink); }
    ~SinkScope() { logger().remove_sink(sink); }
};

// Four entries lie directly in the folder: a.tmp, b.log, setup and empty. The three levels under
// setup add nothing, hence 4 deleted.
TEST_F(FolderClean, EmptiesFilesAndTreesButKeepsTheFolder) {
    write_file(temp / "a.tmp", "a");
    write_file(temp / "b.log", "bb");
    write_file(temp / "setup/x/y/z.bin", "deep");
    fs::create_directories(temp / "empty");

    EXPECT_TRUE(cleaner._clean_folder(temp_native));
    EXPECT_TRUE(is_empty_folder(temp));
    EXPECT_TRUE(log.contains(LogLevel::Info, cleaned(4, 0)));
}

// `folders` folders of `each` ten-byte files in the cleaned folder.
void fill(const fs::path& temp, int folders, int each) {
    // Folders are named d0, d1 and so on, with files 0.tmp, 1.tmp inside. For example, 20 folders
    // of 50 files give 1000 files and 10000 bytes, but only 20 entries in the cleaned folder
    // itself.
    for (int f = 0; f < folders; ++f)
        for (int i = 0; i < each; ++i) write_file(temp / ("d" + std::to_string(f)) / (std::to_string(i) + ".tmp"), "0123456789");
}

// On a slow drive a clean tells how far it has come, on its own thread, a few
// times a second and each time further on.
TEST_F(FolderClean, ALongCleanReportsItsProgressPaced) {
    fill(temp, 20, 50);
    machine.set_removal_delay(std::chrono::milliseconds(2));  // a second or more on this thread
    std::vector<CleanProgress> told;
    std::uint64_t elsewhere = 0;
    // Taken before the clean so the callback can compare its own thread with the one that called
    // the cleaner.
    const auto cleaning = std::this_thread::get_id();
    const auto start = std::chrono::steady_clock::now();
    const bool ok = cleaner._clean_folder(temp_native, [&](const CleanProgress& done) {
        told.push_back(done);
        if (std::this_thread::get_id() != cleaning) ++elsewhere;
    });
    // Read straight after the clean returns, so it spans the whole run. The division below drops
    // the fraction: a clean lasting 3.5 intervals may report at most 3 + 1 = 4 times.
    const auto took = std::chrono::steady_clock::now() - start;

    EXPECT_TRUE(ok);
    EXPECT_TRUE(is_empty_folder(temp));
    EXPECT_EQ(elsewhere, 0u);
    // An assertion that ends the test, because front() and back() below need a non-empty list and
    // progress needs two reports to compare.
    ASSERT_GE(told.size(), 2u);
    for (std::size_t i = 1; i < told.size(); ++i) {
        EXPECT_GE(told[i].files, told[i - 1].files);
        EXPECT_GE(told[i].bytes, told[i - 1].bytes);
    }
    // Neighbouring reports may be equal, as when a step removed nothing new, but the last must be
    // ahead of the first.
    EXPECT_GT(told.back().files, told.front().files);
    // The upper limits are the totals that fill created. The last report may fall short of them,
    // since nothing here requires a final report at completion.
    EXPECT_LE(told.back().files, 1000u);
    EXPECT_LE(told.back().bytes, 10000u);
    EXPECT_GT(told.back().bytes, 0u);
    // Never more often than the pace allows, however slow the machine.
    EXPECT_LE(told.size(), static_cast<std::size_t>(took / kCleanProgressInterval) + 1);
}

// A report that fails is passed over: the clean goes on to its end.
TEST_F(FolderClean, AFailingProgressReportChangesNothing) {
    // 500 files in 10 folders: the closing line counts the 10 folders, while the number of files
    // only makes the clean last long enough to report.
    fill(temp, 10, 50);
    machine.set_removal_delay(std::chrono::milliseconds(2));
    int calls = 0;
    EXPECT_TRUE(cleaner._clean_folder(temp_native, [&](const CleanProgress&) {
        // Counted before the throw, so the check for at least one call also proves that an
        // exception was really raised during the clean.
        ++calls;
        throw std::runtime_error("the window is gone");
    }));
    EXPECT_GE(calls, 1);
    EXPECT_TRUE(is_empty_folder(temp));
    EXPECT_TRUE(log.contains(LogLevel::Info, cleaned(10, 0)));
}

TEST_F(FolderClean, MissingEmptyAndUnlistableFolders) {
    // Missing: false. Empty: true with both counts 0. A file in place of the
    // folder cannot be listed: true, nothing counted, the listing error logged.
    EXPECT_FALSE(cleaner._clean_folder(temp_native + "\\nowhere"));
    EXPECT_TRUE(log.contains(LogLevel::Debug, "Folder does not exist: " + temp_native + "\\nowhere"));

    EXPECT_TRUE(cleaner._clean_folder(temp_native));
    EXPECT_TRUE(log.contains(LogLevel::Info, cleaned(0, 0)));

    write_file(temp / "file.txt", "keep");
    const std::string file_native = temp_native + "\\file.txt";
    // Drops the lines of the two cleans above, so the checks below can only be met by the clean of
    // file.txt.
    log.clear();
    EXPECT_TRUE(cleaner._clean_folder(file_native));
    EXPECT_TRUE(log.contains(LogLevel::Debug, "Error iterating folder " + file_native + ": [Errno 20] Not a directory: '" +
                                                  file_native + "'"));
    EXPECT_TRUE(log.contains(LogLevel::Info, "Cleaned folder: " + file_native + " (deleted: 0, errors: 0)"));
    EXPECT_EQ(read_file(temp / "file.txt"), "keep");
}

TEST_F(FolderClean, SpecialFilesAreSkippedAndNotCounted) {
    write_file(temp / "a.tmp", "a");
    // A named pipe is neither a regular file, a folder nor a link. It stays in place and adds to
    // neither count, so the clean still succeeds with only a.tmp deleted.
    ASSERT_EQ(::mkfifo((temp / "pipe").c_str(), 0600), 0);
    EXPECT_TRUE(cleaner._clean_folder(temp_native));
    EXPECT_TRUE(log.contains(LogLevel::Info, cleaned(1, 0)));
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(temp / "pipe")));
}

// Below the top, links are removed as links whatever they point at. At the
// top, a link to a file loses only itself, a link to a folder stays and counts
// as handled, and one that points nowhere is skipped uncounted. Nothing outside
// the folder ever changes.
struct LinkCase {
    const char* label;
    // Joining temp with an empty string still names temp itself, so the top cases need no separate
    // branch.
    const char* place;  // folder below the cleaned one ("" for the top)
    // Creates the link under test. It receives all three paths so that a case can point outside,
    // at the link itself or back at the cleaned folder.
    std::function<void(const fs::path& link, const fs::path& outside, const fs::path& cleaned)> make;
    // Looked up directly in the cleaned folder. In the deep cases no link is ever placed there, so
    // the check that the folder ends up empty is what shows the link went.
    bool link_stays;  // the link is still there afterwards
    // Includes plain.tmp. FileTop gives 2 for that file and the link; in the deep cases both lie
    // under sub, which counts once, giving 1.
    long deleted;     // the count in the closing line
};

// GoogleTest finds this overload and prints the label in failure messages, instead of the raw
// bytes of a struct that holds a std::function.
void PrintTo(const LinkCase& c, std::ostream* os) { *os << c.label; }

class LinkMatrix : public FolderClean, public ::testing::WithParamInterface<LinkCase> {};

TEST_P(LinkMatrix, LinksAreNeverFollowed) {
    const fs::path outside = sandbox.home.path() / "outside";
    write_file(outside / "precious.txt", "precious");
    write_file(outside / "tree/nested/data.bin", "nested data");
    // The outside tree has a link of its own, so the comparison also covers links there, not only
    // files and folders.
    fs::create_symlink(outside / "precious.txt", outside / "tree/own-link");
    // Taken once the outside tree is complete and before the clean, so any difference afterwards
    // comes from following the link.
    const auto canary = snapshot(outside);

    const fs::path place = temp / GetParam().place;
    fs::create_directories(place);
    write_file(place / "plain.tmp", "x");
    GetParam().make(place / "link", outside, temp);

    EXPECT_TRUE(cleaner._clean_folder(temp_native));
    EXPECT_EQ(snapshot(outside), canary);
    std::error_code ec;
    // symlink_status looks at the link itself. A status that follows links would report a dangling
    // link as missing and fail on a link to itself.
    EXPECT_EQ(fs::is_symlink(fs::symlink_status(temp / "link", ec)), GetParam().link_stays);
    EXPECT_FALSE(fs::exists(temp / "plain.tmp"));
    if (!GetParam().link_stays) {
        EXPECT_TRUE(is_empty_folder(temp)) << "left: " << ::testing::PrintToString(snapshot(temp));
    }
    EXPECT_TRUE(log.contains(LogLevel::Info, cleaned(GetParam().deleted, 0)));
}

// The self loops cannot be resolved at all, and AncestorDeep points back at the folder being
// cleaned, so a cleaner that followed it would go round in circles.
const LinkCase kLinkCases[] = {
    {"FileTop", "", [](auto link, auto outside, auto) { fs::create_symlink(outside / "precious.txt", link); }, false, 2},
    {"DirTop", "", [](auto link, auto outside, auto) { fs::create_directory_symlink(outside / "tree", link); }, true, 2},
    {"DanglingTop", "", [](auto link, auto outside, auto) { fs::create_symlink(outside / "gone", link); }, true, 1},
    {"SelfLoopTop", "", [](auto link, auto, auto) { fs::create_symlink(link, link); }, true, 1},
    {"AncestorTop", "", [](auto link, auto outside, auto) { fs::create_directory_symlink(outside.parent_path(), link); }, true, 2},
    {"FileDeep", "sub/a/b", [](auto link, auto outside, auto) { fs::create_symlink(outside / "precious.txt", link); }, false, 1},
    {"DirDeep", "sub/a/b", [](auto link, auto outside, auto) { fs::create_directory_symlink(outside / "tree", link); }, false, 1},
    {"DanglingDeep", "sub/a/b", [](auto link, auto outside, auto) { fs::create_symlink(outside / "gone", link); }, false, 1},
    {"SelfLoopDeep", "sub/a/b", [](auto link, auto, auto) { fs::create_symlink(link, link); }, false, 1},
    {"AncestorDeep", "sub/a/b", [](auto link, auto, auto cleaned) { fs::create_directory_symlink(cleaned, link); }, false, 1},
};

// The label becomes the last part of the test name. GoogleTest requires these names to be unique
// within the suite and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Links, LinkMatrix, ::testing::ValuesIn(kLinkCases),
                         [](const auto& test_info) { return std::string(test_info.param.label); });

// The folder named for cleaning is itself a link: emptying it would empty
// whatever it points at.
TEST_F(FolderClean, AFolderThatIsALinkIsRefused) {
    const fs::path outside = sandbox.home.path() / "outside";
    write_file(outside / "precious.txt", "precious");
    fs::create_directories(temp.parent_path());
    // The name must be free before the link can be created there; creating a link over an existing
    // folder fails.
    fs::remove_all(temp);
    fs::create_directory_symlink(outside, temp);

    EXPECT_FALSE(cleaner._clean_folder(temp_native));
    EXPECT_EQ(read_file(outside / "precious.txt"), "precious");
    EXPECT_TRUE(log.contains(LogLevel::Warning, "Not cleaning " + temp_native + ": it is a link or junction"));
    // A refusal ends before the closing line, so no counts are reported for a folder that was
    // never opened for cleaning.
    EXPECT_FALSE(log.contains_substring("Cleaned folder"));
}

// A dangling link is skipped and uncounted, so beside a locked file nothing
// was deleted and the clean fails.
TEST_F(FolderClean, ADanglingLinkBesideALockedFileIsAFailure) {
    write_file(temp / "a.tmp", "a");
    // Nothing creates temp/gone, so the link dangles. Its name sorts after a.tmp, and neither
    // entry is removed.
    fs::create_symlink(temp / "gone", temp / "b-link");
    Immutable locked(temp / "a.tmp");
    QUORLIN_REQUIRE_IMMUTABLE(locked);

    EXPECT_FALSE(cleaner._clean_folder(temp_native));
    EXPECT_TRUE(log.contains(LogLevel::Info, cleaned(0, 1)));
}

// A file system mounted inside the folder is another volume: never entered.
TEST_F(FolderClean, AMountPointInsideIsNotCrossed) {
    const fs::path outside = sandbox.home.path() / "outside";
    write_file(outside / "precious.txt", "precious");
    write_file(outside / "deeper/data.bin", "data");
    const auto canary = snapshot(outside);
    fs::create_directories(temp / "cache/mounted");
    write_file(temp / "cache/plain.tmp", "x");
    // Binding needs a privilege that ordinary test runs lack, so the test is skipped then. The
    // guard below does not exist yet at that point, and nothing is unmounted that was never
    // mounted.
    if (::mount(outside.c_str(), (temp / "cache/mounted").c_str(), nullptr, MS_BIND, nullptr) != 0)
        GTEST_SKIP() << "bind mounts need CAP_SYS_ADMIN: " << std::strerror(errno);
    // Undoes the mount on every way out of the test, before the fixture's sandbox is destroyed, so
    // the sandbox is not torn down with the outside folder still mounted in it. MNT_DETACH
    // detaches the mount even while something is using it.
    struct Unmount {
        fs::path at;
        ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{temp / "cache/mounted"};

    // What could go went; the folder holding the mount point stays, and
    // says so.
    EXPECT_FALSE(cleaner._clean_folder(temp_native));
    EXPECT_EQ(snapshot(outside), canary);
    EXPECT_FALSE(fs::exists(temp / "cache/plain.tmp"));
    // The only entry at the top is cache. Deleting plain.tmp inside it does not count, and cache
    // itself could not go, so the result is 0 deleted and 1 error, which makes the clean fail.
    EXPECT_TRUE(log.contains(LogLevel::Info, cleaned(0, 1)));
}

// Names outside ASCII are cleaned and counted like any other.
TEST_F(FolderClean, NamesInAnyScriptAreCleaned) {
    // The names are turned into char8_t strings so that the path takes the bytes as UTF-8,
    // whatever the locale of the test run.
    for (const char* name : {"caf\u00e9.tmp", "\u65e5\u672c\u8a9e.tmp", "\u011f\u00fc\u015f\u0131\u00f6\u00e7.tmp",
                             "\U0001F680.log"})
        write_file(temp / fs::path(std::u8string(reinterpret_cast<const char8_t*>(name))), "x");
    EXPECT_TRUE(cleaner._clean_folder(temp_native));
    EXPECT_TRUE(is_empty_folder(temp));
    EXPECT_TRUE(log.contains(LogLevel::Info, cleaned(4, 0)));
}

TEST_F(FolderClean, AllFilesInUseFail) {
    write_file(temp / "a.tmp", "a");
    write_file(temp / "b.tmp", "b");
    // The folder is locked, not the files: an immutable folder lets no entry be removed from it,
    // so both deletions are refused. The files have to be written first, since a locked folder
    // accepts no new ones either.
    Immutable locked(temp);
    QUORLIN_REQUIRE_IMMUTABLE(locked);

    EXPECT_FALSE(cleaner._clean_folder(temp_native));
    EXPECT_TRUE(log.contains(LogLevel::Debug, "Permission denied: " + temp_native + "\\a.tmp"));
    EXPECT_TRUE(log.contains(LogLevel::Debug, "Permission denied: " + temp_native + "\\b.tmp"));
    EXPECT_TRUE(log.contains(LogLevel::Info, cleaned(0, 2)));
    EXPECT_EQ(read_file(temp / "a.tmp"), "a");
}

// One success is enough: with 1 deleted and 1 error the clean returns true. It returns false when
// there were errors and nothing was deleted, as with the counts 0 and 2 above, while an empty
// folder with 0 and 0 succeeds.
TEST_F(FolderClean, OneFileInUseBesideOneDeleted) {
    write_file(temp / "a.tmp", "a");
    write_file(temp / "b.tmp", "b");
    Immutable locked(temp / "a.tmp");
    QUORLIN_REQUIRE_IMMUTABLE(locked);

    EXPECT_TRUE(cleaner._clean_folder(temp_native));
    EXPECT_TRUE(log.contains(LogLevel::Info, cleaned(1, 1)));
    EXPECT_TRUE(fs::exists(temp / "a.tmp"));
    EXPECT_FALSE(fs::exists(temp / "b.tmp"));
}

// A subfolder that keeps anything is not cleaned: an error, named by the
// folder, never counted as deleted. A clean that removed nothing else fails.
TEST_F(FolderClean, ASubfolderThatKeepsAnythingIsAnError) {
    struct Case {
        const char* title;
        // Path relative to the cleaned folder.
        const char* locked;  // made immutable
        bool beside;         // a free file beside the subfolder
    };
    const Case cases[] = {
        {"a file inside is locked", "sub/locked.dat", false},
        {"the subfolder itself is locked", "sub", false},
        {"a free file beside it still goes", "sub/locked.dat", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        write_file(temp / "sub/locked.dat", "l");
        write_file(temp / "sub/inner/free2.dat", "f");
        if (c.beside) write_file(temp / "beside.tmp", "b");
        log.clear();
        {
            // Held only for the inner block. The lock must be gone before remove_all clears the
            // subfolder for the next case.
            Immutable locked(temp / c.locked);
            QUORLIN_REQUIRE_IMMUTABLE(locked);
            // The free file is the only thing that can count as deleted, so the expected result
            // equals the flag: true with counts 1 and 1, false with 0 and 1.
            EXPECT_EQ(cleaner._clean_folder(temp_native), c.beside);
            EXPECT_TRUE(log.contains(LogLevel::Info, cleaned(c.beside ? 1 : 0, 1)));
            EXPECT_TRUE(fs::exists(temp / "sub/locked.dat"));
            // Holds in each case: the file was either deleted or never created.
            EXPECT_FALSE(fs::exists(temp / "beside.tmp"));
            // Two wordings are accepted because the subfolder may fail with a refusal or with
            // another error. Either way the line must name the subfolder, not the file inside that
            // held it back.
            bool named = false;
            for (const auto& m : log.all_messages())
                named = named || m.starts_with("Error deleting " + temp_native + "\\sub: ") ||
                        m == "Permission denied: " + temp_native + "\\sub";
            EXPECT_TRUE(named);
        }
        fs::remove_all(temp / "sub");
    }
}

TEST_F(FolderClean, EntryThatVanishesAfterTheListingIsNeitherDeletedNorAnError) {
    // Entries are handled in name order: the refusal for a_locked comes first,
    // and at that moment another program removes b_vanishing.
    write_file(temp / "a_locked", "l");
    write_file(temp / "b_vanishing", "v");
    write_file(temp / "c_plain", "p");
    Immutable locked(temp / "a_locked");
    QUORLIN_REQUIRE_IMMUTABLE(locked);
    // The sink runs inside the log call, so b_vanishing is gone before the cleaner reaches it,
    // although the listing already contained it.
    SinkScope scope(std::make_shared<ActingSink>("Permission denied", [&] { fs::remove(temp / "b_vanishing"); }));

    EXPECT_TRUE(cleaner._clean_folder(temp_native));
    EXPECT_TRUE(scope.sink->done());
    // c_plain is the 1 deleted and a_locked the 1 error. Had the vanished file counted, one of the
    // two numbers would be 2.
    EXPECT_TRUE(log.contains(LogLevel::Info, cleaned(1, 1)));
    EXPECT_FALSE(log.contains_substring("b_vanishing"));
    EXPECT_FALSE(fs::exists(temp / "c_plain"));
}

// The Windows Update cache is recognised by its path text, with either slash,
// in its own letter case only.
struct CacheCase {
    const char* label;
    const char* native;
    // Whether the path is expected to be taken for the update cache, with the service stopped
    // before the deletion and started after it.
    bool service_steps;
};

void PrintTo(const CacheCase& c, std::ostream* os) { *os << c.label; }

class UpdateCache : public FolderClean, public ::testing::WithParamInterface<CacheCase> {};

TEST_P(UpdateCache, ServiceIsStoppedAroundTheDeletion) {
    const std::string native = GetParam().native;
    const fs::path folder = machine.host_path(native);
    write_file(folder / "package.cab", "cab");
    // The locked file serves to produce a refusal in the middle of the deletion, which is the
    // moment the sink waits for. package.cab can still go, so the clean succeeds.
    write_file(folder / "held.cab", "held");
    Immutable held(folder / "held.cab");
    QUORLIN_REQUIRE_IMMUTABLE(held);
    // While the refusal is logged the deletion is under way: look at the service then.
    std::optional<bool> running_during;
    SinkScope scope(std::make_shared<ActingSink>("Permission denied", [&] {
        const auto services = machine.load_state("services.json");
        // A service without a record counts as running. The contains check must come first,
        // because indexing a const JSON object with an absent key is not allowed.
        running_during = !services.contains("wuauserv") || services["wuauserv"].value("running", true);
    }));

    EXPECT_TRUE(cleaner._clean_folder(native));
    EXPECT_FALSE(fs::exists(folder / "package.cab"));
    const auto wuauserv = machine.load_state("services.json")["wuauserv"];
    if (GetParam().service_steps) {
        // An empty optional would also fail here, so this proves both that the sink fired and that
        // the service was down at that moment.
        EXPECT_EQ(running_during, std::optional<bool>(false));
        EXPECT_EQ(wuauserv["history"], nlohmann::ordered_json({"stop", "start"}));
        EXPECT_TRUE(wuauserv["running"].get<bool>());
        EXPECT_TRUE(log.contains(LogLevel::Debug, "Stopped Windows Update service: 0"));
        EXPECT_TRUE(log.contains(LogLevel::Debug, "Started Windows Update service: 0"));
    } else {
        // The folder was cleaned all the same, but no state was ever recorded for the service, so
        // the lookup gives null.
        EXPECT_TRUE(wuauserv.is_null()) << wuauserv.dump();
        EXPECT_FALSE(log.contains_substring("Windows Update service"));
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, UpdateCache,
                         ::testing::Values(CacheCase{"Backslashes", "C:\\Windows\\SoftwareDistribution\\Download", true},
                                           CacheCase{"ForwardSlashes", "C:/Windows/SoftwareDistribution/Download", true},
                                           CacheCase{"OtherCase", "C:\\Windows\\softwaredistribution\\download", false}),
                         [](const auto& test_info) { return std::string(test_info.param.label); });

// Covers a stop that is refused and one that never finishes. Both times the files are still
// deleted, the start is still issued, and the service ends up running.
TEST_F(FolderClean, ServiceIsStartedAgainWhateverTheStopDid) {
    const std::string cache = "C:\\Windows\\SoftwareDistribution\\Download";
    const fs::path folder = machine.host_path(cache);
    struct Case {
        const char* label;
        std::function<void()> arrange;
        std::string stop_line;
        // The commands the simulated service recorded. A refused stop is recorded, one that hangs
        // is not, so the second case leaves only the start.
        nlohmann::ordered_json history;
    };
    const Case cases[] = {
        {"stop refused: service not started",
         [&] { machine.save_state("services.json", {{"wuauserv", {{"display_name", "Windows Update"}, {"running", false}}}}); },
         "Stopped Windows Update service: 2", {"stop", "start"}},
        {"stop hangs",
         [&] {
             machine.save_state("services.json", {{"wuauserv", {{"display_name", "Windows Update"}, {"running", false}}}});
             machine.set_fault("net_stop_hangs", true);
         },
         "Could not stop Windows Update service: timed out after 10 seconds", {"start"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Reset before arrange, which switches the fault on for the case that needs it. In the
        // other order the hanging case would lose its fault.
        machine.set_fault("net_stop_hangs", false);
        // Each arrangement saves the service state anew as not running, so the history checked
        // below holds only this round's commands.
        c.arrange();
        write_file(folder / "package.cab", "cab");
        log.clear();
        EXPECT_TRUE(cleaner._clean_folder(cache));
        EXPECT_FALSE(fs::exists(folder / "package.cab"));
        EXPECT_TRUE(log.contains(LogLevel::Debug, c.stop_line)) << ::testing::PrintToString(log.all_messages());
        EXPECT_TRUE(log.contains(LogLevel::Debug, "Started Windows Update service: 0"));
        const auto wuauserv = machine.load_state("services.json")["wuauserv"];
        EXPECT_EQ(wuauserv["history"], c.history);
        EXPECT_TRUE(wuauserv["running"].get<bool>());
    }
}

TEST_F(FolderClean, ServiceCommandsMissingOrCacheUnlistable) {
    const std::string cache = "C:\\Windows\\SoftwareDistribution\\Download";
    // A file stands where the cache folder should be, so the listing fails. The service is
    // nevertheless stopped and started again, and the clean returns true with the error logged.
    write_file(machine.host_path(cache), "a file where the cache folder should be");
    EXPECT_TRUE(cleaner._clean_folder(cache));
    EXPECT_TRUE(log.contains_substring("Error iterating folder " + cache));
    EXPECT_EQ(machine.load_state("services.json")["wuauserv"]["history"], nlohmann::ordered_json({"stop", "start"}));

    // The file has to go before a folder of the same name can be created for the second half.
    fs::remove(machine.host_path(cache));
    write_file(machine.host_path(cache) / "package.cab", "cab");
    // Now both service commands fail to launch. Each failure is only logged, and the cache is
    // emptied regardless.
    machine.set_fault("net_missing", true);
    log.clear();
    EXPECT_TRUE(cleaner._clean_folder(cache));
    EXPECT_TRUE(is_empty_folder(machine.host_path(cache)));
    EXPECT_TRUE(log.contains_substring("Could not stop Windows Update service: [WinError 2]"));
    EXPECT_TRUE(log.contains_substring("Could not start Windows Update service: [WinError 2]"));
}

// The path ends like the Windows Update cache, yet on the host machine no service line is logged.
// Paths are passed and logged in host form here, with no native conversion.
TEST(FolderCleanOffWindows, CleansWithoutTheServiceSteps) {
    ScopedHome home;
    platform::HostMachine host;
    SystemCleaner cleaner(host);
    const fs::path cache = home.path() / "SoftwareDistribution/Download";
    write_file(cache / "package.cab", "cab");
    LogCapture log;

    EXPECT_TRUE(cleaner._clean_folder(cache.string()));
    EXPECT_TRUE(is_empty_folder(cache));
    EXPECT_FALSE(log.contains_substring("Windows Update service"));
    EXPECT_TRUE(log.contains(LogLevel::Info, "Cleaned folder: " + cache.string() + " (deleted: 1, errors: 0)"));
}

// An unknown type is refused with a warning before anything is touched. With the type corrected
// the same item is cleaned, and a missing folder makes clean_item return false just as
// _clean_folder does.
TEST_F(FolderClean, CleanItemChoosesByType) {
    write_file(temp / "a.tmp", "a");
    CleanupItem item{"🗑️ User Temp", "1 files | 0.0 MB", temp_native, "folders", 0.0, 1};
    EXPECT_FALSE(cleaner.clean_item(item));
    EXPECT_TRUE(log.contains(LogLevel::Warning, "Unknown item type: folders"));
    EXPECT_TRUE(fs::exists(temp / "a.tmp"));

    item.item_type = "folder";
    EXPECT_TRUE(cleaner.clean_item(item));
    EXPECT_FALSE(fs::exists(temp / "a.tmp"));

    item.path = temp_native + "\\missing";
    EXPECT_FALSE(cleaner.clean_item(item));
}

TEST_F(FolderClean, FailureInsideTheItemIsLoggedWithTrace) {
    DelegatingMachine broken(machine);
    // Only the path mapping is replaced, so the exception arises inside the cleaning and must be
    // caught by clean_item, which returns false and logs the item's name with the exception text.
    broken.host_path_override = [](const std::string&) -> fs::path { throw std::runtime_error("path cannot be mapped"); };
    SystemCleaner on_broken(broken);
    write_file(temp / "a.tmp", "a");

    EXPECT_FALSE(on_broken.clean_item({"🗑️ User Temp", "", temp_native, "folder", 0.0, 1}));
    // Kept in a local so that begin and end belong to the same list and the iterator stays valid
    // for the checks below.
    const auto records = log.records();
    const auto it = std::find_if(records.begin(), records.end(), [](const auto& r) {
        return r.level == LogLevel::Error && r.message == "Error cleaning 🗑️ User Temp: path cannot be mapped";
    });
    // Ends the test when no record matched, because the next check dereferences the iterator.
    ASSERT_NE(it, records.end());
    EXPECT_TRUE(it->has_trace);
    EXPECT_TRUE(fs::exists(temp / "a.tmp"));
}

// The type is recognised, but off Windows the request is turned down with a warning and false, not
// treated as an unknown type.
TEST(RecycleBinOffWindows, IsRefused) {
    ScopedHome home;
    platform::HostMachine host;
    SystemCleaner cleaner(host);
    LogCapture log;
    EXPECT_FALSE(cleaner.clean_item({"🗑️ Recycle Bin", "", "RecycleBin", "recyclebin", 0.0, 0}));
    EXPECT_TRUE(log.contains(LogLevel::Warning, "Recycle bin only available on Windows"));
}

}  // namespace
