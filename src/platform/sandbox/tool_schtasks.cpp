// `schtasks` of the simulated machine, from tasks.json:
//
//   { "host_name": "DESKTOP-QUORLIN",      (optional)
//     "language": "en",                     ("en" or "de": the listing's labels)
//     "tasks": [ { "name": "\\Updater", "status": "Ready", "enabled": true,
//                  "can_disable": true, "can_delete": true,
//                  "author": "...", "task_to_run": "...", "run_as_user": "...",
//                  "schedule_type": "At logon time", "next_run_time": "N/A",
//                  "last_run_time": "...", "last_result": 0, "comment": "N/A" } ] }
//
// Answers, with the real tool's texts and exit codes (0 done, 1 error, errors
// on standard error):
//   /query [/fo LIST] [/v]            the listing, folder by folder
//   /Change /TN <name> /DISABLE|/ENABLE
//   /Delete /TN <name> /F             (without /F it asks, and reads no answer)
// Task names match with or without the leading backslash, in any case.
//
// Faults (machine.json): schtasks_missing (the program is not there),
// schtasks_hangs (never ends), schtasks_query_fails (the listing is written,
// then an error and exit code 1).

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>

#include "platform/sandbox/facilities.h"
#include "platform/text.h"

namespace quorlin::platform::sandbox {

namespace {

using Json = nlohmann::ordered_json;

// Splits a command line into a verb and a map of options, loads the task list from JSON under the
// machine's state mutex, then either renders it as text or edits one task and saves the whole
// document. The edits go through a reference into the loaded document, so they last only if the
// save follows them; paths that fail return before it. Names are brought to one form with a
// leading backslash wherever they are grouped or compared, so both spellings reach the same task.
std::string full_name(const std::string& name) { return name.starts_with("\\") ? name : "\\" + name; }

// The slash is always found, because full_name guarantees a leading one. "\Updater" has its last
// at 0 and belongs to the root "\", while "\Vendor\Updater" gives "\Vendor".
std::string folder_of(const std::string& name) {
    const auto slash = full_name(name).find_last_of('\\');
    return slash == 0 ? std::string("\\") : full_name(name).substr(0, slash);
}

// Both tables below fill this struct by position and the members share one type, so a new or moved
// member must change in both tables at the same place; a mix-up would still compile.
struct Labels {
    const char* folder;
    const char* host;
    const char* task_name;
    const char* next_run;
    const char* status;
    const char* logon_mode;
    const char* last_run;
    const char* last_result;
    const char* author;
    const char* task_to_run;
    const char* start_in;
    const char* comment;
    const char* state;
    const char* run_as;
    const char* schedule_type;
    const char* enabled;
    const char* disabled;
    const char* no_tasks;
};

const Labels kEnglish = {"Folder:", "HostName:", "TaskName:", "Next Run Time:", "Status:", "Logon Mode:",
                         "Last Run Time:", "Last Result:", "Author:", "Task To Run:", "Start In:", "Comment:",
                         "Scheduled Task State:", "Run As User:", "Schedule Type:", "Enabled", "Disabled",
                         "INFO: There are no scheduled tasks presently available at your access level."};

const Labels kGerman = {"Ordner:", "Hostname:", "Aufgabenname:", "N\u00e4chste Laufzeit:", "Status:", "Anmeldemodus:",
                        "Letzte Laufzeit:", "Letztes Ergebnis:", "Autor:", "Auszuf\u00fchrende Aufgabe:", "Starten in:",
                        "Kommentar:", "Status der geplanten Aufgabe:", "Als Benutzer ausf\u00fchren:", "Zeitplantyp:",
                        "Aktiviert", "Deaktiviert",
                        "INFORMATION: Es sind zurzeit keine geplanten Tasks auf Ihrer Zugriffsebene vorhanden."};

// Matches exact case only; a status without a translation here is shown as stored.
std::string localized_status(const std::string& status, bool german) {
    if (!german) return status;
    if (status == "Ready") return "Bereit";
    if (status == "Disabled") return "Deaktiviert";
    if (status == "Running") return "Wird ausgef\u00fchrt";
    return status;
}

// Label and value in the listing's two columns (labels padded to 38 characters).
std::string field(const char* label, const std::string& value) {
    std::string line = label;
    // Count characters, not bytes, so that umlauts keep the column.
    std::size_t width = 0;
    // UTF-8 continuation bytes have the top bits 10 and are skipped. "Nächste Laufzeit:" is 18
    // bytes but 17 characters, so it gets 21 spaces.
    for (const unsigned char c : line) width += (c & 0xC0) != 0x80;
    // The test also keeps the unsigned subtraction from wrapping on a label longer than the
    // column.
    if (width < 38) line.append(38 - width, ' ');
    return line + value + "\r\n";
}

// Numbers are accepted beside strings, so a last_result stored as 0 prints "0". A null, a boolean
// or a nested value gets the fallback, just like a missing key.
std::string text_of(const Json& task, const char* key, const std::string& fallback) {
    const auto it = task.find(key);
    if (it == task.end()) return fallback;
    if (it->is_string()) return it->get<std::string>();
    if (it->is_number()) return it->dump();
    return fallback;
}

std::string listing(const Json& state, bool verbose) {
    const bool german = state.value("language", std::string("en")) == "de";
    const Labels& l = german ? kGerman : kEnglish;
    const std::string host = state.value("host_name", std::string("DESKTOP-QUORLIN"));
    // The contains test must come first: on a const JSON object, operator[] with a missing key is
    // undefined.
    const Json tasks = state.contains("tasks") && state["tasks"].is_array() ? state["tasks"] : Json::array();
    if (tasks.empty()) return std::string(l.no_tasks) + "\r\n";

    // The root folder first, then the others by name.
    std::vector<std::string> folders;
    for (const auto& task : tasks) {
        const std::string f = folder_of(task.value("name", std::string()));
        // Folder names are compared with their case here, so "\Vendor" and "\vendor" would be
        // listed as two folders, although the sort below ignores case.
        if (std::find(folders.begin(), folders.end(), f) == folders.end()) folders.push_back(f);
    }
    // Comparing the root with itself must yield false, since std::sort needs a strict ordering;
    // hence the second half of the root test.
    std::sort(folders.begin(), folders.end(), [](const std::string& a, const std::string& b) {
        if (a == "\\" || b == "\\") return a == "\\" && b != "\\";
        return lower_ascii(a) < lower_ascii(b);
    });
    std::string out = "\r\n";
    for (const auto& folder : folders) {
        out += std::string(l.folder) + " " + folder + "\r\n";
        for (const auto& task : tasks) {
            const std::string name = full_name(task.value("name", std::string()));
            // The full list is scanned again for each folder, which keeps the tasks of a folder in
            // their order in the file.
            if (folder_of(name) != folder) continue;
            const bool enabled = task.value("enabled", true);
            // The enabled flag outranks the stored status: a task with enabled false shows as
            // disabled even if its status still says "Ready".
            const std::string status = enabled ? task.value("status", std::string("Ready")) : "Disabled";
            out += field(l.host, host);
            out += field(l.task_name, name);
            out += field(l.next_run, text_of(task, "next_run_time", "N/A"));
            out += field(l.status, localized_status(status, german));
            out += field(l.logon_mode, "Interactive/Background");
            if (verbose) {
                out += field(l.last_run, text_of(task, "last_run_time", "11/30/1999 12:00:00 AM"));
                out += field(l.last_result, text_of(task, "last_result", "267011"));
                out += field(l.author, text_of(task, "author", "N/A"));
                out += field(l.task_to_run, text_of(task, "task_to_run", "N/A"));
                out += field(l.start_in, "N/A");
                out += field(l.comment, text_of(task, "comment", "N/A"));
                out += field(l.state, enabled ? l.enabled : l.disabled);
                out += field(l.run_as, text_of(task, "run_as_user", "N/A"));
                out += field(l.schedule_type, text_of(task, "schedule_type", "At logon time"));
            }
            out += "\r\n";
        }
    }
    return out;
}

// The verb is the first option, lower-cased and without its slash. When an option is repeated, the
// last value stays.
struct Options {
    std::string verb;
    std::map<std::string, std::string> values;  // lower-cased option -> value ("" for flags)
    bool ok = true;
};

// "/Change /TN name /DISABLE": options start with / or -, in any case; /TN and
// /FO take the next argument as their value.
Options parse(const std::vector<std::string>& args) {
    Options o;
    // Starts at 1 because the first argument is the program itself.
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a.size() < 2 || (a[0] != '/' && a[0] != '-')) {
            // Parsing goes on after a stray word so that a later verb can still appear in the
            // usage hint: "foo /query" fails, but points to "SCHTASKS /QUERY /?".
            o.ok = false;
            continue;
        }
        const std::string option = lower_ascii(a.substr(1));
        if (o.verb.empty()) {
            o.verb = option;
            continue;
        }
        if (option == "tn" || option == "fo") {
            if (i + 1 >= args.size()) {
                o.ok = false;
                break;
            }
            // The next argument is taken as it stands, even if it starts with a slash: "/TN /F"
            // names a task "/F" and sets no f flag.
            o.values[option] = args[++i];
        } else {
            // Unknown options are recorded too and cause no error; run_schtasks looks up just the
            // ones it needs.
            o.values[option] = "";
        }
    }
    return o;
}

