// The network adapters' hardware addresses on Windows, against what the older
// adapter list of the same system reports.

#include <gtest/gtest.h>
#include <winsock2.h>
#include <iphlpapi.h>
#include <windows.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "platform/network.h"

namespace {

using quorlin::platform::hardware_address_value;
using quorlin::platform::network_adapters;

// Ethernet-like adapters as GetAdaptersInfo lists them (it leaves loopback out).
std::vector<std::uint64_t> addresses_from_adapter_info() {
    ULONG size = 0;
    std::vector<std::uint64_t> out;
    if (GetAdaptersInfo(nullptr, &size) != ERROR_BUFFER_OVERFLOW) return out;
    auto buffer = std::make_unique<unsigned char[]>(size);
    auto* first = reinterpret_cast<IP_ADAPTER_INFO*>(buffer.get());
    if (GetAdaptersInfo(first, &size) != ERROR_SUCCESS) return out;
    for (const IP_ADAPTER_INFO* adapter = first; adapter != nullptr; adapter = adapter->Next)
        if (adapter->AddressLength == 6) out.push_back(hardware_address_value(adapter->Address, adapter->AddressLength));
    std::sort(out.begin(), out.end());
    return out;
}

TEST(NetworkAdapters, TheAddressesAreThoseTheAdapterInfoLists) {
    std::vector<std::uint64_t> ours;
    for (const auto& adapter : network_adapters()) {
        EXPECT_LT(adapter.address, 1ull << 48);
        if (!adapter.loopback) ours.push_back(adapter.address);
    }
    std::sort(ours.begin(), ours.end());
    const auto expected = addresses_from_adapter_info();
    // Both lists may include adapters whose addresses are all zero; those are
    // compared too.
    EXPECT_EQ(ours, expected);
}

TEST(NetworkAdapters, SixBytesMakeOneNumberAndOtherLengthsNone) {
    const unsigned char bytes[] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77};
    EXPECT_EQ(hardware_address_value(bytes, 6), 0x001122334455ull);
    EXPECT_EQ(hardware_address_value(bytes + 1, 6), 0x112233445566ull);
    EXPECT_EQ(hardware_address_value(bytes, 8), 0u);
    EXPECT_EQ(hardware_address_value(bytes, 0), 0u);
    EXPECT_EQ(hardware_address_value(nullptr, 6), 0u);
}

}  // namespace
