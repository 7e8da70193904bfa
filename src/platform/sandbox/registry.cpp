// The simulated registry, kept in registry.json:
//
//   {
//     "HKEY_CURRENT_USER": {
//       "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run": {
//         "values": [
//           {"name": "Spotify", "type": "REG_SZ", "data": "C:\\...\\Spotify.exe /minimized"},
//           {"name": "",        "type": "REG_SZ", "data": "the unnamed default value"},
//           {"name": "Count",   "type": "REG_DWORD", "data": 1},
//           {"name": "Blob",    "type": "REG_BINARY", "data": "01ab"},
//           {"name": "List",    "type": "REG_MULTI_SZ", "data": ["a", "b"]}
//         ],
//         "open_error": 5,      // optional: opening answers this Win32 code
//         "deny_write": true    // optional: opening for writing answers 5
//       }
//     },
//     "HKEY_LOCAL_MACHINE": { ... }
//   }
//
// Types: REG_NONE, REG_SZ, REG_EXPAND_SZ, REG_BINARY, REG_DWORD, REG_MULTI_SZ,
// REG_QWORD or a type number. Data: text for the two string types, a number for
// REG_DWORD/REG_QWORD, a list of texts for REG_MULTI_SZ, hex digits for the rest.
// Key names compare in any letter case; a key exists when it or a key below it
// is listed. Keys are never created through the seam (opening a missing key
// answers 2, also for writing), only by the state helpers.
//
// Win32 behaviour kept: 2 for a missing key or value, 259 past the last value,
// 5 for writing under HKEY_LOCAL_MACHINE on a machine not run as administrator,
// 5 for reading through a key opened for writing only and the other way round,
// 1018 when the key was deleted while open.

#include <algorithm>

#include "platform/sandbox/facilities.h"
#include "platform/sandbox/state_util.h"
#include "platform/text.h"

namespace quorlin::platform::sandbox {

namespace {

constexpr long kErrorKeyDeleted = 1018;
constexpr const char* kStateFile = "registry.json";

std::string normalise_subkey(const std::string& subkey) {
    std::size_t b = 0, e = subkey.size();
    while (b < e && subkey[b] == '\\') ++b;
    while (e > b && subkey[e - 1] == '\\') --e;
    return subkey.substr(b, e - b);
}

// The key object of `subkey` in `hive_object`, or nullptr.
Json* find_key(Json& hive_object, const std::string& subkey) {
    if (!hive_object.is_object()) return nullptr;
    const std::string wanted = lower_ascii(normalise_subkey(subkey));
    for (auto it = hive_object.begin(); it != hive_object.end(); ++it) {
        if (lower_ascii(normalise_subkey(it.key())) == wanted) return &it.value();
    }
    return nullptr;
}

// True when a listed key lies below `subkey` (so `subkey` itself exists).
bool has_descendant(const Json& hive_object, const std::string& subkey) {
    if (!hive_object.is_object()) return false;
    const std::string prefix = lower_ascii(normalise_subkey(subkey));
    for (auto it = hive_object.begin(); it != hive_object.end(); ++it) {
        const std::string name = lower_ascii(normalise_subkey(it.key()));
        if (prefix.empty() ? !name.empty() : (name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0 &&
                                              name[prefix.size()] == '\\'))
            return true;
    }
    return false;
}

Json& values_of(Json& key) {
    if (!key.is_object()) key = Json::object();
    if (!key.contains("values") || !key["values"].is_array()) key["values"] = Json::array();
    return key["values"];
}

bool same_name(const Json& entry, const std::string& name) {
    return entry.is_object() && lower_ascii(entry.value("name", std::string())) == lower_ascii(name);
}

class SandboxKey : public RegistryKey {
public:
    SandboxKey(SandboxMachine& machine, Hive hive, std::string subkey, KeyAccess access)
        : machine_(machine), hive_(hive), subkey_(std::move(subkey)), access_(access) {}

    long enum_value(std::uint32_t index, RegistryValue& out) override {
        if (access_ != KeyAccess::Read) return kErrorAccessDenied;
        std::lock_guard lock(machine_.state_mutex());
        auto state = machine_.load_state(kStateFile);
        Json* key = locate(state);
        if (key == nullptr) return kErrorKeyDeleted;
        const Json& values = values_of(*key);
        if (index >= values.size()) return kErrorNoMoreItems;
        try {
            out = registry_value_from_json(values[index]);
        } catch (const std::exception&) {
            return kErrorInvalidData;  // an entry the state file holds badly
        }
        return kErrorSuccess;
    }

