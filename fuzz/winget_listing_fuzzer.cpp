// Feeds any bytes to the winget listing reader: it must not crash, hang or grow
// without bound, and what it reads must look like a package row.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/scanner.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto records = quorlin::parse_winget_upgrade_output(text);
    if (records.size() > size) __builtin_trap();
    for (const auto& r : records) {
        if (r.id.empty() || r.id.find(' ') != std::string::npos || r.current_version.empty() || r.new_version.empty())
            __builtin_trap();
        if (r.name.size() + r.id.size() + r.current_version.size() + r.new_version.size() > size) __builtin_trap();
    }
    return 0;
}
