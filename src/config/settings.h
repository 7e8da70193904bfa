#pragma once
// The user's preferences in <home>/.quorlin_optimizer/settings.json, merged over
// the defaults, with the previous file kept as settings.json.backup.

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/machine.h"

namespace quorlin {

using json = nlohmann::ordered_json;

// The 21 defaults, in file order.
const json& DEFAULT_SETTINGS();

// Whether a stored on/off setting is on, one reading for the dialogs, the
// window and the command line: true; a number other than 0; the words "true",
// "yes", "on" or "1" in any letter case. Anything else (false, 0, "false",
// null, a list) is off, so a hand-edited value shows ticked exactly when the
// program acts on it.
bool setting_is_on(const json& value);

class Settings {
public:
    // Data directory under the given home folder (the machine's home by default).
    explicit Settings(const std::filesystem::path& home = platform::current_machine().home());

    json load();
    bool save();
    json get(const std::string& key, const json& default_value = nullptr) const;
    // When saving fails the setting keeps its stored value, and false is returned.
    bool set(const std::string& key, const json& value, bool save = true);
    // Why the last save failed; empty after one that succeeded.
    const std::string& last_save_error() const { return last_save_error_; }
    bool reset_to_defaults();
    bool export_settings(const std::filesystem::path& filepath);
    bool import_settings(const std::filesystem::path& filepath);

    std::filesystem::path config_dir;
    std::filesystem::path config_file;
    std::filesystem::path backup_file;
    json settings;

private:
    std::string last_save_error_;
};

// The process-wide store, created at start-up.
Settings& settings();

// What the store under `home` holds, read as it loads it (the backup when the
// file cannot be read, the defaults when neither can), creating nothing.
json read_settings(const std::filesystem::path& home);
json read_settings(const std::filesystem::path& config_file, const std::filesystem::path& backup_file);

}  // namespace quorlin
