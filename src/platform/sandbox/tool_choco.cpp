// The simulated Chocolatey, answered from packages.json:
//
//   {
//     "tools": {"choco": true},          // absent or false: choco cannot be started
//     "choco": {
//       "version": "2.2.2",               // optional, printed by --version
//       "packages": [
//         {"id": "googlechrome", "title": "Google Chrome",
//          "installed": "119.0.6045.160", // optional: not installed when absent
//          "available": "120.0.6099.71",  // optional: nothing newer when absent
//          // optional planned outcome of an upgrade, replacing the usual answer:
//          "upgrade_exit_code": 1, "upgrade_output": "...", "upgrade_error": "..."}
//       ]
//     }
//   }
//
// Faults in machine.json: "choco_hangs" (every run times out at once).
// Commands: --version; search {name} [--exact] [--limit-output] (an exact search
// matches the identifier or the title in any letter case); upgrade {id} [-y]
// [--no-progress], which raises the installed version to the available one.
// Lines end in CR LF as on Windows.

#include <algorithm>

#include "platform/sandbox/facilities.h"
#include "platform/text.h"

namespace quorlin::platform::sandbox {

namespace {

using Json = ToolState;

// Only the argument is lowered, so `flag` must be passed in lower case. The scan starts after the
// program name, which means `args` must hold at least one element.
bool has_flag(const std::vector<std::string>& args, const char* flag) {
    return std::any_of(args.begin() + 1, args.end(), [&](const std::string& a) { return lower_ascii(a) == flag; });
}

Json& packages_of(Json& state) { return tool_packages(state, "choco"); }

// Answers the bare version number; callers put "Chocolatey v" in front where a heading is wanted.
// A missing or empty "version" leaves the default standing.
std::string banner(const Json& state) {
    std::string version = "2.2.2";
    if (state.contains("choco") && state["choco"].is_object()) {
        const std::string v = text_field(state["choco"], "version");
        if (!v.empty()) version = v;
    }
    return version;
}

ProcessResult search(const Json& state, const std::vector<std::string>& args) {
    const std::string query = lower_ascii(first_operand(args));
    const bool exact = has_flag(args, "--exact") || has_flag(args, "-e");
    const bool limit = has_flag(args, "--limit-output") || has_flag(args, "-r");
    // packages_of needs a state it may modify, while this one is const, so the search walks a
    // private copy that is never saved.
    Json copy = state;
    std::string out = limit ? "" : "Chocolatey v" + banner(state) + "\r\n";
    int found = 0;
    for (const auto& p : packages_of(copy)) {
        if (!p.is_object()) continue;
        // An empty query without --exact is found in every string, so it lists each package that
        // has an id.
        const std::string id = text_field(p, "id");
        const std::string title = text_field(p, "title");
        const bool match = exact ? (lower_ascii(id) == query || lower_ascii(title) == query)
                                 : (lower_ascii(id).find(query) != std::string::npos ||
                                    lower_ascii(title).find(query) != std::string::npos);
        if (!match || id.empty()) continue;
        // The version on offer wins over the installed one: with 119.0.6045.160 installed and
        // 120.0.6099.71 available, --limit-output gives "googlechrome|120.0.6099.71".
        std::string version = text_field(p, "available");
        if (version.empty()) version = text_field(p, "installed");
        out += limit ? id + "|" + version + "\r\n" : id + " " + version + " [Approved]\r\n";
        ++found;
    }
    if (!limit) out += std::to_string(found) + " packages found.\r\n";
    return ended(0, out);
}

// Loads the state afresh under the lock and keeps the lock until after the save, so no other
// holder of the mutex can change packages.json in between. Only a completed upgrade writes the
// file.
ProcessResult upgrade(SandboxMachine& machine, const std::vector<std::string>& args) {
    const std::string id = first_operand(args);
    std::lock_guard lock(machine.state_mutex());
    Json state = machine.load_state("packages.json");
    const std::string head = "Chocolatey v" + banner(state) + "\r\nUpgrading the following packages:\r\n" + id +
                             "\r\nBy upgrading, you accept licenses for the packages.\r\n";
    if (id.empty()) return ended(1, head, "A package name is required.\r\n");

    Json& packages = packages_of(state);
    for (auto& p : packages) {
        if (!p.is_object() || lower_ascii(text_field(p, "id")) != lower_ascii(id)) continue;
        // A planned outcome comes before any version check and returns without saving, so the
        // installed version stays as it was whatever exit code was planned.
        if (auto planned = planned_outcome(p, "upgrade")) return *planned;
        const std::string installed = text_field(p, "installed");
        const std::string available = text_field(p, "available");
        // Versions are compared as plain text for equality, not ranked. Once an upgrade has copied
        // 120.0.6099.71 into "installed", a second run finds both equal and reports 0/1 with exit
        // code 0.
        if (available.empty() || available == installed) {
            return ended(0, head + id + " v" + installed + " is the latest version available based on your source(s).\r\n\r\n" +
                                "Chocolatey upgraded 0/1 packages.\r\n See the log for details (C:\\ProgramData\\chocolatey\\logs\\chocolatey.log).\r\n");
        }
        std::string out = head;
        // A package that is listed but not installed is installed by the same command, and the
        // closing lines are the same as for an upgrade.
        if (installed.empty()) {
            out += id + " is not installed. Installing...\r\n";
        } else {
            out += "\r\nYou have " + id + " v" + installed + " installed. Version " + available +
                   " is available based on your source(s).\r\n";
        }
        out += "Downloading " + id + " " + available + "...\r\n";
        out += " The upgrade of " + id + " was successful.\r\n\r\nChocolatey upgraded 1/1 packages.\r\n";
        // `p` refers into `state`, so this assignment is what the save below writes out.
        p["installed"] = available;
        machine.save_state("packages.json", state);
        return ended(0, out);
    }
    // Reached only when no entry has this id, since each match returns from inside the loop.
    return ended(1,
                 head + id + " not installed. The package was not found with the source(s) listed.\r\n\r\n" +
                     "Chocolatey upgraded 0/1 packages. 1 packages failed.\r\n",
                 "Failures\r\n - " + id + " - " + id + " not installed. The package was not found with the source(s) listed.\r\n");
}

}  // namespace

// Presence is checked first, so an unlisted choco is reported as not found even while the hang
// fault is on. The fault in turn comes before any argument is read, so --version times out too.
ProcessResult run_choco(SandboxMachine& machine, const ProcessRequest& request) {
    const auto state = machine.load_state("packages.json");
    if (!tool_listed(state, "choco")) return not_found(request.arguments.front());
    if (machine.fault("choco_hangs")) return timed_out(request);

    const auto& args = request.arguments;
    if (args.size() < 2) return ended(1, "Chocolatey v" + banner(state) + "\r\nPlease run 'choco -?' for help.\r\n");
    const std::string command = lower_ascii(args[1]);
    if (command == "--version" || command == "-v") return ended(0, banner(state) + "\r\n");
    // These work on the snapshot loaded above, without taking the lock here; upgrade ignores that
    // snapshot and reads its own.
    if (command == "search" || command == "find" || command == "list") return search(state, args);
    if (command == "upgrade") return upgrade(machine, args);
    // The message quotes the command as it was typed, not the lowered copy used for matching.
    return ended(1, "Chocolatey v" + banner(state) + "\r\n", "Could not find a command registered that meets '" + args[1] + "'.\r\n");
}

}  // namespace quorlin::platform::sandbox
