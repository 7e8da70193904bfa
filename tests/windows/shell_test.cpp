// The Shell through the seam: the recycle bin (listed, emptied, and broken),
// the administrator test and ShellExecuteW. Recycle-bin work runs in a child
// copy of this program whose recycle bin is a private folder, so no test ever
// touches the bin of the person running it. Under Wine the bin lives in the
// XDG data folder, which the child is pointed at.
#include "support.h"

#include <gtest/gtest.h>
#include <shellapi.h>
#include <shlobj.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <thread>

#include "platform/windows/command_line.h"

using namespace quorlin::platform;
using quorlin::wintest::hex;
using quorlin::wintest::wide;

namespace {

// Turns whatever the call throws into one line of text, so a failing seam call is printed and the
// scenario goes on to its next step. ComError has its own handler because the tests compare its
// HRESULT, not a message.
std::string outcome(const std::function<std::string()>& call) {
    try {
        return call();
    } catch (const ComError& e) {
        return "error " + hex(e.hresult());
    } catch (const std::exception& e) {
        return std::string("exception ") + e.what();
    }
}

// Counts direct entries only, without descending into subfolders. A folder that is missing or
// can't be opened sets ec and gives 0, so a count of 0 doesn't prove that the folder exists. An
// error midway ends the loop with the count so far.
std::size_t entries_in(const std::filesystem::path& folder) {
    std::error_code ec;
    std::size_t n = 0;
    for (auto it = std::filesystem::directory_iterator(folder, ec); !ec && it != std::filesystem::directory_iterator();
         it.increment(ec))
        ++n;
    return n;
}

// Moves two files of the (private) TEMP folder into the recycle bin, then
// looks at the bin through the seam and empties it. Argument: the folder the
// bin keeps its files in, to count them on disk.
const quorlin::wintest::ScenarioRegistration recycle_bin("recycle-bin", [](const std::vector<std::string>& args) {
    // at() throws when the scenario is started without its folder argument.
    const std::filesystem::path on_disk = wide(args.at(0));
    wchar_t temp[MAX_PATH + 1];
    // GetTempPathW fills the buffer and returns its length before the wstring constructor reads
    // it, so the order in which the two arguments are evaluated doesn't matter. The folder comes
    // from TEMP, which the child inherits from the fixture's profile.
    const std::filesystem::path folder = std::filesystem::path(std::wstring(temp, GetTempPathW(MAX_PATH + 1, temp))) / L"bin-input";
    std::filesystem::create_directories(folder);
    std::wstring from;
    for (const wchar_t* name : {L"first.txt", L"second.txt"}) {
        // The stream is a temporary and closes at the end of this statement, so the file is no
        // longer open when the Shell moves it.
        std::ofstream(folder / name) << "some content";
        from += (folder / name).wstring() + L'\0';
    }
    // pFrom is a list in which each path ends in a null and an additional null ends the list:
    // first, null, second, null, null. Without the last one the Shell could read on past the
    // second name.
    from += L'\0';
    SHFILEOPSTRUCTW op{};
    op.wFunc = FO_DELETE;
    op.pFrom = from.c_str();
    // FOF_ALLOWUNDO sends the files to the bin instead of deleting them. The other flags hold back
    // dialogs, which nobody would answer in a child process.
    op.fFlags = FOF_ALLOWUNDO | FOF_NOCONFIRMATION | FOF_SILENT | FOF_NOERRORUI;
    std::cout << "recycled=" << SHFileOperationW(&op) << "\n";
    std::cout << "on_disk=" << entries_in(on_disk) << "\n";

    auto machine = quorlin::wintest::make_machine();
    // Declared before the COM objects below, so it is destroyed after them and they are released
    // while the scope still stands.
    ComScope scope(*machine->com());
    auto shell = machine->com()->create_shell_application();
    auto bin = shell->name_space(kRecycleBinFolder);
    auto items = bin->items();
    const long count = items->count();
    std::cout << "count=" << count << "\n";
    for (long i = 0; i < count; ++i) {
        auto item = items->item(i);
        // The "text " prefix keeps a column that was read, even an empty one, apart from an error
        // line.
        std::cout << "details=" << outcome([&] { return "text " + bin->details_of(*item, 2); }) << "\n";
    }
    // Indexes run from 0 to count - 1, so count is the first one outside: with two items this asks
    // for item 2. "item" is printed only if the call doesn't throw.
    std::cout << "beyond=" << outcome([&] { items->item(count); return std::string("item"); }) << "\n";
    // The test expects this to fail, which leaves both items in place for the emptying that
    // follows.
    std::cout << "verb=" << outcome([&] { items->item(0)->invoke_verb("delete"); return std::string("done"); }) << "\n";
    std::cout << "empty=" << hex(machine->shell()->empty_recycle_bin(3)) << "\n";
    // Asks for the folder and its items anew, so the count doesn't come from the listing taken
    // before the bin was emptied.
    std::cout << "after=" << shell->name_space(kRecycleBinFolder)->items()->count() << "\n";
    std::cout << "on_disk_after=" << entries_in(on_disk) << "\n";
    return 0;
});

// Sends files of known sizes to the recycle bin and reads the bin's totals
// through the seam, then again once it is emptied.
const quorlin::wintest::ScenarioRegistration recycle_bin_totals("recycle-bin-totals", [](const std::vector<std::string>&) {
    wchar_t temp[MAX_PATH + 1];
    const std::filesystem::path folder = std::filesystem::path(std::wstring(temp, GetTempPathW(MAX_PATH + 1, temp))) / L"bin-totals";
    std::filesystem::create_directories(folder);
    // The sizes add up to 1000 + 123456 + 1 + 0 = 124457 bytes in 4 items, the totals the test
    // expects. The empty file adds an item but no bytes, and the names cover spaces, non-ASCII
    // letters and a missing extension. Changing an entry means changing the expected line too.
    const std::vector<std::pair<std::wstring, std::size_t>> files = {
        {L"small.txt", 1000}, {L"\u00e7ok b\u00fcy\u00fck \u65e5.bin", 123456}, {L"one byte", 1}, {L"empty", 0}};
    std::wstring from;
    for (const auto& [name, size] : files) {
        std::ofstream(folder / name, std::ios::binary) << std::string(size, 'q');
        from += (folder / name).wstring() + L'\0';
    }
    from += L'\0';
    SHFILEOPSTRUCTW op{};
    op.wFunc = FO_DELETE;
    op.pFrom = from.c_str();
    op.fFlags = FOF_ALLOWUNDO | FOF_NOCONFIRMATION | FOF_SILENT | FOF_NOERRORUI;
    std::cout << "recycled=" << SHFileOperationW(&op) << "\n";

    auto machine = quorlin::wintest::make_machine();
    // Used before and after the emptying, so both lines have the same form. A failed query prints
    // as an error instead of ending the scenario.
    const auto totals = [&] {
        return outcome([&] {
            const RecycleBinTotals bin = machine->shell()->query_recycle_bin();
            return "items " + std::to_string(bin.items) + " bytes " + std::to_string(bin.bytes);
        });
    };
    std::cout << "totals=" << totals() << "\n";
    std::cout << "empty=" << hex(machine->shell()->empty_recycle_bin(SHERB_NOCONFIRMATION | SHERB_NOPROGRESSUI | SHERB_NOSOUND))
              << "\n";
    std::cout << "after=" << totals() << "\n";
    return 0;
});

// The same calls when the bin's storage is unusable.
const quorlin::wintest::ScenarioRegistration broken_bin("broken-recycle-bin", [](const std::vector<std::string>&) {
    auto machine = quorlin::wintest::make_machine();
    ComScope scope(*machine->com());
    // Emptying reports failure through its returned HRESULT, so it is printed directly, while the
    // query and the listing below throw and need outcome().
    std::cout << "empty=" << hex(machine->shell()->empty_recycle_bin(3)) << "\n";
    std::cout << "totals=" << outcome([&] {
        machine->shell()->query_recycle_bin();
        return std::string("read");
    }) << "\n";
    auto shell = machine->com()->create_shell_application();
    // The whole chain runs inside outcome(), so the line shows the error of whichever step fails
    // first.
    std::cout << "items=" << outcome([&] { return std::to_string(shell->name_space(kRecycleBinFolder)->items()->count()); }) << "\n";
    return 0;
});

// Writes its remaining arguments, one a line, into the file named first.
const quorlin::wintest::ScenarioRegistration touch("touch", [](const std::vector<std::string>& args) {
    const std::filesystem::path target = wide(args.at(0));
    const std::filesystem::path partial = target.wstring() + L".partial";
    {
        // The inner block closes the stream, and so flushes it, before the rename. Binary mode
        // keeps each line end a single \n, which the reading test compares byte for byte.
        std::ofstream out(partial, std::ios::binary);
        for (std::size_t i = 1; i < args.size(); ++i) out << args[i] << "\n";
    }
    std::filesystem::rename(partial, target);
    return 0;
});

// Gives each test a bin of its own by setting XDG_DATA_HOME here, which the child inherits.
// profile_ is built before SetUp runs, so data_home_ already lands inside the private TEMP.
// Members go in reverse order: the variable is restored first, then the data folder is removed,
// then the profile.
class RecycleBin : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip or a failed assertion in SetUp keeps the test body from running, so no child
        // starts without the redirected bin.
        if (!quorlin::wintest::running_on_wine()) GTEST_SKIP() << "a private recycle bin needs Wine";
        data_home_ = std::make_unique<quorlin::wintest::TempFolder>(L"data");
        // XDG_DATA_HOME is read on the Unix side, so it needs the Unix form of the folder's path.
        const auto unix_name = quorlin::wintest::unix_path(data_home_->path());
        ASSERT_TRUE(unix_name.has_value());
        xdg_ = std::make_unique<quorlin::wintest::ScopedEnv>(L"XDG_DATA_HOME", wide(*unix_name));
    }

    quorlin::wintest::ScopedProfile profile_;
    std::unique_ptr<quorlin::wintest::TempFolder> data_home_;
    std::unique_ptr<quorlin::wintest::ScopedEnv> xdg_;
};

