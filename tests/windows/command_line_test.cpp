// Quoting arguments for a program Windows starts: the text written, and the
// system's own split of it giving every argument back unchanged.
#include "support.h"

#include <gtest/gtest.h>
#include <shellapi.h>

#include "platform/windows/command_line.h"

using quorlin::platform::win::join_arguments;
using quorlin::platform::win::quote_argument;

namespace {

// What CommandLineToArgvW makes of the parameters after a program's name.
std::vector<std::wstring> split(const std::wstring& parameters) {
    // The first token of a command line is split by simpler rules than the rest, so a program name
    // fills that place and the loop starts at 1.
    const std::wstring line = L"program.exe " + parameters;
    int count = 0;
    LPWSTR* raw = CommandLineToArgvW(line.c_str(), &count);
    std::vector<std::wstring> out;
    for (int i = 1; i < count; ++i) out.emplace_back(raw[i]);
    // The pointers and their strings share one block, so a single LocalFree, after the copying,
    // releases both.
    LocalFree(raw);
    return out;
}

struct QuoteCase {
    const char* title;
    std::wstring argument;
    std::wstring quoted;
};

TEST(QuoteArgument, TableOfArgumentsAndTheirText) {
    const std::vector<QuoteCase> cases = {
        {"plain", L"--minimized", L"--minimized"},
        {"backslashes without a quote stay single", LR"(C:\Program Files\x)", LR"("C:\Program Files\x")"},
        {"blank", L"two words", L"\"two words\""},
        {"tab", L"a\tb", L"\"a\tb\""},
        {"empty", L"", L"\"\""},
        {"quote", L"say \"hi\"", LR"("say \"hi\"")"},
        {"quote without blanks", L"a\"b", LR"("a\"b")"},
        {"backslashes before a quote", LR"(a\\"b)", LR"("a\\\\\"b")"},
        {"trailing backslash", LR"(C:\some folder\)", LR"("C:\some folder\\")"},
        {"trailing backslash, no blank", LR"(C:\dir\)", LR"(C:\dir\)"},
        {"non-ASCII", L"\u00e7\u65e5 \U0001F600", L"\"\u00e7\u65e5 \U0001F600\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        EXPECT_EQ(quote_argument(c.argument), c.quoted);
        EXPECT_EQ(split(c.quoted), std::vector<std::wstring>{c.argument});
    }
}

TEST(JoinArguments, TheSystemsSplitGivesEveryArgumentBack) {
    const std::vector<std::wstring> arguments = {
        L"--scan", L"", L"two words", LR"(C:\trailing\)", LR"(C:\with blank\)", L"\"", L"\\\"", L"\\\\", L"a\"b c", L"\u011f",
    };
    EXPECT_EQ(split(join_arguments(arguments)), arguments);
    // No arguments give an empty text, whereas one empty argument is written as a pair of quotes,
    // without which the split would drop it.
    EXPECT_EQ(join_arguments({}), L"");
    EXPECT_EQ(join_arguments({L"a", L"b c"}), L"a \"b c\"");
}

}  // namespace
