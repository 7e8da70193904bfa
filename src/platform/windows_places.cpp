#include "platform/windows_places.h"

#include <algorithm>
#include <iterator>

#include "platform/text.h"

namespace quorlin::platform {

namespace {

bool same_key(std::string_view a, std::string_view b) {
    return lower_ascii(a) == lower_ascii(b);
}

}  // namespace

bool is_startup_run_key(std::string_view subkey) {
    static constexpr std::string_view keys[] = {kRunSubkey, kRunOnceSubkey, kRun32Subkey, kRunOnce32Subkey};
    return std::any_of(std::begin(keys), std::end(keys), [&](std::string_view key) { return same_key(subkey, key); });
}

bool is_saved_run_key(std::string_view subkey) {
    return std::any_of(std::begin(kSavedRunKeys), std::end(kSavedRunKeys),
                       [&](const SavedRunKey& key) { return same_key(subkey, key.subkey); });
}

std::filesystem::path root_path(const Machine& machine, PlaceRoot root) {
    return root == PlaceRoot::Home ? machine.home() : machine.system_drive();
}

std::filesystem::path place_path(const Machine& machine, const Place& place) {
    return root_path(machine, place.root) / place.relative;
}

bool is_update_cache(std::string_view path) {
    return path.find("SoftwareDistribution\\Download") != std::string_view::npos ||
           path.find("SoftwareDistribution/Download") != std::string_view::npos;
}

}  // namespace quorlin::platform
