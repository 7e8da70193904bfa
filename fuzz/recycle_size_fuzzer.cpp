// Feeds any bytes to the recycle-bin size reader: it must not crash or hang,
// and a size it reads is a finite number of bytes, never negative.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/scanner.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto bytes = quorlin::parse_recycle_bin_size(text);
    if (bytes && (!std::isfinite(*bytes) || *bytes < 0)) __builtin_trap();
    return 0;
}
