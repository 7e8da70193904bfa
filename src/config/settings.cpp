#include "config/settings.h"

namespace quorlin {

const json& DEFAULT_SETTINGS() {
    static const json defaults = json::object();
    return defaults;
}
Settings::Settings(const std::filesystem::path& home)
    : config_dir(home / ".quorlin_optimizer"), config_file(config_dir / "settings.json"),
      backup_file(config_dir / "settings.json.backup"), settings(json::object()) {}
json Settings::load() { return DEFAULT_SETTINGS(); }
bool Settings::save() { return false; }
json Settings::get(const std::string& key, const json& default_value) const {
    const auto it = settings.find(key);
    return it == settings.end() ? default_value : *it;
}
bool Settings::set(const std::string& key, const json& value, bool) {
    settings[key] = value;
    return false;
}
bool Settings::reset_to_defaults() { return false; }
bool Settings::export_settings(const std::filesystem::path&) { return false; }
bool Settings::import_settings(const std::filesystem::path&) { return false; }
Settings& settings() {
    static Settings instance;
    return instance;
}

}  // namespace quorlin
