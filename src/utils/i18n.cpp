#include "utils/i18n.h"
#include "platform/files.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>

#include "utils/json_file.h"
#include "utils/logging.h"

namespace quorlin {

namespace {

using json = nlohmann::ordered_json;
namespace fs = std::filesystem;

// One loaded locale. Replaced as a whole: readers keep the snapshot they took.
struct Catalogue {
    json texts = json::object();
    std::string lang;
};

std::mutex g_catalogue_mutex;
std::shared_ptr<const Catalogue> g_catalogue = std::make_shared<const Catalogue>();

std::mutex g_root_mutex;
std::optional<fs::path> g_root;

std::shared_ptr<const Catalogue> snapshot() {
    std::lock_guard lock(g_catalogue_mutex);
    return g_catalogue;
}

void install(std::shared_ptr<const Catalogue> next) {
    std::lock_guard lock(g_catalogue_mutex);
    g_catalogue.swap(next);
}

const std::string kRule(60, '=');

std::string list_text(const std::vector<std::string>& items) {
    json list = json::array();
    for (const auto& item : items) list.push_back(item);
    return display_value(list);
}

// A value found in a catalogue, as the window shows it.
std::string as_text(const json& value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_boolean()) return py_bool(value.get<bool>());
    return display_value(value);
}

// A language code names a file in the locale folders and nothing else.
bool is_plain_code(const std::string& lang) {
    if (lang.empty() || lang == "." || lang == "..") return false;
    return lang.find_first_of("/\\:\0", 0, 4) == std::string::npos;
}

std::vector<std::string> json_file_names(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string name = platform::path_utf8(entry.path().filename());
        if (name.size() > 5 && name.ends_with(".json") && entry.is_regular_file()) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

void set_application_root(const fs::path& root) {
    std::lock_guard lock(g_root_mutex);
    if (root.empty())
        g_root.reset();
    else
        g_root = root;
}

std::optional<fs::path> application_root() {
    std::lock_guard lock(g_root_mutex);
    return g_root;
}

std::vector<fs::path> _candidate_locale_dirs() {
    auto& log = logger();
    std::vector<fs::path> candidates;
    // There is no packaged-data directory on the systems we build for: the
    // program's own folder is where the locales are installed.
    if (const auto root = application_root()) {
        const fs::path path = *root / "config" / "locales";
        log.debug("Package dir path: " + platform::path_utf8(path));
        candidates.push_back(path);
    } else {
        log.debug("Could not determine package dir: the application root directory is not set");
    }
    std::error_code ec;
    const fs::path cwd = fs::current_path(ec);
    if (!ec) {
        const fs::path path = cwd / "config" / "locales";
        log.debug("CWD path: " + platform::path_utf8(path));
        candidates.push_back(path);
    } else {
        log.debug("Could not determine working directory: " + ec.message());
    }

    std::vector<fs::path> kept;
    std::vector<fs::path> seen;
    for (const auto& candidate : candidates) {
        std::error_code rc;
        fs::path resolved = fs::weakly_canonical(candidate, rc);
        if (rc) resolved = candidate;
        if (std::find(seen.begin(), seen.end(), resolved) != seen.end()) continue;
        seen.push_back(resolved);
        kept.push_back(candidate);
    }

    for (const auto& dir : kept) {
        std::error_code dc;
        if (!fs::is_directory(dir, dc)) continue;
        log.debug("Found locale directory: " + platform::path_utf8(dir));
        try {
            log.debug("  JSON files in directory: " + list_text(json_file_names(dir)));
        } catch (const std::exception& e) {
            log.debug(std::string("  Could not list files: ") + e.what());
        }
    }
    return kept;
}

std::string t(const std::string& key, const std::optional<std::string>& default_text) {
    try {
        const auto catalogue = snapshot();
        const std::string fallback = default_text.value_or(key);
        const json& texts = catalogue->texts;
        if (texts.empty()) {
            logger().debug("No locale loaded, returning fallback for key: " + key);
            return fallback;
        }
        const json* found = nullptr;
        if (const auto it = texts.find(key); it != texts.end() && !it->is_null()) found = &*it;
        if (found == nullptr && key.find('.') != std::string::npos) {
            const json* node = &texts;
            std::size_t start = 0;
            while (node != nullptr) {
                const std::size_t dot = key.find('.', start);
                const std::string part = key.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
                if (!node->is_object()) {
                    node = nullptr;
                    break;
                }
                const auto it = node->find(part);
                node = it == node->end() ? nullptr : &*it;
                if (dot == std::string::npos) break;
                start = dot + 1;
            }
            if (node != nullptr && !node->is_null()) found = node;
        }
        if (found == nullptr) {
            logger().debug("Translation key not found: '" + key + "', returning: '" + fallback + "'");
            return fallback;
        }
        return as_text(*found);
    } catch (...) {
        // The lookup never fails; a broken catalogue shows the fallback.
        return default_text.value_or(key);
    }
}

bool load_locale(const std::string& lang) {
    auto& log = logger();
    std::vector<fs::path> tried;
    if (is_plain_code(lang)) {
        for (const auto& dir : _candidate_locale_dirs()) {
            const fs::path path = dir / (lang + ".json");
            tried.push_back(path);
            const std::string shown = platform::path_utf8(path);
            std::error_code ec;
            const bool exists = fs::exists(path, ec);
            const bool is_file = exists && fs::is_regular_file(path, ec);
            log.debug("Trying to load locale from: " + shown);
            log.debug(std::string("  Path exists: ") + py_bool(exists));
            log.debug(std::string("  Path is file: ") + (exists ? py_bool(is_file) : "N/A"));
            if (!is_file) continue;
            try {
                log.debug("  Attempting to open and read: " + shown);
                const std::string text = read_utf8_file(path);
                log.debug("  File size: " + std::to_string(text.size()) + " bytes");
                json parsed = parse_json_text(text);
                if (!parsed.is_object()) {
                    log.error("Invalid locale file format for " + lang + " at " + shown + ": expected a JSON object, got " +
                              parsed.type_name());
                    continue;
                }
                if (parsed.empty()) {
                    log.warning("Locale file is empty for " + lang + " at " + shown);
                    continue;
                }
                std::vector<std::string> sample;
                for (auto it = parsed.begin(); it != parsed.end() && sample.size() < 5; ++it) sample.push_back(it.key());
                const std::size_t count = parsed.size();
                auto next = std::make_shared<Catalogue>();
                next->texts = std::move(parsed);
                next->lang = lang;
                install(std::move(next));
                log.info("Successfully loaded locale: " + lang + " from " + shown + " (" + std::to_string(count) + " keys)");
                log.debug("  Sample keys: " + list_text(sample));
                return true;
            } catch (const json::parse_error& e) {
                log.error("JSON decode error in " + shown + ": " + e.what());
            } catch (const Utf8Error& e) {
                log.error("Unicode decode error in " + shown + ": " + e.what());
            } catch (...) {
                log.error("Failed to load locale " + lang + " from " + shown + ": " + current_error_text());
            }
        }
    }
    log.warning("Locale file not found for '" + lang + "'. Searched paths:");
    for (const auto& path : tried) log.warning("  - " + platform::path_utf8(path));
    install(std::make_shared<const Catalogue>());
    return false;
}

bool set_language(const std::string& lang) {
    logger().info("Attempting to set language to: " + lang);
    const bool loaded = load_locale(lang);
    if (loaded)
        logger().info("Language set to: " + lang);
    else
        logger().error("Failed to set language to: " + lang);
    return loaded;
}

std::string get_current_language() { return snapshot()->lang; }

std::vector<std::string> get_available_languages() {
    std::vector<std::string> codes;
    for (const auto& dir : _candidate_locale_dirs()) {
        std::error_code ec;
        if (!fs::exists(dir, ec)) continue;
        try {
            for (const auto& entry : fs::directory_iterator(dir)) {
                const std::string name = platform::path_utf8(entry.path().filename());
                if (name.size() <= 5 || !name.ends_with(".json") || !entry.is_regular_file()) continue;
                const std::string code = name.substr(0, name.size() - 5);
                if (std::find(codes.begin(), codes.end(), code) == codes.end()) codes.push_back(code);
            }
        } catch (const std::exception& e) {
            logger().debug("Error scanning " + platform::path_utf8(dir) + ": " + e.what());
        }
    }
    std::sort(codes.begin(), codes.end());
    return codes;
}

void initialize_i18n() {
    auto& log = logger();
    log.debug(kRule);
    log.debug("Initializing i18n module...");
    log.debug(kRule);
    try {
        if (!load_locale("en")) {
            log.warning("Could not load default English locale on initialization");
            const auto codes = get_available_languages();
            if (!codes.empty()) {
                log.info("Available languages found: " + list_text(codes));
                log.info("Attempting to load first available: " + codes.front());
                load_locale(codes.front());
            } else {
                log.error("No locale files found in any search path!");
            }
        }
    } catch (...) {
        log.error("Initial locale load failed with exception: " + current_error_text());
        log.error(current_stack_trace());
        install(std::make_shared<const Catalogue>());
    }
    log.debug(kRule);
}

}  // namespace quorlin
