#include "ui/core_texts.h"

#include <array>
#include <optional>
#include <string_view>

#include "utils/i18n.h"

namespace quorlin::ui {

namespace {

// The core's texts as it writes them; "{detail}" stands for the part it quotes.
struct KnownText {
    std::string_view english;
    const char* key;
};

constexpr std::array<KnownText, 25> kKnown = {{
    {"unknown error", "reason_unknown"},
    {"winget not found", "reason_winget_not_found"},
    {"winget timed out", "reason_winget_timed_out"},
    {"scan stopped", "reason_scan_stopped"},
    {"winget could not be run", "reason_winget_not_run"},
    {"winget failed with exit code {detail}", "reason_winget_exit_code"},
    {"COM support missing", "reason_com_missing"},
    {"Windows Update search failed: {detail}", "reason_update_search_failed"},
    {"registry not readable", "reason_registry_unreadable"},
    {"a link, not followed", "reason_link_not_followed"},
    {"not a folder", "reason_not_a_folder"},
    {"metadata.json is a link, not followed", "reason_metadata_link"},
    {"no metadata.json", "reason_metadata_missing"},
    {"metadata.json is not a file", "reason_metadata_not_file"},
    {"metadata.json does not hold an object", "reason_metadata_not_object"},
    {"not a hive a backup saves", "reason_hive_not_saved"},
    {"the saved copy is gone", "reason_saved_copy_gone"},
    {"Backup not found: {detail}", "reason_backup_not_found"},
    {"Registry: {detail}", "reason_registry_problem"},
    {"Startup folders: {detail}", "reason_startup_folders_problem"},
    {"its identifier is cut short in winget's listing ({detail}) and the full one could not be read",
     "reason_id_cut_unreadable"},
    {"its identifier is cut short in winget's listing ({detail}) and no installed package has one that begins so",
     "reason_id_cut_none"},
    {"its identifier is cut short in winget's listing ({detail}) and several installed packages have one that begins "
     "so",
     "reason_id_cut_several"},
    {"Before cleanup", "backup_before_cleanup"},
    {"Before disabling startup items", "backup_before_disable"},
}};

constexpr std::string_view kDetail = "{detail}";

// The quoted part when `text` is `known` with something in place of {detail}.
std::optional<std::string> matched(std::string_view known, std::string_view text) {
    const auto at = known.find(kDetail);
    if (at == std::string_view::npos) return known == text ? std::optional<std::string>("") : std::nullopt;
    const std::string_view before = known.substr(0, at), after = known.substr(at + kDetail.size());
    if (text.size() <= before.size() + after.size() || !text.starts_with(before) || !text.ends_with(after))
        return std::nullopt;
    return std::string(text.substr(before.size(), text.size() - before.size() - after.size()));
}

}  // namespace

QString user_text(const std::string& english) {
    for (const KnownText& known : kKnown) {
        const auto detail = matched(known.english, english);
        if (!detail) continue;
        return QString::fromStdString(t(known.key, std::string(known.english)))
            .replace(QString::fromUtf8(kDetail.data(), static_cast<qsizetype>(kDetail.size())),
                     QString::fromStdString(*detail));
    }
    return QString::fromStdString(english);
}

}  // namespace quorlin::ui
