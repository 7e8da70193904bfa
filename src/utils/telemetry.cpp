#include "utils/telemetry.h"

namespace quorlin {

Telemetry::Telemetry(bool enabled_, const std::filesystem::path& home)
    : enabled(enabled_), stats_file(home / ".quorlin_optimizer" / "stats.json"), stats(nlohmann::ordered_json::object()) {}
nlohmann::ordered_json Telemetry::load_stats() { return nlohmann::ordered_json::object(); }
bool Telemetry::save_stats() { return false; }
bool Telemetry::track_event(const std::string&, const std::optional<nlohmann::ordered_json>&) { return false; }
bool Telemetry::_send_to_server(const std::string&, const nlohmann::ordered_json&) { return true; }
std::string Telemetry::_generate_anonymous_id() { return "unknown"; }
nlohmann::ordered_json Telemetry::get_stats_summary() { return nlohmann::ordered_json::object(); }
bool Telemetry::reset_stats() { return false; }
Telemetry& telemetry() {
    static Telemetry instance;
    return instance;
}

}  // namespace quorlin
