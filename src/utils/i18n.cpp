#include "utils/i18n.h"

namespace quorlin {

std::string t(const std::string& key, const std::optional<std::string>& default_text) { return default_text.value_or(key); }
bool load_locale(const std::string&) { return false; }
bool set_language(const std::string&) { return false; }
std::string get_current_language() { return {}; }
std::vector<std::string> get_available_languages() { return {}; }
std::vector<std::filesystem::path> _candidate_locale_dirs() { return {}; }
void initialize_i18n() {}
static std::optional<std::filesystem::path> g_root;
void set_application_root(const std::filesystem::path& root) { g_root = root; }
std::optional<std::filesystem::path> application_root() { return g_root; }

}  // namespace quorlin
