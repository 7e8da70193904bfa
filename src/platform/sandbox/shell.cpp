// Shell functions of the simulated machine.
//
// SHEmptyRecycleBin empties recycle_bin.json's "items" (schema in com.cpp),
// stores the flags it was given as "last_empty_flags" and answers S_OK; with
// the fault "empty_recycle_bin_fails" in machine.json it changes nothing and
// answers E_UNEXPECTED. SHQueryRecycleBinW answers the number of items and
// the sum of their "bytes"; with "recycle_bin_unreadable" it fails with E_FAIL.
// IsUserAnAdmin answers machine.json's "admin".
// ShellExecuteW never starts anything: each call is appended to shell.json,
//
//   {"executed": [{"verb": "runas", "file": "...", "parameters": "...", "show": 1}]}
//
// and answered with 0.

#include "platform/sandbox/facilities.h"
#include "platform/sandbox/state_util.h"

namespace quorlin::platform::sandbox {

namespace {

class SandboxShell : public Shell {
public:
    explicit SandboxShell(SandboxMachine& machine) : machine_(machine) {}

    long empty_recycle_bin(std::uint32_t flags) override {
        std::lock_guard lock(machine_.state_mutex());
        if (machine_.fault("empty_recycle_bin_fails")) return hresult::kUnexpected;
        auto state = machine_.load_state("recycle_bin.json");
        state["items"] = Json::array();
        state["last_empty_flags"] = flags;
        machine_.save_state("recycle_bin.json", state);
        return hresult::kOk;
    }

    RecycleBinTotals query_recycle_bin() override {
        if (machine_.fault("recycle_bin_unreadable")) throw ComError(hresult::kFail, "SHQueryRecycleBinW failed: Unspecified error");
        RecycleBinTotals totals;
        const auto state = machine_.load_state("recycle_bin.json");
        const auto it = state.find("items");
        if (it == state.end() || !it->is_array()) return totals;
        for (const auto& item : *it) {
            if (!item.is_object()) continue;
            ++totals.items;
            const auto bytes = item.find("bytes");
            if (bytes != item.end() && bytes->is_number_integer()) totals.bytes += bytes->get<std::int64_t>();
        }
        return totals;
    }

    bool is_user_an_admin() override { return machine_.is_admin(); }

    std::intptr_t shell_execute(const std::string& verb, const std::string& file, const std::string& parameters,
                                int show) override {
        std::lock_guard lock(machine_.state_mutex());
        auto state = machine_.load_state("shell.json");
        if (!state.contains("executed") || !state["executed"].is_array()) state["executed"] = Json::array();
        state["executed"].push_back({{"verb", verb}, {"file", file}, {"parameters", parameters}, {"show", show}});
        machine_.save_state("shell.json", state);
        return 0;
    }

private:
    SandboxMachine& machine_;
};

}  // namespace

std::unique_ptr<Shell> make_shell(SandboxMachine& machine) { return std::make_unique<SandboxShell>(machine); }

}  // namespace quorlin::platform::sandbox
