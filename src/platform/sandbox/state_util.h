#pragma once
// Helpers that fill a simulated machine's state files, for tests, the demo
// machine and the facilities themselves. Each call is one locked
// read-modify-write of the file it names.

#include <nlohmann/json.hpp>
#include <string>

#include "platform/sandbox/sandbox_machine.h"

namespace quorlin::platform::sandbox {

using Json = nlohmann::ordered_json;

// "HKEY_CURRENT_USER" / "HKEY_LOCAL_MACHINE".
const char* hive_name(Hive hive);
// "REG_SZ", "REG_DWORD", ... ; a number's decimal text for types without a name.
std::string registry_type_name(std::uint32_t type);
// The type named by a state file entry (a name above or a number); throws on anything else.
std::uint32_t registry_type_from(const Json& type);

// registry.json. Keys are created with their parents implied; values keep their
// order and are replaced in place when their name (any case) is already there.
void create_registry_key(SandboxMachine& machine, Hive hive, const std::string& subkey);
void put_registry_value(SandboxMachine& machine, Hive hive, const std::string& subkey, const RegistryValue& value);
// Opening the key answers `code` (5: access denied); 0 removes the fault.
void set_registry_key_open_error(SandboxMachine& machine, Hive hive, const std::string& subkey, long code);
// A value as the state file stores it, and back.
Json registry_value_to_json(const RegistryValue& value);
RegistryValue registry_value_from_json(const Json& entry);

// windows_update.json: appends one catalogue entry (see com.cpp for its fields;
// missing ones take their defaults there).
void add_windows_update(SandboxMachine& machine, const Json& update);
// recycle_bin.json: appends one deleted item with its size column text.
// recycle_bin.json: appends one item of `bytes` bytes, with the detail texts
// Windows shows for it (see com.cpp).
void add_recycle_bin_item(SandboxMachine& machine, const std::string& name, std::int64_t bytes,
                          const std::string& original_location = "C:\\Users\\User\\Documents");
// The size column's text for `bytes`: "512 bytes", "1.20 KB", "12.5 MB", "845 KB".
std::string explorer_size_text(std::int64_t bytes);
// packages.json: appends one package to winget's table (see tool_winget.cpp).
void add_winget_package(SandboxMachine& machine, const Json& package);
// A newer version of an installed package on offer; false when no package has that id.
bool offer_winget_version(SandboxMachine& machine, const std::string& id, const std::string& available);

// Reads a numeric field that may hold a full 32-bit value written unsigned
// (2316632107) or signed (-1978335189); answers it as Windows hands it over.
std::int32_t as_int32(const Json& value, std::int32_t fallback = 0);

}  // namespace quorlin::platform::sandbox
