// The process's console on Windows: whether a person can be asked on standard
// input, and leaving redirected outputs where they lead.

#include <gtest/gtest.h>
#include <windows.h>

#include "platform/console.h"

namespace {

using quorlin::platform::attach_outputs_to_parent_console;
using quorlin::platform::standard_input_is_terminal;

// Puts a handle in place of a standard one for one test.
class StandardHandle {
public:
    // saved_ is read in the initializer list, before the body installs the replacement, so the
    // destructor can put back what stood there on entry. Neither handle is closed by this class;
    // the test that made one closes it.
    StandardHandle(DWORD which, HANDLE replacement) : which_(which), saved_(GetStdHandle(which)) {
        SetStdHandle(which_, replacement);
    }
    ~StandardHandle() { SetStdHandle(which_, saved_); }
    StandardHandle(const StandardHandle&) = delete;
    StandardHandle& operator=(const StandardHandle&) = delete;

private:
    DWORD which_;
    HANDLE saved_;
};

TEST(Console, NoQuestionIsAskedOfAPipeTheNulDeviceOrNothing) {
    HANDLE read_end = nullptr, write_end = nullptr;
    ASSERT_TRUE(CreatePipe(&read_end, &write_end, nullptr, 0));
    HANDLE nul = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                             nullptr);
    ASSERT_NE(nul, INVALID_HANDLE_VALUE);
    // The NUL row is the telling one: Windows reports it as a character device, just as it does a
    // console, so the file type alone would not tell them apart.
    const struct {
        const char* what;
        HANDLE handle;
    } rows[] = {{"pipe", read_end}, {"NUL", nul}, {"no handle", nullptr}, {"invalid", INVALID_HANDLE_VALUE}};
    for (const auto& row : rows) {
        // Lives for one pass, so standard input is restored before the next row and before the
        // handles are closed.
        StandardHandle input(STD_INPUT_HANDLE, row.handle);
        EXPECT_FALSE(standard_input_is_terminal()) << row.what;
    }
    CloseHandle(nul);
    CloseHandle(read_end);
    CloseHandle(write_end);
}

TEST(Console, RedirectedOutputsStayWhereTheyLead) {
    HANDLE read_end = nullptr, write_end = nullptr;
    ASSERT_TRUE(CreatePipe(&read_end, &write_end, nullptr, 0));
    {
        // Both outputs share the pipe's write end. The guards go at the inner brace, so neither
        // output still names the pipe when it is closed.
        StandardHandle output(STD_OUTPUT_HANDLE, write_end);
        StandardHandle error(STD_ERROR_HANDLE, write_end);
        attach_outputs_to_parent_console();
        EXPECT_EQ(GetStdHandle(STD_OUTPUT_HANDLE), write_end);
        EXPECT_EQ(GetStdHandle(STD_ERROR_HANDLE), write_end);
    }
    CloseHandle(read_end);
    CloseHandle(write_end);
}

}  // namespace
