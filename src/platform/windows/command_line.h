#pragma once
// Command-line text for programs Windows starts. A started program gets one
// line of text and splits it itself (CommandLineToArgvW, or the C runtime's
// identical rules); this writes arguments so that split hands back each one
// unchanged, blanks, quotes and trailing backslashes included. Standard C++ only.

#include <string>
#include <string_view>
#include <vector>

namespace quorlin::platform::win {

// One argument: as it is when nothing in it needs protecting, otherwise in
// double quotes, with each quote escaped and the backslashes before a quote
// (or before the closing quote) doubled. An empty argument is "".
std::wstring quote_argument(std::wstring_view argument);

// The arguments quoted and joined by single blanks. For the text after the
// program's name (ShellExecuteW's parameters); the name itself follows other
// rules and is not written with this.
std::wstring join_arguments(const std::vector<std::wstring>& arguments);

}  // namespace quorlin::platform::win
