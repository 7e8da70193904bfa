#pragma once
// Local usage statistics in <home>/.quorlin_optimizer/stats.json. Nothing leaves
// the machine.

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "platform/machine.h"

namespace quorlin {

class Telemetry {
public:
    explicit Telemetry(bool enabled = false,
                       const std::filesystem::path& home = platform::current_machine().home());
    virtual ~Telemetry() = default;

    nlohmann::ordered_json load_stats();
    bool save_stats();
    virtual bool track_event(const std::string& event,
                             const std::optional<nlohmann::ordered_json>& data = std::nullopt);
    bool _send_to_server(const std::string& event, const nlohmann::ordered_json& data);
    std::string _generate_anonymous_id();
    nlohmann::ordered_json get_stats_summary();
    bool reset_stats();

    bool enabled;
    std::filesystem::path stats_file;
    nlohmann::ordered_json stats;
    std::string user_id;
};

// The machine's 48-bit node number (a network interface's MAC address), read
// once per process.
std::uint64_t hardware_node();

// The anonymous identifier of a node: the first 16 hex digits of the SHA-256
// of its decimal text.
std::string anonymous_id_for_node(std::uint64_t node);

// The shared instance, created at start-up with sending disabled.
Telemetry& telemetry();

}  // namespace quorlin
