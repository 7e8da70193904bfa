// winget on the simulated machine, answered from packages.json:
//
//   {
//     "tools": {"winget": true},        // false: winget is not installed (cannot be started)
//     "winget": {
//       "version": "v1.7.10861",
//       "packages": [
//         {
//           "name": "Mozilla Firefox (x64 en-US)",
//           "id": "Mozilla.Firefox",
//           "version": "124.0.1",       // installed version
//           "available": "125.0.2",     // empty or equal to "version": nothing to upgrade
//           "source": "winget",
//           "explicit": false,          // true: listed in the second table (needs explicit targeting)
//           "pinned": false,            // true: left out of the listing, counted in its closing sentence
//           "upgrade": {                // optional plan for "upgrade --id": what happens instead of success
//             "exit_code": 2316632107,  // full 32-bit value, unsigned or signed
//             "stdout": "...",          // replaces the standard output
//             "stderr": "...",
//             "hang": false,            // true: the run times out
//             "apply": false            // whether the installed version changes (default: exit code 0 or 3010)
//           }
//         }
//       ],
//       "catalog": [{"name": "...", "id": "...", "available": "...", "source": "winget"}],  // searchable, not installed
//       "column_limit": 30,     // optional: the listing cuts a longer name or id to this many
//                               // console columns, its last one "…", as a narrow console does
//       "calls": [["upgrade", "--id", "..."]]   // written by the machine: the last 50 command lines
//     },
//     "choco": ..., "scoop": ...        // other tools' data, left alone here
//   }
//
// Fault switches in machine.json: "winget_missing" (cannot be started),
// "winget_blocked" (there, but may not be run: access denied), "winget_hangs"
// (every run times out at once), "winget_waits" (the upgrade listing really
// takes its time: it answers only when the caller stops it or at its time limit,
// holding no lock of the machine meanwhile).
//
// Commands: "--version"; "upgrade" (the listing; with --include-unknown,
// --accept-source-agreements, --include-pinned); "upgrade --id {id}" (or a
// query word) with the agreement, --silent, --force, --disable-interactivity
// and --scope options, and --exact (the identifier as given, letter case
// included; without it an identifier matches any that contains it); "search
// {name}" with --exact; "export -o {file}" (the installed packages that have a
// source, by their full identifiers, as winget's export file). Output lines end in CR LF,
// progress lines in a lone CR. Tables are padded to the widest value of each
// column, counted in console columns, with one space between columns: written
// by platform/winget_table, the module that reads them, so both count alike.

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>

#include "platform/sandbox/facilities.h"
#include "platform/sandbox/state_util.h"
#include "platform/text.h"
#include "platform/winget_table.h"