TEST_F(RecycleBin, ItemsAreListedAndTheBinIsEmptied) {
    const auto bin_files = data_home_->path() / L"Trash" / L"files";
    const auto child = quorlin::wintest::run_child("recycle-bin", {quorlin::wintest::utf8(bin_files.wstring())});
    ASSERT_EQ(child.exit_code, 0u) << child.output;
    EXPECT_EQ(child.lines(), (std::vector<std::string>{
                                 "recycled=0",
                                 "on_disk=2",
                                 "count=2",
                                 // Wine has no detail columns for the bin: the scan's per-item
                                 // reading gets a ComError, which adds nothing to the size.
                                 "details=error 0x80004001",
                                 "details=error 0x80004001",
                                 "beyond=error " + hex(E_POINTER),
                                 // Nor the item verbs the fallback uses; each failure is counted out.
                                 "verb=error 0x80004001",
                                 "empty=0x00000000",
                                 "after=0",
                                 "on_disk_after=0",
                             }));
    // Counted again from this process, after the child has ended, so the result doesn't rest on
    // the child's own report alone.
    EXPECT_EQ(entries_in(bin_files), 0u);
}

TEST_F(RecycleBin, TotalsCountEveryItemAndByteSentToTheBin) {
    const auto child = quorlin::wintest::run_child("recycle-bin-totals");
    ASSERT_EQ(child.exit_code, 0u) << child.output;
    EXPECT_EQ(child.lines(), (std::vector<std::string>{
                                 "recycled=0",
                                 "totals=items 4 bytes 124457",
                                 "empty=0x00000000",
                                 "after=items 0 bytes 0",
                             }));
}

