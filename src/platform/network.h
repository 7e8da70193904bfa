#pragma once
// The network adapters' hardware addresses, read the way each system offers
// them. One implementation per system, chosen when the program is linked:
// platform/posix/network.cpp and platform/windows/network.cpp.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quorlin::platform {

struct NetworkAdapter {
    std::uint64_t address = 0;  // the six bytes of a MAC address, first byte highest
    bool loopback = false;
};

// Every adapter with a six-byte hardware address, in the order the system
// lists them; empty when they cannot be read.
std::vector<NetworkAdapter> network_adapters();

// Six bytes as one number, the first byte highest; 0 for any other length.
inline std::uint64_t hardware_address_value(const unsigned char* bytes, std::size_t length) {
    if (bytes == nullptr || length != 6) return 0;
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < length; ++i) value = (value << 8) | bytes[i];
    return value;
}

}  // namespace quorlin::platform
