#pragma once
// The interface language: one JSON catalogue at a time, swapped as a whole so
// a lookup on another thread sees the old or the new one, never a mix.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quorlin {

// The translation of `key`, or `default_text` (the key itself when none) when missing.
std::string t(const std::string& key, const std::optional<std::string>& default_text = std::nullopt);

bool load_locale(const std::string& lang);
bool set_language(const std::string& lang);
std::string get_current_language();
std::vector<std::string> get_available_languages();
std::vector<std::filesystem::path> _candidate_locale_dirs();

// The initialisation: English, else the first available locale. Start-up runs
// it once, after the single-instance lock and before the language setting.
void initialize_i18n();

// The application root directory (the executable's folder); set at start-up and
// by tests. An empty path means it is not known.
void set_application_root(const std::filesystem::path& root);
std::optional<std::filesystem::path> application_root();

}  // namespace quorlin