ProcessResult invalid_syntax(const std::string& verb) {
    std::string usage = verb.empty() ? "SCHTASKS /?" : "SCHTASKS /" + verb + " /?";
    // Taking the character as unsigned matters, as std::toupper is undefined for negative values
    // other than EOF.
    std::transform(usage.begin(), usage.end(), usage.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return ended(1, {}, "ERROR: Invalid syntax.\r\nType \"" + usage + "\" for usage.\r\n");
}

ProcessResult not_found_task() { return ended(1, {}, "ERROR: The system cannot find the file specified.\r\n"); }
ProcessResult access_denied() { return ended(1, {}, "ERROR: Access is denied.\r\n"); }

// Returns a position rather than a reference because deletion needs the index. With duplicate
// names the first one wins.
std::optional<std::size_t> find_task(const Json& tasks, const std::string& wanted) {
    for (std::size_t i = 0; i < tasks.size(); ++i)
        if (tasks[i].is_object() &&
            equals_ignoring_ascii_case(full_name(tasks[i].value("name", std::string())), full_name(wanted)))
            return i;
    return std::nullopt;
}

}  // namespace

ProcessResult run_schtasks(SandboxMachine& machine, const ProcessRequest& request) {
    if (machine.fault("schtasks_missing")) return not_found(request.arguments.front());
    if (machine.fault("schtasks_hangs")) return timed_out(request);
    const Options o = parse(request.arguments);
    if (!o.ok) return invalid_syntax(o.verb);

    // Held from loading to saving, so that another holder of this mutex cannot change the file in
    // between and have its change overwritten.
    std::lock_guard lock(machine.state_mutex());
    Json state = machine.load_state("tasks.json");
    // Gives the reference below an array to bind to; the repair reaches the file only if a later
    // step saves.
    if (!state.contains("tasks") || !state["tasks"].is_array()) state["tasks"] = Json::array();
    Json& tasks = state["tasks"];

    if (o.verb == "query") {
        const auto format = o.values.find("fo");
        // Without /FO the listing has the same format; any other value than LIST is a syntax
        // error.
        if (format != o.values.end() && lower_ascii(format->second) != "list") return invalid_syntax(o.verb);
        std::string out = listing(state, o.values.count("v") != 0);
        if (machine.fault("schtasks_query_fails"))
            return ended(1, out, "ERROR: The task image is corrupt or has been tampered with.\r\n");
        return ended(0, out);
    }

    const auto tn = o.values.find("tn");
    if ((o.verb != "change" && o.verb != "delete") || tn == o.values.end()) return invalid_syntax(o.verb);
    const auto index = find_task(tasks, tn->second);

    if (o.verb == "change") {
        const bool disable = o.values.count("disable") != 0;
        const bool enable = o.values.count("enable") != 0;
        // Equal means that both switches were given or neither. This comes before the index test,
        // so a wrong command line is reported even for an unknown task.
        if (disable == enable) return invalid_syntax(o.verb);
        if (!index) return not_found_task();
        Json& task = tasks[*index];
        // Applies to /ENABLE as well as /DISABLE; a task without the key may be changed.
        if (!task.value("can_disable", true)) return access_denied();
        task["enabled"] = enable;
        // The earlier status is not kept: a "Running" task that is disabled and enabled again
        // comes back as "Ready".
        task["status"] = enable ? "Ready" : "Disabled";
        machine.save_state("tasks.json", state);
        return ended(0, "SUCCESS: The parameters of scheduled task \"" + tn->second + "\" have been changed.\r\n");
    }

    // Only delete gets this far. An unknown task is reported before the question is asked, and
    // can_delete is looked at after it, so a protected task without /F gets the question and not
    // the denial.
    if (!index) return not_found_task();
    if (o.values.count("f") == 0) {
        // It asks, and with nothing to read the answer is no.
        return ended(1, "WARNING: Are you sure you want to remove the task \"" + full_name(tn->second) + "\" (Y/N)? ");
    }
    if (!tasks[*index].value("can_delete", true)) return access_denied();
    // Later tasks move down one place, so the index is spent after this; the message below uses
    // the name from the parsed options, which the erase leaves alone.
    tasks.erase(*index);
    machine.save_state("tasks.json", state);
    return ended(0, "SUCCESS: The scheduled task \"" + tn->second + "\" was successfully deleted.\r\n");
}

}  // namespace quorlin::platform::sandbox
