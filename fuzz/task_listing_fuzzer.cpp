// The scheduled-task listing parser takes whatever schtasks printed: any bytes,
// any line ends, any length. It must not crash or hang, and what it answers
// must hold: each record has a trimmed text name, at most a trimmed status, and
// no more records than "TaskName:" labels in the input; the records can always
// be written as JSON.

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/backup.h"

namespace {

void check(bool condition) {
    if (!condition) __builtin_trap();
}

std::size_t count_labels(const std::string& text) {
    std::size_t count = 0;
    for (std::size_t at = text.find("TaskName:"); at != std::string::npos; at = text.find("TaskName:", at + 1)) ++count;
    return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto records = quorlin::parse_scheduled_task_listing(text);
    check(records.size() <= count_labels(text));
    for (const auto& record : records) {
        check(record.is_object());
        check(record.size() == 1 || record.size() == 2);
        check(record.contains("name") && record["name"].is_string());
        const auto name = record["name"].get<std::string>();
        check(quorlin::strip_whitespace(name) == name);
        if (record.size() == 2) {
            check(record.contains("status") && record["status"].is_string());
            const auto status = record["status"].get<std::string>();
            check(quorlin::strip_whitespace(status) == status);
        }
        (void)record.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    }
    // Trimming twice changes nothing.
    const std::string once = quorlin::strip_whitespace(text);
    check(quorlin::strip_whitespace(once) == once);
    return 0;
}
