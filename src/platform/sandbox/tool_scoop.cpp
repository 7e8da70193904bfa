// The simulated Scoop, answered from packages.json:
//
//   {
//     "tools": {"scoop": true},          // absent or false: scoop cannot be started
//     "scoop": {
//       "packages": [
//         {"name": "firefox", "bucket": "extras",
//          "installed": "119.0",          // optional: not installed when absent
//          "available": "120.0",          // optional: nothing newer when absent
//          // optional planned outcome of an update, replacing the usual answer:
//          "update_exit_code": 1, "update_output": "...", "update_error": "..."}
//       ]
//     }
//   }
//
// Faults in machine.json: "scoop_hangs" (every run times out at once).
// Commands: --version; search {query} (names containing the query, any case,
// in Scoop's table); update {name}, which raises the installed version to the
// available one. Lines end in CR LF as on Windows.

#include <algorithm>
#include <array>

#include "platform/sandbox/facilities.h"
#include "platform/text.h"

namespace quorlin::platform::sandbox {

namespace {

using Json = ToolState;

// Answers a few Scoop commands from the package list in the machine's JSON state. run_scoop checks
// that the tool is listed, then for the hang fault, and only then picks a command. Searching works
// on its own copy of the state and saves nothing. Updating takes the state mutex and loads the
// file afresh, so that its change builds on the current content and not on what run_scoop read
// earlier; it saves only when a version is replaced.
Json& packages_of(Json& state) { return tool_packages(state, "scoop"); }

// A text that already fills the column is returned whole, never cut, which also keeps the
// subtraction from wrapping.
std::string pad(const std::string& s, std::size_t width) { return s.size() >= width ? s : s + std::string(width - s.size(), ' '); }

// Takes the state by value because packages_of needs a mutable reference while the caller's state
// is const.
ProcessResult search(Json state, const std::vector<std::string>& args) {
    const std::string query = lower_ascii(first_operand(args));
    std::vector<std::array<std::string, 3>> rows;
    for (const auto& p : packages_of(state)) {
        if (!p.is_object()) continue;
        const std::string name = text_field(p, "name");
        // An empty query is found at position 0 of any name, so it lists every package that has
        // one.
        if (name.empty() || lower_ascii(name).find(query) == std::string::npos) continue;
        std::string version = text_field(p, "available");
        // The available version goes first: a package with 119.0 installed and 120.0 available is
        // listed as 120.0.
        if (version.empty()) version = text_field(p, "installed");
        std::string bucket = text_field(p, "bucket");
        if (bucket.empty()) bucket = "main";
        rows.push_back({name, version, bucket});
    }
    if (rows.empty()) return ended(1, "", "WARN  No matches found.\r\n");
    // Start values are the lengths of the headings Name, Version and Source, so a column never
    // gets narrower than its title. A longest version of "120.0" leaves the second at 7.
    std::array<std::size_t, 3> width = {4, 7, 6};
    for (const auto& r : rows)
        for (std::size_t i = 0; i < 3; ++i) width[i] = std::max(width[i], r[i].size());
    std::string out = "Results from local buckets...\r\n\r\n";
    out += pad("Name", width[0]) + " " + pad("Version", width[1]) + " " + pad("Source", width[2]) + " Binaries\r\n";
    out += pad("----", width[0]) + " " + pad("-------", width[1]) + " " + pad("------", width[2]) + " --------\r\n";
    for (const auto& r : rows) out += pad(r[0], width[0]) + " " + pad(r[1], width[1]) + " " + pad(r[2], width[2]) + "\r\n";
    return ended(0, out + "\r\n");
}

ProcessResult update(SandboxMachine& machine, const std::vector<std::string>& args) {
    const std::string name = first_operand(args);
    std::lock_guard lock(machine.state_mutex());
    Json state = machine.load_state("packages.json");
    if (name.empty()) return ended(0, "Scoop was updated successfully!\r\n");
    for (auto& p : packages_of(state)) {
        // The whole name must match here, ignoring case, whereas search accepts a part of it.
        if (!p.is_object() || lower_ascii(text_field(p, "name")) != lower_ascii(name)) continue;
        // Checked before the installed version, so a planned outcome also answers for a package
        // that is not installed; this path saves nothing.
        if (auto planned = planned_outcome(p, "update")) return *planned;
        const std::string installed = text_field(p, "installed");
        const std::string available = text_field(p, "available");
        // Leaves the loop for the "not installed" error at the end, without trying a later entry
        // of the same name.
        if (installed.empty()) break;
        // Versions are compared as text for equality, not by order, so any differing available
        // version counts as an update.
        if (available.empty() || available == installed) {
            return ended(0, "WARN  " + text_field(p, "name") + ": " + installed + " (latest version)\r\n" +
                                "Latest versions for all apps are installed! For more information try 'scoop status'\r\n");
        }
        // p refers into state, so the save below includes this change. The old version was copied
        // before, which lets the message still show "119.0 -> 120.0".
        p["installed"] = available;
        machine.save_state("packages.json", state);
        return ended(0, "Updating one outdated app:\r\nUpdating '" + text_field(p, "name") + "' (" + installed + " -> " + available +
                            ")\r\nDownloading new version\r\nChecking hash of " + text_field(p, "name") + " ... ok.\r\n"
                            "Uninstalling '" + text_field(p, "name") + "' (" + installed + ")\r\nInstalling '" + text_field(p, "name") +
                            "' (" + available + ") [64bit]\r\n'" + text_field(p, "name") + "' (" + available +
                            ") was installed successfully!\r\n");
    }
    // Reached when no entry matches and when the matching one has no installed version.
    return ended(1, "", "ERROR '" + name + "' is not installed.\r\n");
}

}  // namespace

ProcessResult run_scoop(SandboxMachine& machine, const ProcessRequest& request) {
    const auto state = machine.load_state("packages.json");
    // Comes before the hang fault, so a machine without scoop reports it as not found instead of
    // timing out.
    if (!tool_listed(state, "scoop")) return not_found(request.arguments.front());
    if (machine.fault("scoop_hangs")) return timed_out(request);

    const auto& args = request.arguments;
    if (args.size() < 2) return ended(0, "Usage: scoop <command> [<args>]\r\n");
    // Lower-cased for the comparisons only; the error at the end quotes the command as it was
    // typed.
    const std::string command = lower_ascii(args[1]);
    if (command == "--version") return ended(0, "Current Scoop version:\r\nv0.3.1 - Released at 2022-11-15\r\n");
    if (command == "search") return search(state, args);
    if (command == "update") return update(machine, args);
    return ended(1, "", "scoop: '" + args[1] + "' isn't a scoop command. See 'scoop help'.\r\n");
}

}  // namespace quorlin::platform::sandbox
