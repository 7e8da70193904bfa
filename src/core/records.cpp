/*
 * Turns scan records into the text people read and the JSON that is stored or passed on, and gives
 * the window one way to handle different kinds of record. The item functions visit the ScanItem
 * variant and choose by the record's type, because the alternatives do not share the same members.
 * DriverItem is a key-value copy of a DriverUpdate, so its name and description are looked up and
 * may be absent. ScanResults finds its four lists by key, with one table of keys behind both
 * overloads.
 */
#include "core/records.h"

#include <cstdio>
#include <stdexcept>

namespace quorlin {

std::string ProgramUpdate::display() const {
    return name + " (v" + current_version + " \u2192 v" + new_version + ")";
}

std::string DriverUpdate::display() const { return name + " (" + format_two_decimals(size_mb) + " MB)"; }

std::string CleanupItem::display() const {
    // A count of zero is left out of the text: 12 files of 3.5 MB read "(12 files, 3.50 MB)",
    // while no count reads "(3.50 MB)".
    if (file_count != 0) {
        return name + " (" + std::to_string(file_count) + " files, " + format_two_decimals(size_mb) + " MB)";
    }
    return name + " (" + format_two_decimals(size_mb) + " MB)";
}

void to_json(nlohmann::ordered_json& j, const ProgramUpdate& r) {
    // nlohmann makes an object of a list of pairs that begin with text. An empty reason is written
    // as null, and both arms are wrapped in ordered_json because a conditional needs one common
    // type.
    j = {{"name", r.name},
         {"id", r.id},
         {"current_version", r.current_version},
         {"new_version", r.new_version},
         {"not_upgradable", r.not_upgradable.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(r.not_upgradable)}};
}

void to_json(nlohmann::ordered_json& j, const DriverUpdate& r) {
    j = {{"name", r.name},         {"description", r.description}, {"update_id", r.update_id},
         {"revision", r.revision}, {"size_mb", r.size_mb},         {"is_downloaded", r.is_downloaded}};
}

void to_json(nlohmann::ordered_json& j, const CleanupItem& r) {
    j = {{"name", r.name},           {"description", r.description}, {"path", r.path},
         {"item_type", r.item_type}, {"size_mb", r.size_mb},         {"file_count", r.file_count}};
    // The key is absent for an item of one folder, so a reader must fall back on "path".
    if (!r.paths.empty()) j["paths"] = r.paths;
}

void to_json(nlohmann::ordered_json& j, const StartupItem& r) {
    j = {{"name", r.name},         {"description", r.description}, {"path", r.path},
         {"location", r.location}, {"item_type", r.item_type},     {"value_name", r.value_name},
         {"task_name", r.task_name}, {"turned_off_by_windows", r.turned_off_by_windows}};
}

std::string StartupItem::display() const { return name + " (" + location + ")"; }

DriverItem DriverItem::from(const DriverUpdate& driver) {
    DriverItem item;
    // ordered_json keeps insertion order, so the order of these assignments is the order in which
    // display() prints the keys.
    item.values["name"] = driver.name;
    item.values["description"] = driver.description;
    item.values["update_id"] = driver.update_id;
    item.values["revision"] = driver.revision;
    item.values["size_mb"] = driver.size_mb;
    item.values["is_downloaded"] = driver.is_downloaded;
    return item;
}

std::string DriverItem::display() const { return values.dump(); }

bool DriverItem::operator==(const DriverItem& other) const {
    // With equal sizes, finding each key of one side in the other proves that the key sets match.
    // The maps' own comparison would not do, since ordered_json compares entries in sequence.
    if (values.size() != other.values.size()) return false;
    for (auto it = values.begin(); it != values.end(); ++it) {
        const auto found = other.values.find(it.key());
        if (found == other.values.end() || !(*found == it.value())) return false;
    }
    return true;
}

std::string item_name(const ScanItem& item) {
    return std::visit(
        [](const auto& record) -> std::string {
            using T = std::decay_t<decltype(record)>;
            // The choice must be made at compile time: DriverItem has no name member, so the other
            // branch would not compile for it.
            if constexpr (std::is_same_v<T, DriverItem>) {
                const auto it = record.values.find("name");
                if (it != record.values.end() && it->is_string()) return it->template get<std::string>();
                return record.display();
            } else {
                return record.name;
            }
        },
        item);
}

std::string item_description(const ScanItem& item) {
    return std::visit(
        [](const auto& record) -> std::string {
            using T = std::decay_t<decltype(record)>;
            if constexpr (std::is_same_v<T, DriverItem>) {
                const auto it = record.values.find("description");
                if (it != record.values.end() && it->is_string()) return it->template get<std::string>();
                return {};
            } else if constexpr (std::is_same_v<T, ProgramUpdate>) {
                // ProgramUpdate has no description member, hence a branch of its own.
                return {};
            } else {
                return record.description;
            }
        },
        item);
}

std::string item_display(const ScanItem& item) {
    return std::visit([](const auto& record) { return record.display(); }, item);
}

std::vector<ScanItem>& ScanResults::list(const std::string& key) {
    // Casting const away is sound because this overload runs on a non-const object. An unknown key
    // throws here too.
    return const_cast<std::vector<ScanItem>&>(static_cast<const ScanResults&>(*this).list(key));
}

const std::vector<ScanItem>& ScanResults::list(const std::string& key) const {
    if (key == "programs") return programs;
    if (key == "drivers") return drivers;
    if (key == "cleanup") return cleanup;
    if (key == "startup") return startup;
    throw std::out_of_range("unknown scan list: " + key);
}

void register_record_types() {
    qRegisterMetaType<quorlin::ScanItem>("quorlin::ScanItem");
    qRegisterMetaType<quorlin::ScanResults>("quorlin::ScanResults");
}

}  // namespace quorlin