    long query_value(const std::string& name, RegistryValue& out) override {
        if (access_ != KeyAccess::Read) return kErrorAccessDenied;
        std::lock_guard lock(machine_.state_mutex());
        auto state = machine_.load_state(kStateFile);
        Json* key = locate(state);
        if (key == nullptr) return kErrorKeyDeleted;
        for (const auto& entry : values_of(*key)) {
            if (!same_name(entry, name)) continue;
            try {
                out = registry_value_from_json(entry);
            } catch (const std::exception&) {
                return kErrorInvalidData;
            }
            return kErrorSuccess;
        }
        return kErrorFileNotFound;
    }

    long set_value(const RegistryValue& value) override {
        return edit_values([&](Json& values) {
            Json entry = registry_value_to_json(value);
            for (auto& existing : values) {
                if (same_name(existing, value.name)) {
                    existing = entry;
                    return kErrorSuccess;
                }
            }
            values.push_back(entry);
            return kErrorSuccess;
        });
    }

    long delete_value(const std::string& name) override {
        return edit_values([&](Json& values) {
            for (std::size_t i = 0; i < values.size(); ++i) {
                if (same_name(values[i], name)) {
                    values.erase(values.begin() + static_cast<std::ptrdiff_t>(i));
                    return kErrorSuccess;
                }
            }
            return kErrorFileNotFound;
        });
    }

private:
    // Runs `edit` on the key's values under the state lock, for a key opened
    // for writing; the state is saved when `edit` answers success.
    template <typename Edit>
    long edit_values(Edit edit) {
        if (access_ != KeyAccess::Write) return kErrorAccessDenied;
        std::lock_guard lock(machine_.state_mutex());
        auto state = machine_.load_state(kStateFile);
        Json* key = locate(state);
        if (key == nullptr) return kErrorKeyDeleted;
        const long code = edit(values_of(*key));
        if (code == kErrorSuccess) machine_.save_state(kStateFile, state);
        return code;
    }

    // The key object in `state`, created empty when only keys below it are listed.
    Json* locate(Json& state) {
        Json& hive_object = state[hive_name(hive_)];
        if (Json* key = find_key(hive_object, subkey_)) return key;
        if (has_descendant(hive_object, subkey_)) {
            hive_object[normalise_subkey(subkey_)] = Json::object();
            return find_key(hive_object, subkey_);
        }
        return nullptr;
    }

    SandboxMachine& machine_;
    Hive hive_;
    std::string subkey_;
    KeyAccess access_;
};

class SandboxRegistry : public Registry {
public:
    explicit SandboxRegistry(SandboxMachine& machine) : machine_(machine) {}

