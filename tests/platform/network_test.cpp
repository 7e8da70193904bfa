// The network adapters' hardware addresses on this system, against what the
// kernel shows of them in /sys.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/network.h"

namespace quorlin::platform {
namespace {

TEST(NetworkAdapters, TheAddressesAreThoseTheKernelShows) {
#if defined(__linux__)
    std::vector<std::uint64_t> expected;
    // With an error code, a directory that cannot be opened gives an empty range instead of an
    // exception.
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/sys/class/net", ec)) {
        std::ifstream file(entry.path() / "address");
        std::string text;
        // Six bytes print as 12 hex digits and 5 separators, hence 17 characters. Other lengths
        // are left out of the expected list.
        if (!(file >> text) || text.size() != 17) continue;
        unsigned char bytes[6];
        bool ok = true;
        for (int i = 0; i < 6 && ok; ++i) {
            // Byte i starts at character 3 * i: in "00:1a:2b:3c:4d:5e", i = 2 takes characters 6
            // and 7, "2b".
            const std::string part = text.substr(static_cast<std::size_t>(i) * 3, 2);
            // Checked first because std::stoul throws when it finds no digits.
            ok = part.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
            if (ok) bytes[i] = static_cast<unsigned char>(std::stoul(part, nullptr, 16));
        }
        if (ok) expected.push_back(hardware_address_value(bytes, 6));
    }
    std::vector<std::uint64_t> ours;
    bool loopback_seen = false;
    for (const auto& adapter : network_adapters()) {
        ours.push_back(adapter.address);
        loopback_seen = loopback_seen || adapter.loopback;
    }
    // Neither enumeration promises an order. Duplicates stay in, so the number of adapters must
    // match too.
    std::sort(ours.begin(), ours.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(ours, expected);
    if (std::filesystem::exists("/sys/class/net/lo")) {
        EXPECT_TRUE(loopback_seen);
    }
#else
    GTEST_SKIP() << "/sys is Linux's";
#endif
}

}  // namespace
}  // namespace quorlin::platform
