/*
 * Narrows a JSON integer to its low 32 bits read as signed, so 4294967295 and -1 both give -1;
 * other values, fractions included, give the fallback.
 */
#include "platform/sandbox/state_util.h"

namespace quorlin::platform::sandbox {

std::int32_t as_int32(const Json& value, std::int32_t fallback) {
    if (value.is_number_unsigned()) return static_cast<std::int32_t>(static_cast<std::uint32_t>(value.get<std::uint64_t>()));
    if (value.is_number_integer()) return static_cast<std::int32_t>(static_cast<std::uint32_t>(value.get<std::int64_t>()));
    return fallback;
}

}  // namespace quorlin::platform::sandbox
