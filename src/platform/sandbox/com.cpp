// COM on the simulated machine: the Windows Update Agent and the Shell's
// recycle-bin folder.
//
// windows_update.json, the update catalogue:
//
//   {
//     "updates": [
//       {
//         "title": "Intel - Display - 31.0.101.4502",  // absent or null: no title
//         "hidden": false,
//         "max_download_size": 524288000,              // bytes; absent, null or not a number: unreadable
//         "update_id": "7b1f3c9e-...",
//         "revision": 1,
//         "type": "Driver",                            // or "Software"
//         "downloaded": false,
//         "installed": false,
//         "eula_accepted": true,
//         "download_result": {"result_code": 2},                          // planned; default 2
//         "install_result": {"result_code": 2, "reboot_required": false}  // planned; default 2, false
//       }
//     ],
//     "sessions_created": 3,                 // written by the machine
//     "client_application_id": "..."         // the last one set, written by the machine
//   }
//
// Searching answers the entries that match every condition of the criterion
// ("IsInstalled=0 and Type='Driver'"; IsInstalled, IsHidden and Type are
// understood). Downloading sets "downloaded" for result codes 2 and 3;
// installing sets "downloaded" and "installed" for 2 and 3, so the next search
// no longer finds the entry. Entries found in a search are snapshots taken then.
//
// recycle_bin.json, the recycle bin's items:
//
//   {
//     "items": [
//       {"name": "report.docx", "original_location": "C:\\Users\\User\\Documents",
//        "date_deleted": "12/15/2026 9:30 AM",  // column 2's text
//        "size": "1.20 MB",           // column 3's text, as Windows shows it
//        "bytes": 1263616,            // the true size (SHQueryRecycleBinW, shell.cpp)
//        "unreadable": false,        // true: reading the item's details fails
//        "undeletable": false}       // true: the delete verb fails
//     ],
//     "last_empty_flags": 3          // written by SHEmptyRecycleBin (shell.cpp)
//   }
//
// Fault switches in machine.json: "com_missing" (no COM at all, see
// SandboxMachine::com), "com_init_fails" (CoInitialize answers
// RPC_E_CHANGED_MODE), "search_fails" (Search throws, as when the service is
// stopped or the network is down), "download_fails", "install_fails",
// "recycle_bin_unreadable" (NameSpace(kRecycleBinFolder) throws).

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <atomic>
#include <cctype>
#include <sstream>

#include "platform/sandbox/facilities.h"
#include "platform/text.h"
#include "platform/sandbox/state_util.h"

