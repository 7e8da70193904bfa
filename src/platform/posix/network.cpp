#include "platform/network.h"

#include <ifaddrs.h>
#include <net/if.h>

#if defined(__linux__)
#include <netpacket/packet.h>
#endif

namespace quorlin::platform {

std::vector<NetworkAdapter> network_adapters() {
    std::vector<NetworkAdapter> adapters;
#if defined(__linux__)
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return adapters;
    // Each interface's link-level entry carries its hardware address.
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_PACKET) continue;
        const auto* link = reinterpret_cast<const sockaddr_ll*>(entry->ifa_addr);
        if (link->sll_halen != 6) continue;
        adapters.push_back({hardware_address_value(link->sll_addr, link->sll_halen), (entry->ifa_flags & IFF_LOOPBACK) != 0});
    }
    ::freeifaddrs(list);
#endif
    return adapters;
}

}  // namespace quorlin::platform
