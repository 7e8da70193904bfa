#pragma once
// The facilities of the simulated machine, each in a file of its own.

#include <optional>
#include <string>
#include <vector>

#include "platform/sandbox/sandbox_machine.h"

namespace quorlin::platform::sandbox {

std::unique_ptr<Registry> make_registry(SandboxMachine& machine);  // registry.json
std::unique_ptr<Com> make_com(SandboxMachine& machine);            // windows_update.json, recycle_bin.json
std::unique_ptr<Shell> make_shell(SandboxMachine& machine);        // recycle_bin.json, machine.json

// Outside programs answered in-process. Each gets the whole request (argument 0
// is the program as called) and answers what the real tool would; a tool that
// "hangs" answers ProcessOutcome::TimedOut at once. Lines are handed to
// request.on_stdout_line by the runner, from stdout_bytes. A request whose stop
// flag is already set reaches no tool: the runner answers Stopped.
using Tool = ProcessResult (*)(SandboxMachine& machine, const ProcessRequest& request);

ProcessResult run_winget(SandboxMachine& machine, const ProcessRequest& request);      // packages.json
ProcessResult run_schtasks(SandboxMachine& machine, const ProcessRequest& request);    // tasks.json
ProcessResult run_net(SandboxMachine& machine, const ProcessRequest& request);         // services.json
ProcessResult run_choco(SandboxMachine& machine, const ProcessRequest& request);       // packages.json
ProcessResult run_scoop(SandboxMachine& machine, const ProcessRequest& request);       // packages.json
ProcessResult run_powershell(SandboxMachine& machine, const ProcessRequest& request);  // web.json, packages.json

// Small helpers for tools.
ProcessResult ended(std::int32_t exit_code, std::string out, std::string err = {});
ProcessResult not_found(const std::string& program);
// The program is there but may not be run (no execute permission).
ProcessResult access_denied(const std::string& program);
ProcessResult timed_out(const ProcessRequest& request);
ProcessResult stopped();
// Takes as long as a real program that never answers: returns Stopped once the
// request's stop flag is set, or TimedOut at its time limit (never, without one).
// The caller holds no lock of the machine meanwhile.
ProcessResult wait_for_stop(const ProcessRequest& request);

// For the package tools kept in packages.json (choco, scoop).
using ToolState = nlohmann::ordered_json;
// object[key] when it is text, else "".
std::string text_field(const ToolState& object, const char* key);
// The first argument after the command that is not an option, or "".
std::string first_operand(const std::vector<std::string>& arguments);
// True when packages.json lists the tool: "tools": {"<tool>": true}.
bool tool_listed(const ToolState& state, const char* tool);
// state[tool]["packages"], made an empty list when missing or malformed.
ToolState& tool_packages(ToolState& state, const char* tool);
// The outcome a package plans for `verb` instead of the usual answer:
// "<verb>_exit_code" (1 when not an integer), "<verb>_output", "<verb>_error".
std::optional<ProcessResult> planned_outcome(const ToolState& package, const std::string& verb);

}  // namespace quorlin::platform::sandbox