namespace quorlin::platform::sandbox {

namespace {

constexpr const char* kUpdatesFile = "windows_update.json";
constexpr const char* kBinFile = "recycle_bin.json";

std::string hex_hresult(long hr) {
    std::ostringstream s;
    s << "0x" << std::hex << std::uppercase << (static_cast<unsigned long>(hr) & 0xFFFFFFFFUL);
    return s.str();
}

[[noreturn]] void fail(long hr, const std::string& text) {
    throw ComError(hr, "(" + std::to_string(static_cast<std::int32_t>(hr)) + ", '" + text + "') [" + hex_hresult(hr) + "]");
}

std::string trim(const std::string& s) {
    const auto b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return {};
    const auto e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

// --- Windows Update ----------------------------------------------------------

// The catalogue entry with this identity, or nullptr.
Json* find_update(Json& state, const std::string& update_id, std::int64_t revision) {
    if (!state.contains("updates") || !state["updates"].is_array()) return nullptr;
    for (auto& u : state["updates"]) {
        if (u.is_object() && u.value("update_id", std::string()) == update_id && u.value("revision", std::int64_t{0}) == revision)
            return &u;
    }
    return nullptr;
}

class SandboxUpdateEntry : public UpdateEntry {
public:
    SandboxUpdateEntry(SandboxMachine& machine, Json snapshot) : machine_(machine), entry_(std::move(snapshot)) {}

    std::optional<std::string> title() override {
        const auto it = entry_.find("title");
        if (it == entry_.end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    }
    bool is_hidden() override { return entry_.value("hidden", false); }
    double max_download_size() override {
        const auto it = entry_.find("max_download_size");
        if (it == entry_.end() || !it->is_number()) fail(hresult::kDispTypeMismatch, "Type mismatch.");
        return it->get<double>();
    }
    std::string update_id() override { return entry_.value("update_id", std::string()); }
    std::int64_t revision_number() override { return entry_.value("revision", std::int64_t{0}); }
    bool is_downloaded() override { return entry_.value("downloaded", false); }
    bool eula_accepted() override { return entry_.value("eula_accepted", true); }
    void accept_eula() override {
        std::lock_guard lock(machine_.state_mutex());
        auto state = machine_.load_state(kUpdatesFile);
        if (Json* u = find_update(state, update_id(), revision_number())) {
            (*u)["eula_accepted"] = true;
            machine_.save_state(kUpdatesFile, state);
        }
        entry_["eula_accepted"] = true;
    }

private:
    SandboxMachine& machine_;
    Json entry_;
};

class SandboxUpdateCollection : public UpdateCollection {
public:
    void add(const std::shared_ptr<UpdateEntry>& entry) override {
        if (!entry) fail(hresult::kInvalidArg, "The parameter is incorrect.");
        entries_.push_back(entry);
    }
    long count() override { return static_cast<long>(entries_.size()); }
    const std::vector<std::shared_ptr<UpdateEntry>>& entries() const { return entries_; }

private:
    std::vector<std::shared_ptr<UpdateEntry>> entries_;
};

// One condition of a search criterion.
struct Condition {
    std::string field;  // lower case
    std::string value;  // without quotes
};

std::vector<Condition> parse_criterion(const std::string& criterion) {
    std::vector<Condition> out;
    const std::string lowered = platform::lower_ascii(criterion);
    std::size_t start = 0;
    while (start <= criterion.size()) {
        std::size_t cut = lowered.find(" and ", start);
        const std::size_t end = cut == std::string::npos ? criterion.size() : cut;
        const std::string part = trim(criterion.substr(start, end - start));
        const auto eq = part.find('=');
        if (eq == std::string::npos) fail(hresult::kWuInvalidCriteria, "Invalid criteria string.");
        Condition c{platform::lower_ascii(trim(part.substr(0, eq))), trim(part.substr(eq + 1))};
        if (c.value.size() >= 2 && c.value.front() == '\'' && c.value.back() == '\'')
            c.value = c.value.substr(1, c.value.size() - 2);
        if (c.field != "isinstalled" && c.field != "ishidden" && c.field != "type")
            fail(hresult::kWuInvalidCriteria, "Invalid criteria string.");
        out.push_back(c);
        if (cut == std::string::npos) break;
        start = cut + 5;
    }
    return out;
}

bool matches(const Json& u, const std::vector<Condition>& conditions) {
    for (const auto& c : conditions) {
        if (c.field == "isinstalled") {
            if (u.value("installed", false) != (c.value == "1")) return false;
        } else if (c.field == "ishidden") {
            if (u.value("hidden", false) != (c.value == "1")) return false;
        } else if (c.field == "type") {
            if (platform::lower_ascii(u.value("type", std::string("Driver"))) != platform::lower_ascii(c.value)) return false;
        }
    }
    return true;
}

class SandboxSearcher : public UpdateSearcher {
public:
    explicit SandboxSearcher(SandboxMachine& machine) : machine_(machine) {}
    void set_online(bool online) override { online_ = online; }
    std::vector<std::shared_ptr<UpdateEntry>> search(const std::string& criterion) override {
        const auto conditions = parse_criterion(criterion);
        if (machine_.fault("search_fails")) fail(hresult::kWuNameNotResolved, "Windows Update could not reach the update service.");
        const auto state = machine_.load_state(kUpdatesFile);
        std::vector<std::shared_ptr<UpdateEntry>> out;
        const auto it = state.find("updates");
        if (it == state.end() || !it->is_array()) return out;
        for (const auto& u : *it) {
            if (u.is_object() && matches(u, conditions)) out.push_back(std::make_shared<SandboxUpdateEntry>(machine_, u));
        }
        return out;
    }

private:
    SandboxMachine& machine_;
    bool online_ = true;
};

bool operation_succeeded(int code) { return code == operation_code::Succeeded || code == operation_code::SucceededWithErrors; }

std::shared_ptr<SandboxUpdateCollection> require_collection(const std::shared_ptr<UpdateCollection>& updates) {
    auto collection = std::dynamic_pointer_cast<SandboxUpdateCollection>(updates);
    if (!collection) fail(hresult::kInvalidArg, "The parameter is incorrect.");
    return collection;
}

// Runs the planned result of `plan_key` for each entry of the collection and
// applies `on_success` to the catalogue entries that succeeded; the overall
// code is the common one, SucceededWithErrors when some failed and some
// succeeded, else Failed.
OperationResult apply_plan(SandboxMachine& machine, const std::shared_ptr<UpdateCollection>& updates,
                           const char* plan_key, const std::function<void(Json&)>& on_success) {
    auto collection = require_collection(updates);
    if (collection->entries().empty()) fail(hresult::kWuNoUpdate, "There are no updates in the collection.");
    std::lock_guard lock(machine.state_mutex());
    auto state = machine.load_state(kUpdatesFile);
    OperationResult overall;
    bool first = true, any_success = false, all_same = true;
    for (const auto& entry : collection->entries()) {
        Json* u = find_update(state, entry->update_id(), entry->revision_number());
        int code = operation_code::Failed;
        bool reboot = false;
        if (u != nullptr) {
            const Json plan = u->value(plan_key, Json::object());
            code = plan.is_object() ? plan.value("result_code", operation_code::Succeeded) : operation_code::Succeeded;
            reboot = plan.is_object() && plan.value("reboot_required", false);
            if (operation_succeeded(code)) on_success(*u);
        }
        if (operation_succeeded(code)) any_success = true;
        if (!first && code != overall.result_code) all_same = false;
        if (first) overall.result_code = code;
        first = false;
        overall.reboot_required = overall.reboot_required || reboot;
    }
    if (!all_same) overall.result_code = any_success ? operation_code::SucceededWithErrors : operation_code::Failed;
    machine.save_state(kUpdatesFile, state);
    return overall;
}

class SandboxDownloader : public UpdateDownloader {
public:
    explicit SandboxDownloader(SandboxMachine& machine) : machine_(machine) {}
    void set_updates(const std::shared_ptr<UpdateCollection>& updates) override { updates_ = updates; }
    void set_is_forced(bool forced) override { forced_ = forced; }
    OperationResult download() override {
        if (!updates_) fail(hresult::kWuNoUpdate, "There are no updates in the collection.");
        if (machine_.fault("download_fails")) fail(hresult::kWuNameNotResolved, "The download could not reach the update service.");
        return apply_plan(machine_, updates_, "download_result", [](Json& u) { u["downloaded"] = true; });
    }

private:
    SandboxMachine& machine_;
    std::shared_ptr<UpdateCollection> updates_;
    bool forced_ = false;
};

class SandboxInstaller : public UpdateInstaller {
public:
    explicit SandboxInstaller(SandboxMachine& machine) : machine_(machine) {}
    void set_updates(const std::shared_ptr<UpdateCollection>& updates) override { updates_ = updates; }
    void set_is_forced(bool forced) override { forced_ = forced; }
    void set_allow_source_prompts(bool allow) override { allow_source_prompts_ = allow; }
    OperationResult install() override {
        if (!updates_) fail(hresult::kWuNoUpdate, "There are no updates in the collection.");
        if (machine_.fault("install_fails")) fail(hresult::kFail, "The installation could not be started.");
        return apply_plan(machine_, updates_, "install_result", [](Json& u) {
            u["downloaded"] = true;
            u["installed"] = true;
        });
    }

private:
    SandboxMachine& machine_;
    std::shared_ptr<UpdateCollection> updates_;
    bool forced_ = false;
    bool allow_source_prompts_ = true;
};

class SandboxSession : public UpdateSession {
public:
    explicit SandboxSession(SandboxMachine& machine) : machine_(machine) {}
    void set_client_application_id(const std::string& id) override {
        std::lock_guard lock(machine_.state_mutex());
        auto state = machine_.load_state(kUpdatesFile);
        state["client_application_id"] = id;
        machine_.save_state(kUpdatesFile, state);
    }
    std::unique_ptr<UpdateSearcher> create_update_searcher() override { return std::make_unique<SandboxSearcher>(machine_); }
    std::unique_ptr<UpdateDownloader> create_update_downloader() override {
        return std::make_unique<SandboxDownloader>(machine_);
    }
    std::unique_ptr<UpdateInstaller> create_update_installer() override {
        return std::make_unique<SandboxInstaller>(machine_);
    }

private:
    SandboxMachine& machine_;
};

// --- Shell.Application: the recycle bin ---------------------------------------

class SandboxBinItem : public ShellItem {
public:
    SandboxBinItem(SandboxMachine& machine, Json snapshot) : machine_(machine), item_(std::move(snapshot)) {}

    void invoke_verb(const std::string& verb) override {
        // Verbs the bin does not know do nothing, as on Windows.
        if (platform::lower_ascii(verb) != "delete") return;
        if (item_.value("undeletable", false)) fail(hresult::kAccessDenied, "Access is denied.");
        std::lock_guard lock(machine_.state_mutex());
        auto state = machine_.load_state(kBinFile);
        if (!state.contains("items") || !state["items"].is_array()) return;
        auto& items = state["items"];
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (items[i] == item_) {
                items.erase(items.begin() + static_cast<std::ptrdiff_t>(i));
                machine_.save_state(kBinFile, state);
                return;
            }
        }
    }
    const Json& data() const { return item_; }

private:
    SandboxMachine& machine_;
    Json item_;
};

class SandboxBinItems : public ShellItems {
public:
    SandboxBinItems(SandboxMachine& machine, Json items) : machine_(machine), items_(std::move(items)) {}
    long count() override { return static_cast<long>(items_.size()); }
    std::shared_ptr<ShellItem> item(long index) override {
        if (index < 0 || static_cast<std::size_t>(index) >= items_.size()) fail(hresult::kInvalidArg, "The parameter is incorrect.");
        return std::make_shared<SandboxBinItem>(machine_, items_[static_cast<std::size_t>(index)]);
    }

private:
    SandboxMachine& machine_;
    Json items_;
};

class SandboxBinFolder : public ShellFolder {
public:
    explicit SandboxBinFolder(SandboxMachine& machine) : machine_(machine) {}
    std::unique_ptr<ShellItems> items() override {
        const auto state = machine_.load_state(kBinFile);
        Json items = Json::array();
        const auto it = state.find("items");
        if (it != state.end() && it->is_array())
            for (const auto& i : *it)
                if (i.is_object()) items.push_back(i);
        return std::make_unique<SandboxBinItems>(machine_, std::move(items));
    }
    std::string details_of(ShellItem& item, int column) override {
        auto* bin_item = dynamic_cast<SandboxBinItem*>(&item);
        if (bin_item == nullptr) fail(hresult::kInvalidArg, "The parameter is incorrect.");
        const Json& data = bin_item->data();
        if (data.value("unreadable", false)) fail(hresult::kFail, "Unspecified error");
        switch (column) {
            case 0: return data.value("name", std::string());
            case 1: return data.value("original_location", std::string());
            case 2: return data.value("date_deleted", std::string());
            case 3: return data.value("size", std::string());
            default: return {};
        }
    }

private:
    SandboxMachine& machine_;
};

class SandboxShellApplication : public ShellApplication {
public:
    explicit SandboxShellApplication(SandboxMachine& machine) : machine_(machine) {}
    std::unique_ptr<ShellFolder> name_space(int folder) override {
        if (folder != kRecycleBinFolder) fail(hresult::kInvalidArg, "The parameter is incorrect.");
        if (machine_.fault("recycle_bin_unreadable")) fail(hresult::kFail, "Unspecified error");
        return std::make_unique<SandboxBinFolder>(machine_);
    }

private:
    SandboxMachine& machine_;
};

// --- COM -------------------------------------------------------------------------

// Per-thread initialisation depth, as COM keeps it.
thread_local int com_depth = 0;

class SandboxCom : public Com {
public:
    explicit SandboxCom(SandboxMachine& machine) : machine_(machine) {}

    long initialize() override {
        if (machine_.fault("com_init_fails")) return hresult::kRpcChangedMode;
        return com_depth++ == 0 ? hresult::kOk : hresult::kFalse;
    }
    void uninitialize() override {
        if (com_depth > 0) --com_depth;
    }
    std::unique_ptr<UpdateSession> create_update_session() override {
        std::lock_guard lock(machine_.state_mutex());
        auto state = machine_.load_state(kUpdatesFile);
        state["sessions_created"] = state.value("sessions_created", 0) + 1;
        machine_.save_state(kUpdatesFile, state);
        return std::make_unique<SandboxSession>(machine_);
    }
    std::shared_ptr<UpdateCollection> create_update_collection() override {
        return std::make_shared<SandboxUpdateCollection>();
    }
    std::unique_ptr<ShellApplication> create_shell_application() override {
        return std::make_unique<SandboxShellApplication>(machine_);
    }

private:
    SandboxMachine& machine_;
};

}  // namespace

void add_windows_update(SandboxMachine& machine, const Json& update) {
    std::lock_guard lock(machine.state_mutex());
    auto state = machine.load_state(kUpdatesFile);
    if (!state.contains("updates") || !state["updates"].is_array()) state["updates"] = Json::array();
    state["updates"].push_back(update);
    machine.save_state(kUpdatesFile, state);
}

std::string explorer_size_text(std::int64_t bytes) {
    if (bytes < 1024) return std::to_string(bytes) + " bytes";
    static const char* const units[] = {"KB", "MB", "GB", "TB", "PB"};
    double value = static_cast<double>(bytes) / 1024.0;
    std::size_t unit = 0;
    while (value >= 1000.0 && unit + 1 < std::size(units)) {
        value /= 1024.0;
        ++unit;
    }
    // Three significant digits, cut rather than rounded, as the Shell writes them.
    const int decimals = value < 10.0 ? 2 : value < 100.0 ? 1 : 0;
    const double scale = decimals == 2 ? 100.0 : decimals == 1 ? 10.0 : 1.0;
    const double cut = std::floor(value * scale) / scale;
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.*f %s", decimals, cut, units[unit]);
    return buffer;
}

void add_recycle_bin_item(SandboxMachine& machine, const std::string& name, std::int64_t bytes,
                          const std::string& original_location) {
    std::lock_guard lock(machine.state_mutex());
    auto state = machine.load_state(kBinFile);
    if (!state.contains("items") || !state["items"].is_array()) state["items"] = Json::array();
    state["items"].push_back({{"name", name},
                              {"original_location", original_location},
                              {"date_deleted", "12/15/2026 9:30 AM"},
                              {"size", explorer_size_text(bytes)},
                              {"bytes", bytes}});
    machine.save_state(kBinFile, state);
}

std::unique_ptr<Com> make_com(SandboxMachine& machine) { return std::make_unique<SandboxCom>(machine); }

}  // namespace quorlin::platform::sandbox
