// Listing, restoring, deleting and pruning backup sets.
//
// A set lives in the user's own folder while the program runs with
// administrator rights, so nothing read from a set may steer a write: registry
// records are written only to the keys a backup saves, and file copies
// go only from the set's own startup_shortcuts folder into the two Startup
// folders. Anything else is refused as a failing record.

#include <QDateTime>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "core/backup.h"
#include "platform/windows_places.h"
#include "platform/files.h"
#include "platform/json_limits.h"
#include "platform/text.h"
#include "utils/logging.h"

namespace fs = std::filesystem;

namespace quorlin {

namespace {

// A plain directory name: no separators, no drive, no stream, not "." or "..".
// Windows drops a trailing dot or blank from a name, so "backup_a." would
// reach "backup_a" and "..." the backups folder itself: such names name no set.
bool is_plain_name(const std::string& id) {
    if (id.empty() || id.back() == '.' || id.back() == ' ') return false;
    return id.find_first_of(std::string("/\\:\0", 4)) == std::string::npos;
}

// Entries of `dir`, by name, newest set first.
std::vector<fs::path> sorted_entries(const fs::path& dir) {
    std::vector<fs::path> entries;
    for (const auto& entry : fs::directory_iterator(dir)) entries.push_back(entry.path());
    std::sort(entries.begin(), entries.end(),
              [](const fs::path& a, const fs::path& b) { return platform::path_utf8(a.filename()) > platform::path_utf8(b.filename()); });
    return entries;
}

nlohmann::ordered_json read_json(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("[Errno 2] No such file or directory: '" + platform::path_utf8(file) + "'");
    return platform::parse_json_limited(in);
}

const std::string& text_field(const nlohmann::ordered_json& record, const char* key) {
    const auto& v = record.at(key);
    if (!v.is_string()) throw std::runtime_error(std::string("field '") + key + "' is not text");
    return v.get_ref<const std::string&>();
}

bool is_link(const fs::path& p) {
    std::error_code ec;
    return fs::is_symlink(fs::symlink_status(p, ec));
}

// Two paths name the same place; letter case does not count on Windows.
bool same_path(const fs::path& a, const fs::path& b, bool fold_case) {
    const std::string x = platform::generic_path_utf8(a.lexically_normal());
    const std::string y = platform::generic_path_utf8(b.lexically_normal());
    return fold_case ? platform::lower_ascii(x) == platform::lower_ascii(y) : x == y;
}

// The value a record saved as text, in its own type: strings as they are,
// numbers in decimal, raw data as hexadecimal bytes. A string list cannot be
// read back exactly from its text and fails, as does text that is not what
// its type saves.
platform::RegistryValue value_from_text(const std::string& name, const std::string& data, std::int64_t type) {
    const auto refuse = [&](const std::string& why) {
        return std::runtime_error("value type " + std::to_string(type) + " cannot be written back from text (" + name +
                                  (why.empty() ? "" : ": " + why) + ")");
    };
    if (type < 0 || type > 0xFFFFFFFFLL) throw refuse("");
    platform::RegistryValue value;
    value.name = name;
    value.type = static_cast<std::uint32_t>(type);
    switch (value.type) {
        case platform::reg_type::Sz:
        case platform::reg_type::ExpandSz:
            value.text = data;
            return value;
        case platform::reg_type::Dword:
        case platform::reg_type::Qword: {
            const std::uint64_t limit = value.type == platform::reg_type::Dword ? 0xFFFFFFFFULL : ~0ULL;
            if (data.empty() || data.size() > 20 || data.find_first_not_of("0123456789") != std::string::npos)
                throw refuse("not a number");
            errno = 0;
            const unsigned long long number = std::strtoull(data.c_str(), nullptr, 10);
            if (errno == ERANGE || number > limit) throw refuse("out of range");
            value.number = number;
            return value;
        }
        case platform::reg_type::MultiSz:
            throw refuse("");
        default: {
            auto bytes = platform::bytes_from_hex(data);
            if (!bytes) throw refuse("not hexadecimal bytes");
            value.bytes = std::move(*bytes);
            return value;
        }
    }
}

// The key holds `value` as it is: same type, same data.
bool holds_value(platform::Registry& registry, platform::Hive hive, const std::string& subkey,
                 const platform::RegistryValue& value) {
    std::unique_ptr<platform::RegistryKey> key;
    if (registry.open_key(hive, subkey, platform::KeyAccess::Read, key) != platform::kErrorSuccess || !key) return false;
    platform::RegistryValue current;
    if (key->query_value(value.name, current) != platform::kErrorSuccess) return false;
    return current.type == value.type && current.text == value.text && current.number == value.number &&
           current.strings == value.strings && current.bytes == value.bytes;
}

// Both are regular files with the same bytes.
bool same_content(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    if (!fs::is_regular_file(fs::symlink_status(a, ec)) || !fs::is_regular_file(fs::symlink_status(b, ec))) return false;
    if (fs::file_size(a, ec) != fs::file_size(b, ec) || ec) return false;
    std::ifstream x(a, std::ios::binary), y(b, std::ios::binary);
    return x && y && std::equal(std::istreambuf_iterator<char>(x), std::istreambuf_iterator<char>(),
                                std::istreambuf_iterator<char>(y), std::istreambuf_iterator<char>());
}

// A file name that stays inside the folder it is joined to.
void check_file_name(const fs::path& name) {
    const std::string s = platform::path_utf8(name);
    if (!is_plain_name(s)) throw std::runtime_error("not a plain file name: '" + s + "'");
}

// Makes `anchor`/`rel` one component at a time, refusing any component that is
// a link or not a folder, so a planted link cannot redirect the copy.
fs::path make_folder_without_links(const fs::path& anchor, const fs::path& rel) {
    fs::path current = anchor;
    for (const auto& part : rel) {
        current /= part;
        const auto st = fs::symlink_status(current);
        if (fs::is_symlink(st)) throw std::runtime_error("refusing a linked folder: '" + platform::path_utf8(current) + "'");
        if (!fs::exists(st)) {
            fs::create_directory(current);
        } else if (!fs::is_directory(st)) {
            throw std::runtime_error("not a folder: '" + platform::path_utf8(current) + "'");
        }
    }
    return current;
}

// Copies content, times and attributes to a file beside the target, which
// then takes the target's place in one step: when the copy cannot be made,
// what is at the target stays as it was. An existing file (or link) at the
// target is replaced, never written through.
void copy_with_times(platform::FileSystem& files, const fs::path& src, const fs::path& dst) {
    const auto dst_status = fs::symlink_status(dst);
    if (fs::is_directory(dst_status)) throw std::runtime_error("a folder is in the way: '" + platform::path_utf8(dst) + "'");
    fs::path staged = dst;
    staged += ".restoring.tmp";
    std::error_code ignored;
    fs::remove(staged, ignored);  // a leftover (or a link) there is never written through
    try {
        files.copy_file(src, staged);
        files.replace_file(staged, dst);
    } catch (...) {
        fs::remove(staged, ignored);
        throw;
    }
}

}  // namespace

std::size_t RestoreReport::count(RestoreOutcome::Result result) const {
    return static_cast<std::size_t>(std::count_if(records.begin(), records.end(),
                                                  [result](const RestoreOutcome& r) { return r.result == result; }));
}

std::vector<nlohmann::ordered_json> BackupManager::list_backups() {
    std::vector<nlohmann::ordered_json> result;
    // An unreadable set is simply missing from the list.
    for (auto& entry : survey_backups().entries)
        if (entry.kind != BackupEntry::Kind::Skipped && entry.metadata) result.push_back(std::move(*entry.metadata));
    return result;
}

BackupSurvey BackupManager::survey_backups() {
    BackupSurvey survey;
    std::vector<fs::path> entries;
    try {
        entries = sorted_entries(backup_dir);
    } catch (...) {
        survey.error = current_error_text();
        logger().error("❌ Failed to list backups: " + *survey.error);
        return survey;
    }
    for (const auto& path : entries) {
        BackupEntry entry;
        entry.name = platform::path_utf8(path.filename());
        const auto damaged = [&entry](std::string reason) {
            entry.kind = BackupEntry::Kind::Damaged;
            entry.reason = std::move(reason);
        };
        try {
            std::error_code ec;
            const auto st = fs::symlink_status(path, ec);
            if (fs::is_symlink(st)) {
                entry.kind = BackupEntry::Kind::Skipped;
                entry.reason = "a link, not followed";
            } else if (!fs::is_directory(st)) {
                entry.kind = BackupEntry::Kind::Skipped;
                entry.reason = "not a folder";
            } else {
                const fs::path meta = path / "metadata.json";
                const auto meta_st = fs::symlink_status(meta, ec);
                if (fs::is_symlink(meta_st)) {
                    damaged("metadata.json is a link, not followed");
                } else if (!fs::exists(meta_st)) {
                    damaged("no metadata.json");
                } else if (!fs::is_regular_file(meta_st)) {
                    damaged("metadata.json is not a file");
                } else {
                    entry.metadata = read_json(meta);
                    if (!entry.metadata->is_object()) damaged("metadata.json does not hold an object");
                }
            }
        } catch (...) {
            damaged(current_error_text());
        }
        survey.entries.push_back(std::move(entry));
    }
    return survey;
}

bool BackupManager::restore_backup(const std::string& backup_id) {
    return restore_backup_with_report(backup_id).restored;
}

RestoreReport BackupManager::restore_backup_with_report(const std::string& backup_id) {
    RestoreReport report;
    try {
        const fs::path set_dir = backup_dir / backup_id;
        std::error_code ec;
        // Only a real directory is a set: a link could lead either half to
        // files that no backup wrote.
        if (!is_plain_name(backup_id) || !fs::is_directory(fs::symlink_status(set_dir, ec))) {
            logger().error("❌ Backup not found: " + backup_id);
            report.problems.push_back("Backup not found: " + backup_id);
            return report;
        }
        _restore_registry(set_dir, &report);
        _restore_startup_folders(set_dir, &report);
        // Restored only when every entry the set holds came back; a set that
        // holds nothing restores nothing.
        report.restored = report.problems.empty() && report.count(RestoreOutcome::Result::Failed) == 0 &&
                          report.count(RestoreOutcome::Result::Restored) > 0;
        if (report.restored) {
            logger().info("✅ Restored from backup: " + backup_id);
            return report;
        }
        logger().warning("⚠️ Partial restore completed for: " + backup_id);
        return report;
    } catch (...) {
        const std::string error = current_error_text();
        logger().error("❌ Restore failed: " + error);
        report.problems.push_back(error);
    }
    report.restored = false;
    return report;
}

bool BackupManager::_restore_registry(const fs::path& set_dir, RestoreReport* report) {
    const auto note = [report](std::string record, RestoreOutcome::Result result, std::string reason = {}) {
        if (report)
            report->records.push_back({RestoreOutcome::Section::Registry, std::move(record), result, std::move(reason)});
    };
    try {
        platform::Registry* registry = machine_.registry();
        if (registry == nullptr) throw std::runtime_error("registry access is not available on this system");

        const fs::path file = set_dir / "registry.json";
        if (!fs::exists(file)) {
            logger().debug("No registry backup found");
            return false;
        }
        const auto records = read_json(file);
        if (!records.is_array()) throw std::runtime_error("registry.json does not hold a list");

        int count = 0;
        std::size_t position = 0;
        for (const auto& record : records) {
            std::string label = "#" + std::to_string(++position);
            try {
                if (!record.is_object()) throw std::runtime_error("record is not an object");
                const std::string& hive_name = text_field(record, "hive");
                if (const auto it = record.find("value_name"); it != record.end() && it->is_string())
                    label = hive_name + ": " + (it->get<std::string>().empty() ? "(Default)" : it->get<std::string>());
                platform::Hive hive;
                if (hive_name == "HKCU") {
                    hive = platform::Hive::CurrentUser;
                } else if (hive_name == "HKLM") {
                    hive = platform::Hive::LocalMachine;
                } else {
                    note(label, RestoreOutcome::Result::Skipped, "not a hive a backup saves");
                    continue;
                }
                const std::string& subkey = text_field(record, "subkey");
                const std::string& value_name = text_field(record, "value_name");
                const std::string& value_data = text_field(record, "value_data");
                const auto& type_field = record.at("value_type");
                if (!type_field.is_number_integer()) throw std::runtime_error("field 'value_type' is not an integer");
                const auto value_type = type_field.get<std::int64_t>();

                // Backups save only the startup keys; a record naming any other
                // key is not ours to write, whatever the file says.
                if (!platform::is_saved_key(hive, subkey))
                    throw std::runtime_error("refusing to write outside the Run keys: " + hive_name + "\\" + subkey);
                const platform::RegistryValue value = value_from_text(value_name, value_data, value_type);

                std::unique_ptr<platform::RegistryKey> key;
                long rc = registry->open_key(hive, subkey, platform::KeyAccess::Write, key);
                if (rc == platform::kErrorSuccess && key) rc = key->set_value(value);
                key.reset();
                // A value that could not be written (HKLM without administrator
                // rights) but is there as saved was never lost.
                if (rc != platform::kErrorSuccess && !holds_value(*registry, hive, subkey, value))
                    throw std::runtime_error(platform::describe_win32_error(rc));
                ++count;
                note(label, RestoreOutcome::Result::Restored);
            } catch (...) {
                const std::string error = current_error_text();
                logger().debug("Registry restore item failed: " + error);
                note(label, RestoreOutcome::Result::Failed, error);
            }
        }
        logger().info("✅ Restored " + std::to_string(count) + " registry entries");
        return count > 0;
    } catch (...) {
        const std::string error = current_error_text();
        logger().error("❌ Registry restore failed: " + error);
        if (report) report->problems.push_back("Registry: " + error);
    }
    return false;
}

bool BackupManager::_restore_startup_folders(const fs::path& set_dir, RestoreReport* report) {
    const auto note = [report](std::string record, RestoreOutcome::Result result, std::string reason = {}) {
        if (report)
            report->records.push_back(
                {RestoreOutcome::Section::StartupFolder, std::move(record), result, std::move(reason)});
    };
    try {
        const fs::path file = set_dir / "startup_folders.json";
        if (!fs::exists(file)) {
            logger().debug("No startup folder backup found");
            return false;
        }
        const auto records = read_json(file);
        if (!records.is_array()) throw std::runtime_error("startup_folders.json does not hold a list");

        const bool fold_case = machine_.is_windows();
        const fs::path copies = set_dir / "startup_shortcuts";

        int count = 0;
        std::size_t position = 0;
        for (const auto& record : records) {
            std::string label = "#" + std::to_string(++position);
            try {
                if (!record.is_object()) throw std::runtime_error("record is not an object");
                if (const auto it = record.find("filename"); it != record.end() && it->is_string())
                    label = it->get<std::string>();
                const fs::path original = machine_.host_path(text_field(record, "original_path")).lexically_normal();
                const fs::path backup = machine_.host_path(text_field(record, "backup_path")).lexically_normal();

                // The copy must be a file of this set's own startup_shortcuts
                // folder, reached without links.
                if (!same_path(backup.parent_path(), copies, fold_case))
                    throw std::runtime_error("copy lies outside the set: '" + platform::path_utf8(backup) + "'");
                check_file_name(backup.filename());
                const fs::path source = copies / backup.filename();
                if (!fs::exists(fs::symlink_status(source))) {  // the file cannot come back
                    note(label, RestoreOutcome::Result::Failed, "the saved copy is gone");
                    continue;
                }
                if (is_link(set_dir) || is_link(copies) || is_link(source) || !fs::is_regular_file(source))
                    throw std::runtime_error("copy is not a plain file of the set: '" + platform::path_utf8(source) + "'");

                // The target must lie directly in one of the two Startup folders.
                const platform::Place* target = platform::startup_folder_holding(machine_, original);
                if (target == nullptr)
                    throw std::runtime_error("target lies outside the Startup folders: '" + platform::path_utf8(original) + "'");
                check_file_name(original.filename());

                const fs::path folder = make_folder_without_links(platform::root_path(machine_, target->root), target->relative);
                try {
                    copy_with_times(machine_.files(), source, folder / original.filename());
                } catch (...) {
                    // A file that could not be written (the All Users folder
                    // without administrator rights) but is there as saved was
                    // never lost.
                    if (!same_content(source, folder / original.filename())) throw;
                }
                ++count;
                note(label, RestoreOutcome::Result::Restored);
            } catch (...) {
                const std::string error = current_error_text();
                logger().debug("Startup shortcut restore failed: " + error);
                note(label, RestoreOutcome::Result::Failed, error);
            }
        }
        logger().info("✅ Restored " + std::to_string(count) + " startup shortcuts");
        return count > 0;
    } catch (...) {
        const std::string error = current_error_text();
        logger().error("❌ Startup folder restore failed: " + error);
        if (report) report->problems.push_back("Startup folders: " + error);
    }
    return false;
}

void BackupManager::remove_set_folder(const fs::path& dir) {
    const platform::EmptyFolderResult result = machine_.files().empty_folder(dir);
    if (result.listing != platform::FolderListing::Listed)
        throw std::runtime_error(result.error + ": '" + platform::path_utf8(dir) + "'");
    for (const auto& entry : result.entries) {
        const fs::path path = dir / platform::path_from_utf8(entry.name);
        switch (entry.fate) {
            case platform::EntryFate::LinkKept:
            case platform::EntryFate::Skipped:
                fs::remove(path);  // the link or special file itself, never its target
                break;
            case platform::EntryFate::Denied:
            case platform::EntryFate::Failed:
                throw std::runtime_error(entry.error + ": '" + platform::path_utf8(path) + "'");
            case platform::EntryFate::Removed:
            case platform::EntryFate::Vanished:
            case platform::EntryFate::Kept:  // no rule keeps anything here
                break;
        }
    }
    fs::remove(dir);
}

bool BackupManager::delete_backup(const std::string& backup_id) {
    try {
        const fs::path set_dir = backup_dir / backup_id;
        std::error_code ec;
        const auto st = fs::symlink_status(set_dir, ec);
        if (!is_plain_name(backup_id) || !fs::exists(st)) {
            logger().warning("⚠️ Backup not found: " + backup_id);
            return false;
        }
        // Only a set directory is ours to delete; a link is never followed.
        if (!fs::is_directory(st)) throw std::runtime_error("[WinError 267] The directory name is invalid: '" + platform::path_utf8(set_dir) + "'");
        remove_set_folder(set_dir);
        logger().info("✅ Deleted backup: " + backup_id);
        return true;
    } catch (...) {
        logger().error("❌ Backup deletion failed: " + current_error_text());
    }
    return false;
}

int BackupManager::auto_cleanup_old_backups(int keep_count) {
    try {
        // A negative count would mean "keep nothing" to no caller's benefit.
        if (keep_count < 0) throw std::invalid_argument("keep_count must be 0 or more, got " + std::to_string(keep_count));
        const auto entries = sorted_entries(backup_dir);
        int count = 0;
        for (std::size_t i = static_cast<std::size_t>(keep_count); i < entries.size(); ++i) {
            // Every entry holds its place; only real directories are removed.
            if (!fs::is_directory(fs::symlink_status(entries[i]))) continue;
            remove_set_folder(entries[i]);
            logger().debug("Deleted old backup: " + platform::path_utf8(entries[i].filename()));
            ++count;
        }
        if (count > 0) logger().info("✅ Cleaned up " + std::to_string(count) + " old backups");
        return count;
    } catch (...) {
        logger().error("❌ Backup cleanup failed: " + current_error_text());
    }
    return 0;
}

}  // namespace quorlin
