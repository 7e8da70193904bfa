#pragma once
// Privilege helpers for callers that want them; start-up carries its own
// elevation step and does not use these.

#include <string>
#include <vector>

#include "platform/machine.h"

namespace quorlin {

// On a Windows machine: IsUserAnAdmin answers non-zero. Elsewhere: the
// effective user is root. Any failure gives false.
bool is_admin(platform::Machine& machine = platform::current_machine());

// Returns at once when is_admin(). A program built for Windows starts itself
// again through the elevation prompt with the same arguments and ends with
// exit code 0 (1 with "Admin elevation failed: {error}" on stdout when that
// cannot be done). Elsewhere it prints a warning on stdout and returns.
// `arguments` is the command line with the program first; empty means the
// running application's own.
void elevate_if_needed(const std::vector<std::string>& arguments = {},
                       platform::Machine& machine = platform::current_machine());

}  // namespace quorlin
