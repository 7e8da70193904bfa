#pragma once
// One instance per user: the lock file app.lock in the data directory holds the
// decimal process id of the instance that runs. And the parameter text for
// starting the program again elevated.

#include <filesystem>
#include <string>
#include <vector>

#include "platform/machine.h"

namespace quorlin {

// <home>/.quorlin_optimizer/app.lock; creates the data directory when missing.
std::filesystem::path get_lock_file(const std::filesystem::path& home);

// True when this process may run: it now holds the lock, or the lock cannot be
// handled at all (logged). False when the lock names a process that exists.
bool acquire_lock(platform::Machine& machine = platform::current_machine());

// The arguments (program name excluded) joined with one space; an argument
// containing a space is wrapped in double quotes, nothing else is escaped.
std::string build_relaunch_parameters(const std::vector<std::string>& arguments);

}  // namespace quorlin
