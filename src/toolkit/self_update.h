#pragma once
// The self-update checker `Updater` (of the updater module, kept in the toolkit
// the program does not link until a feature uses it): reads a JSON
// manifest, downloads the published installer, verifies its SHA-256 and
// starts it. Every call blocks its thread; a GUI caller runs it on a worker.

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "platform/machine.h"

namespace quorlin {

// How long one network wait (connecting, or the next bytes) may last.
struct UpdateNetworkLimits {
    std::chrono::milliseconds check_wait{10000};
    std::chrono::milliseconds download_wait{30000};
};

class Updater {
public:
    explicit Updater(std::string manifest_url, platform::Machine& machine = platform::current_machine(),
                     UpdateNetworkLimits limits = {});

    const std::string manifest_url;

    // The manifest object when its version differs from ours, else nothing.
    std::optional<nlohmann::ordered_json> check_for_updates(const std::string& current_version);
    // `dest` when the file was downloaded and its digest matched, else nothing.
    // Without an expected digest nothing is requested.
    std::optional<std::filesystem::path> download_update(const std::string& url, const std::filesystem::path& dest,
                                                         const std::optional<std::string>& expected_sha256 = std::nullopt);
    // Starts the installer without waiting; the caller has asked the user first.
    bool apply_update(const std::filesystem::path& installer_path);

private:
    platform::Machine& machine_;
    UpdateNetworkLimits limits_;
};

}  // namespace quorlin