namespace quorlin::platform::sandbox {

namespace {

constexpr const char* kStateFile = "packages.json";
constexpr std::int32_t kNoApplicationsFound = static_cast<std::int32_t>(0x8A150014u);
constexpr std::int32_t kUpdateNotApplicable = static_cast<std::int32_t>(0x8A15002Bu);
constexpr std::int32_t kInvalidArguments = static_cast<std::int32_t>(0x8A150001u);
constexpr std::int32_t kMultipleFound = static_cast<std::int32_t>(0x8A150011u);

// The busy indicator winget draws before its answer.
const std::string kSpinner = "   - \r   \\ \r   | \r   / \r" + std::string(40, ' ') + "\r";

std::string text_of(const Json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool upgradable(const Json& p) {
    const std::string available = text_of(p, "available");
    return !available.empty() && available != text_of(p, "version");
}

// `value` cut to `limit` console columns with "…" as the last, as winget
// cuts what does not fit its column; 0: no limit.
std::string cut_to(const std::string& value, std::size_t limit) {
    if (limit == 0 || console_width(value) <= limit) return value;
    std::string out;
    std::size_t width = 0, at = 0;
    while (at < value.size()) {
        const std::size_t start = at;
        const auto cp = next_code_point(value, at);
        const std::size_t w = cp ? static_cast<std::size_t>(std::max(0, console_width(*cp))) : 1;
        if (width + w + 1 > limit) break;
        width += w;
        out.append(value, start, at - start);
    }
    return out + std::string(kWingetCutMark);
}

std::string listing(const Json& packages, bool include_pinned, std::size_t column_limit) {
    std::vector<std::vector<std::string>> normal, targeted;
    std::size_t pinned = 0;
    for (const auto& p : packages) {
        if (!p.is_object() || !upgradable(p)) continue;
        if (p.value("pinned", false) && !include_pinned) {
            ++pinned;
            continue;
        }
        std::vector<std::string> row = {cut_to(text_of(p, "name"), column_limit),
                                        cut_to(text_of(p, "id"), column_limit), text_of(p, "version"),
                                        text_of(p, "available"), text_of(p, "source")};
        (p.value("explicit", false) ? targeted : normal).push_back(row);
    }
    if (normal.empty() && targeted.empty() && pinned == 0) return kSpinner + "No installed package found matching input criteria.\r\n";
    const std::vector<std::string> header = {"Name", "Id", "Version", "Available", "Source"};
    std::string out = kSpinner;
    if (!normal.empty()) {
        out += format_winget_table(header, normal);
        out += std::to_string(normal.size()) + (normal.size() == 1 ? " upgrade available.\r\n" : " upgrades available.\r\n");
    }
    if (pinned > 0) {
        out += std::to_string(pinned) +
               " package(s) have pins that prevent upgrade. Use the 'winget pin' command to view and edit pins. "
               "Using the --include-pinned argument may show more results.\r\n";
    }
    if (!targeted.empty()) {
        out += "\r\nThe following packages have an upgrade available, but require explicit targeting for upgrade:\r\n";
        out += format_winget_table(header, targeted);
    }
    return out;
}

std::string success_output(const Json& p) {
    const std::string id = text_of(p, "id"), available = text_of(p, "available");
    std::ostringstream out;
    out << "Found " << text_of(p, "name") << " [" << id << "] Version " << available << "\r\n"
        << "This application is licensed to you by its owner.\r\n"
        << "Microsoft is not responsible for, nor does it grant any licenses to, third-party packages.\r\n"
        << "Downloading https://packages.example.net/" << id << "/" << available << "/setup.exe\r\n"
        << "  \u2588\u2588\u2588\u2588\u2588\u2592\u2592\u2592\u2592\u2592\u2592\u2592\u2592\u2592\u2592  10.0 MB / 30.0 MB\r"
        << "  \u2588\u2588\u2588\u2588\u2588\u2588\u2588\u2588\u2588\u2588\u2592\u2592\u2592\u2592\u2592  20.0 MB / 30.0 MB\r"
        << "  \u2588\u2588\u2588\u2588\u2588\u2588\u2588\u2588\u2588\u2588\u2588\u2588\u2588\u2588\u2588  30.0 MB / 30.0 MB\r\n"
        << "Successfully verified installer hash\r\n"
        << "Starting package install...\r\n"
        << "Successfully installed\r\n";
    return out.str();
}

std::string failure_output(const Json& p, std::int32_t code) {
    std::ostringstream out;
    out << "Found " << text_of(p, "name") << " [" << text_of(p, "id") << "] Version " << text_of(p, "available") << "\r\n"
        << "Downloading https://packages.example.net/" << text_of(p, "id") << "/" << text_of(p, "available")
        << "/setup.exe\r\n"
        << "Successfully verified installer hash\r\n"
        << "Starting package install...\r\n";
    if (code == 3010) out << "Successfully installed. Restart your PC to finish installation.\r\n";
    else out << "Installer failed with exit code: 1603\r\n";
    return out.str();
}

struct Arguments {
    std::string command;                 // "", "upgrade", "search"
    std::vector<std::string> positional;  // after the command
    std::map<std::string, std::string> options;
    std::vector<std::string> flags;
    std::string bad;  // first unknown option
    bool has(const std::string& flag) const { return std::find(flags.begin(), flags.end(), flag) != flags.end(); }
};

Arguments parse(const std::vector<std::string>& args) {
    static const std::vector<std::string> with_value = {"--id", "--name", "--query", "-q", "--scope", "--source", "-s",
                                                        "--locale", "--log", "-o", "--override", "--location", "-l",
                                                        "--architecture", "-a", "--version", "-v", "--moniker", "--output"};
    static const std::vector<std::string> flags = {
        "--accept-package-agreements", "--accept-source-agreements", "--silent", "-h", "--force",
        "--disable-interactivity", "--include-unknown", "-u", "--unknown", "--include-pinned", "--exact", "-e",
        "--interactive", "-i", "--all", "-r", "--recurse", "--verbose", "--verbose-logs"};
    Arguments a;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (a.command.empty() && !arg.starts_with("-")) {
            a.command = lower_ascii(arg);
        } else if (a.command.empty() && (arg == "--version" || arg == "-v")) {
            a.flags.push_back("--version");
        } else if (std::find(with_value.begin(), with_value.end(), arg) != with_value.end()) {
            if (i + 1 >= args.size()) {
                if (a.bad.empty()) a.bad = arg;
            } else {
                a.options[arg] = args[++i];
            }
        } else if (std::find(flags.begin(), flags.end(), arg) != flags.end()) {
            a.flags.push_back(arg);
        } else if (!arg.starts_with("-")) {
            a.positional.push_back(arg);
        } else if (a.bad.empty()) {
            a.bad = arg;
        }
    }
    return a;
}

void record_call(Json& state, const std::vector<std::string>& args) {
    Json& calls = state["winget"]["calls"];
    if (!calls.is_array()) calls = Json::array();
    calls.push_back(std::vector<std::string>(args.begin() + 1, args.end()));
    while (calls.size() > 50) calls.erase(calls.begin());
}

ProcessResult upgrade_one(SandboxMachine& machine, Json& state, const ProcessRequest& request, const std::string& query,
                          bool exact) {
    Json& packages = state["winget"]["packages"];
    std::vector<std::size_t> found;
    if (packages.is_array()) {
        for (std::size_t i = 0; i < packages.size(); ++i)
            if (packages[i].is_object() && (exact ? text_of(packages[i], "id") == query
                                                  : equals_ignoring_ascii_case(text_of(packages[i], "id"), query)))
                found.push_back(i);
        if (found.empty() && !exact)
            for (std::size_t i = 0; i < packages.size(); ++i)
                if (packages[i].is_object() &&
                    lower_ascii(text_of(packages[i], "id")).find(lower_ascii(query)) != std::string::npos)
                    found.push_back(i);
    }
    if (found.empty()) return ended(kNoApplicationsFound, "No installed package found matching input criteria.\r\n");
    if (found.size() > 1) {
        std::string out = "Multiple installed packages found matching input criteria. Please refine the input.\r\n";
        std::vector<std::vector<std::string>> rows;
        for (auto i : found) rows.push_back({text_of(packages[i], "name"), text_of(packages[i], "id")});
        return ended(kMultipleFound, out + format_winget_table({"Name", "Id"}, rows));
    }
    Json& p = packages[found.front()];
    const Json plan = p.value("upgrade", Json::object());
    if (plan.is_object() && plan.value("hang", false)) return timed_out(request);
    if (!upgradable(p) && !(plan.is_object() && plan.contains("exit_code"))) {
        return ended(kUpdateNotApplicable,
                     "No available upgrade found.\r\nNo newer package versions are available from the configured sources.\r\n");
    }
    const std::int32_t code = plan.is_object() ? as_int32(plan.value("exit_code", Json(0)), 0) : 0;
    std::string out = plan.is_object() && plan.contains("stdout") ? text_of(plan, "stdout")
                                                                   : (code == 0 ? success_output(p) : failure_output(p, code));
    const std::string err = plan.is_object() ? text_of(plan, "stderr") : std::string();
    const bool apply = plan.is_object() && plan.contains("apply") ? plan.value("apply", false) : (code == 0 || code == 3010);
    if (apply && upgradable(p)) p["version"] = text_of(p, "available");
    machine.save_state(kStateFile, state);
    return ended(code, out, err);
}

ProcessResult export_packages(SandboxMachine& machine, const Json& winget, const Arguments& a) {
    if (!a.options.count("-o") && !a.options.count("--output"))
        return ended(kInvalidArguments, "Required argument not provided: 'output'\r\n");
    const std::string target = a.options.count("-o") ? a.options.at("-o") : a.options.at("--output");
    Json found = Json::array();
    for (const auto& p : winget.value("packages", Json::array()))
        if (p.is_object() && !text_of(p, "source").empty())
            found.push_back({{"PackageIdentifier", text_of(p, "id")}});
    const Json document = {
        {"$schema", "https://aka.ms/winget-packages.schema.2.0.json"},
        {"CreationDate", "2024-05-01T10:00:00.000-00:00"},
        {"Sources", Json::array({{{"Packages", found},
                                  {"SourceDetails", {{"Argument", "https://cdn.winget.microsoft.com/cache"},
                                                     {"Identifier", "Microsoft.Winget.Source_8wekyb3d8bbwe"},
                                                     {"Name", "winget"},
                                                     {"Type", "Microsoft.PreIndexed.Package"}}}}})},
        {"WinGetVersion", "1.7.10861"}};
    std::ofstream out(machine.host_path(target), std::ios::binary | std::ios::trunc);
    out << document.dump(2);
    out.close();
    if (!out) return ended(static_cast<std::int32_t>(0x8A15003Bu), "Failed to write the output file.\r\n");
    return ended(0, kSpinner);
}

ProcessResult search(const Json& winget, const Arguments& a) {
    std::string query = a.positional.empty() ? std::string() : a.positional.front();
    if (a.options.count("--name")) query = a.options.at("--name");
    if (a.options.count("--id")) query = a.options.at("--id");
    if (a.options.count("--query")) query = a.options.at("--query");
    const bool exact = a.has("--exact") || a.has("-e");
    std::vector<std::vector<std::string>> rows;
    auto consider = [&](const Json& p) {
        if (!p.is_object()) return;
        const std::string name = text_of(p, "name"), id = text_of(p, "id");
        const bool hit = exact ? (name == query || id == query)
                               : (lower_ascii(name).find(lower_ascii(query)) != std::string::npos ||
                                  lower_ascii(id).find(lower_ascii(query)) != std::string::npos);
        if (!hit) return;
        std::string version = text_of(p, "available");
        if (version.empty()) version = text_of(p, "version");
        rows.push_back({name, id, version, text_of(p, "source").empty() ? "winget" : text_of(p, "source")});
    };
    for (const char* list : {"packages", "catalog"}) {
        const auto it = winget.find(list);
        if (it != winget.end() && it->is_array())
            for (const auto& p : *it) consider(p);
    }
    if (query.empty() || rows.empty()) return ended(kNoApplicationsFound, kSpinner + "No package found matching input criteria.\r\n");
    return ended(0, kSpinner + format_winget_table({"Name", "Id", "Version", "Source"}, rows));
}

}  // namespace

ProcessResult run_winget(SandboxMachine& machine, const ProcessRequest& request) {
    std::unique_lock lock(machine.state_mutex());
    auto state = machine.load_state(kStateFile);
    const auto tools = state.find("tools");
    const bool installed = !(tools != state.end() && tools->is_object() && tools->contains("winget") &&
                             (*tools)["winget"].is_boolean() && !(*tools)["winget"].get<bool>());
    if (!installed || machine.fault("winget_missing")) return not_found(request.arguments.front());
    if (machine.fault("winget_blocked")) return access_denied(request.arguments.front());
    if (!state.contains("winget") || !state["winget"].is_object()) state["winget"] = Json::object();
    record_call(state, request.arguments);
    machine.save_state(kStateFile, state);
    if (machine.fault("winget_hangs")) return timed_out(request);

    const Arguments a = parse(request.arguments);
    if (!a.bad.empty()) {
        return ended(kInvalidArguments, "Argument name was not recognized for the current command: '" + a.bad + "'\r\n");
    }
    const Json& winget = state["winget"];
    if (a.command.empty()) {
        if (a.has("--version")) return ended(0, winget.value("version", std::string("v1.7.10861")) + "\r\n");
        return ended(0, "Windows Package Manager v1.7.10861\r\nThe winget command line utility enables installing "
                        "applications and other packages from the command line.\r\n");
    }
    if (a.command == "upgrade" || a.command == "update") {
        std::string query;
        if (a.options.count("--id")) query = a.options.at("--id");
        else if (a.options.count("--query")) query = a.options.at("--query");
        else if (!a.positional.empty()) query = a.positional.front();
        if (query.empty()) {
            if (machine.fault("winget_waits")) {
                lock.unlock();
                return wait_for_stop(request);
            }
            const auto packages = winget.value("packages", Json::array());
            const auto limit = winget.value("column_limit", Json(0));
            return ended(0, listing(packages, a.has("--include-pinned"),
                                    limit.is_number_unsigned() ? limit.get<std::size_t>() : 0));
        }
        return upgrade_one(machine, state, request, query, a.has("--exact") || a.has("-e"));
    }
    if (a.command == "export") return export_packages(machine, winget, a);
    if (a.command == "search" || a.command == "find") return search(winget, a);
    return ended(kInvalidArguments, "Unrecognized command: '" + a.command + "'\r\n");
}

void add_winget_package(SandboxMachine& machine, const Json& package) {
    std::lock_guard lock(machine.state_mutex());
    auto state = machine.load_state(kStateFile);
    if (!state.contains("winget") || !state["winget"].is_object()) state["winget"] = Json::object();
    auto& winget = state["winget"];
    if (!winget.contains("packages") || !winget["packages"].is_array()) winget["packages"] = Json::array();
    winget["packages"].push_back(package);
    machine.save_state(kStateFile, state);
}

bool offer_winget_version(SandboxMachine& machine, const std::string& id, const std::string& available) {
    std::lock_guard lock(machine.state_mutex());
    auto state = machine.load_state(kStateFile);
    if (!state.contains("winget") || !state["winget"].contains("packages")) return false;
    bool found = false;
    for (auto& package : state["winget"]["packages"])
        if (package.value("id", "") == id) {
            package["available"] = available;
            found = true;
        }
    if (found) machine.save_state(kStateFile, state);
    return found;
}

}  // namespace quorlin::platform::sandbox
