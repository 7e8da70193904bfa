#pragma once
// The pieces the Windows machine is assembled from. Standard C++ and Win32 only.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/machine.h"

namespace quorlin::platform::win {

std::unique_ptr<Registry> make_registry();
std::unique_ptr<Com> make_com();
std::unique_ptr<Shell> make_shell();

// An environment variable of this process in UTF-16; nothing when unset.
std::optional<std::wstring> environment(const wchar_t* name);

// Whether a process with this identifier exists; asks, and delivers nothing to it.
ProbeResult probe_process(std::int64_t pid);
// The program file of a running process; nothing when it cannot be told.
std::optional<std::filesystem::path> process_image(std::int64_t pid);

// The Windows machine's relaunch_elevated: when the process is no
// administrator, asks `shell` to start `files`' executable_path() with the
// "runas" verb and `arguments` quoted by join_arguments. The user's answer at
// the prompt comes back as ShellExecuteW's value. Apart from the machine so a
// test can hand in a shell that answers as the prompt would.
Elevation relaunch_elevated(Shell& shell, FileSystem& files, const std::vector<std::string>& arguments,
                            std::string& error);

}  // namespace quorlin::platform::win
