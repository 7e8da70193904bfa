#pragma once
// The process's own console, which differs between Windows and POSIX. One
// implementation per system, chosen when the program is linked:
// platform/posix/console.cpp and platform/windows/console.cpp.

namespace quorlin::platform {

// Whether standard input is a terminal a person can answer a question at
// (not a pipe, a file or nothing).
bool standard_input_is_terminal();

}  // namespace quorlin::platform