TEST_F(RecycleBin, AnUnusableBinFailsBothWaysAsTheCallersExpect) {
    // A plain file takes the name of the bin's folder, so nothing can be stored or listed beneath
    // it.
    std::ofstream(data_home_->path() / L"Trash") << "not a folder";
    const auto child = quorlin::wintest::run_child("broken-recycle-bin");
    ASSERT_EQ(child.exit_code, 0u) << child.output;
    // SHEmptyRecycleBinW answers a failing HRESULT (the caller's cue for its
    // fallback), the totals and the fallback's listing fail as a ComError.
    EXPECT_EQ(child.lines(), (std::vector<std::string>{"empty=" + hex(E_FAIL), "totals=error " + hex(E_FAIL),
                                                       "items=error " + hex(E_FAIL)}));
}

TEST(Admin, IsUserAnAdminAgreesWithTheTokensAdministratorsMembership) {
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    PSID administrators = nullptr;
    // Only the first two sub-authorities count, as the 2 says; the zeros fill the unused
    // parameters.
    ASSERT_TRUE(AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0,
                                         &administrators));
    BOOL member = FALSE;
    // A null token means the caller's own. The SID is freed before the result is asserted, because
    // a failed ASSERT returns at once and would leak it.
    const BOOL checked = CheckTokenMembership(nullptr, administrators, &member);
    FreeSid(administrators);
    ASSERT_TRUE(checked);
    auto machine = quorlin::wintest::make_machine();
    EXPECT_EQ(machine->shell()->is_user_an_admin(), member != FALSE);
}