    long open_key(Hive hive, const std::string& subkey, KeyAccess access, std::unique_ptr<RegistryKey>& out) override {
        std::lock_guard lock(machine_.state_mutex());
        auto state = machine_.load_state(kStateFile);
        Json& hive_object = state[hive_name(hive)];
        const Json* key = find_key(hive_object, subkey);
        if (key == nullptr && !has_descendant(hive_object, subkey) && !normalise_subkey(subkey).empty())
            return kErrorFileNotFound;
        if (key != nullptr && key->is_object()) {
            const auto error = key->find("open_error");
            if (error != key->end() && error->is_number_integer() && error->get<long>() != 0) return error->get<long>();
            if (access == KeyAccess::Write && key->value("deny_write", false)) return kErrorAccessDenied;
        }
        if (access == KeyAccess::Write && hive == Hive::LocalMachine && !machine_.is_admin()) return kErrorAccessDenied;
        out = std::make_unique<SandboxKey>(machine_, hive, subkey, access);
        return kErrorSuccess;
    }

private:
    SandboxMachine& machine_;
};

}  // namespace

const char* hive_name(Hive hive) { return hive == Hive::CurrentUser ? "HKEY_CURRENT_USER" : "HKEY_LOCAL_MACHINE"; }

std::string registry_type_name(std::uint32_t type) {
    switch (type) {
        case reg_type::None: return "REG_NONE";
        case reg_type::Sz: return "REG_SZ";
        case reg_type::ExpandSz: return "REG_EXPAND_SZ";
        case reg_type::Binary: return "REG_BINARY";
        case reg_type::Dword: return "REG_DWORD";
        case reg_type::MultiSz: return "REG_MULTI_SZ";
        case reg_type::Qword: return "REG_QWORD";
        default: return std::to_string(type);
    }
}

std::uint32_t registry_type_from(const Json& type) {
    if (type.is_number_unsigned() || type.is_number_integer()) return type.get<std::uint32_t>();
    if (type.is_string()) {
        const std::string name = type.get<std::string>();
        for (std::uint32_t t : {reg_type::None, reg_type::Sz, reg_type::ExpandSz, reg_type::Binary, reg_type::Dword,
                                reg_type::MultiSz, reg_type::Qword}) {
            if (registry_type_name(t) == name) return t;
        }
    }
    throw std::runtime_error("unknown registry type " + type.dump());
}

Json registry_value_to_json(const RegistryValue& value) {
    Json entry = {{"name", value.name}, {"type", registry_type_name(value.type)}};
    switch (value.type) {
        case reg_type::Sz:
        case reg_type::ExpandSz: entry["data"] = value.text; break;
        case reg_type::Dword: entry["data"] = static_cast<std::uint32_t>(value.number); break;
        case reg_type::Qword: entry["data"] = value.number; break;
        case reg_type::MultiSz: entry["data"] = value.strings; break;
        default: entry["data"] = hex_text(value.bytes);
    }
    return entry;
}

RegistryValue registry_value_from_json(const Json& entry) {
    RegistryValue v;
    v.name = entry.value("name", std::string());
    v.type = registry_type_from(entry.value("type", Json("REG_SZ")));
    const Json data = entry.value("data", Json());
    switch (v.type) {
        case reg_type::Sz:
        case reg_type::ExpandSz: v.text = data.is_string() ? data.get<std::string>() : std::string(); break;
        case reg_type::Dword:
            v.number = data.is_number() ? static_cast<std::uint32_t>(data.get<std::uint64_t>()) : 0;
            break;
        case reg_type::Qword: v.number = data.is_number() ? data.get<std::uint64_t>() : 0; break;
        case reg_type::MultiSz:
            if (data.is_array())
                for (const auto& s : data) v.strings.push_back(s.get<std::string>());
            break;
        default:
            if (data.is_string()) {
                const std::string hex = data.get<std::string>();
                if (hex.size() % 2 != 0) throw std::runtime_error("odd number of hex digits");
                auto bytes = bytes_from_hex(hex);
                if (!bytes) throw std::runtime_error("bad hex digit");
                v.bytes = std::move(*bytes);
            } else if (data.is_array()) {
                for (const auto& b : data) v.bytes.push_back(b.get<std::uint8_t>());
            }
    }
    return v;
}

void create_registry_key(SandboxMachine& machine, Hive hive, const std::string& subkey) {
    std::lock_guard lock(machine.state_mutex());
    auto state = machine.load_state(kStateFile);
    Json& hive_object = state[hive_name(hive)];
    if (!hive_object.is_object()) hive_object = Json::object();
    if (find_key(hive_object, subkey) == nullptr) hive_object[normalise_subkey(subkey)] = {{"values", Json::array()}};
    machine.save_state(kStateFile, state);
}

void put_registry_value(SandboxMachine& machine, Hive hive, const std::string& subkey, const RegistryValue& value) {
    std::lock_guard lock(machine.state_mutex());
    create_registry_key(machine, hive, subkey);
    auto state = machine.load_state(kStateFile);
    Json& values = values_of(*find_key(state[hive_name(hive)], subkey));
    Json entry = registry_value_to_json(value);
    for (auto& existing : values) {
        if (same_name(existing, value.name)) {
            existing = entry;
            machine.save_state(kStateFile, state);
            return;
        }
    }
    values.push_back(entry);
    machine.save_state(kStateFile, state);
}

void set_registry_key_open_error(SandboxMachine& machine, Hive hive, const std::string& subkey, long code) {
    std::lock_guard lock(machine.state_mutex());
    create_registry_key(machine, hive, subkey);
    auto state = machine.load_state(kStateFile);
    Json& key = *find_key(state[hive_name(hive)], subkey);
    if (code == 0)
        key.erase("open_error");
    else
        key["open_error"] = code;
    machine.save_state(kStateFile, state);
}

std::unique_ptr<Registry> make_registry(SandboxMachine& machine) { return std::make_unique<SandboxRegistry>(machine); }

}  // namespace quorlin::platform::sandbox
