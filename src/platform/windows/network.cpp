#include "platform/network.h"

#include <winsock2.h>
#include <iphlpapi.h>
#include <windows.h>

#include <memory>

namespace quorlin::platform {

std::vector<NetworkAdapter> network_adapters() {
    std::vector<NetworkAdapter> adapters;
    constexpr ULONG kFlags =
        GAA_FLAG_SKIP_UNICAST | GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
    // The list grows between the size query and the read when an adapter
    // comes up meanwhile: a few tries.
    ULONG size = 16 * 1024;
    for (int attempt = 0; attempt < 4; ++attempt) {
        auto buffer = std::make_unique<unsigned char[]>(size);
        auto* first = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.get());
        const ULONG result = GetAdaptersAddresses(AF_UNSPEC, kFlags, nullptr, first, &size);
        if (result == ERROR_BUFFER_OVERFLOW) continue;
        if (result != ERROR_SUCCESS) return adapters;
        for (const IP_ADAPTER_ADDRESSES* adapter = first; adapter != nullptr; adapter = adapter->Next) {
            if (adapter->PhysicalAddressLength != 6) continue;
            adapters.push_back({hardware_address_value(adapter->PhysicalAddress, adapter->PhysicalAddressLength),
                                adapter->IfType == IF_TYPE_SOFTWARE_LOOPBACK});
        }
        return adapters;
    }
    return adapters;
}

}  // namespace quorlin::platform