TEST(ShellExecuteVerb, AMissingProgramAnswersFileNotFound) {
    if (!quorlin::wintest::running_on_wine()) GTEST_SKIP() << "on Windows \"runas\" asks the user for consent";
    quorlin::wintest::ScopedProfile profile;
    auto machine = quorlin::wintest::make_machine();
    const auto missing = (profile.path() / L"no such program.exe").wstring();
    // Failure comes back as a value of 32 or less, not as an exception; SE_ERR_FNF is 2.
    EXPECT_EQ(machine->shell()->shell_execute("runas", quorlin::wintest::utf8(missing), "", 1), SE_ERR_FNF);
}

TEST(ShellExecuteVerb, RunasStartsTheProgramWithItsParameters) {
    if (!quorlin::wintest::running_on_wine()) GTEST_SKIP() << "on Windows \"runas\" asks the user for consent";
    quorlin::wintest::ScopedProfile profile;
    auto machine = quorlin::wintest::make_machine();
    const auto marker = profile.path() / L"started marker.txt";
    // Holds the parameters only, since the program goes to shell_execute separately. The quoting
    // keeps "two words" and the marker's path, which has a space, one argument each.
    const std::wstring parameters =
        quorlin::platform::win::join_arguments({L"--scenario", L"touch", marker.wstring(), L"two words", L"\u00fc"});
    const auto value = machine->shell()->shell_execute("runas", quorlin::wintest::utf8(quorlin::wintest::self_path().wstring()),
                                                       quorlin::wintest::utf8(parameters), SW_SHOWNORMAL);
    EXPECT_GT(value, 32);
    // The program runs on its own; wait (generously) for its mark.
    for (int i = 0; i < 600 && !std::filesystem::exists(marker); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(std::filesystem::exists(marker));
    std::ifstream in(marker, std::ios::binary);
    const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content, "two words\n\xC3\xBC\n");
}

TEST(ShellExecuteVerb, TextThatWouldChangeTheCommandIsRefusedBeforeTheCall) {
    auto machine = quorlin::wintest::make_machine();
    quorlin::platform::Shell& shell = *machine->shell();
    const std::string self = quorlin::wintest::utf8(quorlin::wintest::self_path().wstring());
    // The explicit length of 28 keeps the null and the text behind it; without it the string would
    // stop after 18 characters and the case would test nothing.
    EXPECT_THROW(shell.shell_execute("runas", self, std::string("--scenario touch x\0 && other", 28), 1), std::invalid_argument);
    EXPECT_THROW(shell.shell_execute("runas", std::string("C:\\a.exe\0b.exe", 14), "", 1), std::invalid_argument);
    // The byte 0xFF never occurs in valid UTF-8, so this verb has no wide form.
    EXPECT_THROW(shell.shell_execute("run\xff", self, "", 1), std::invalid_argument);
}

}  // namespace
