// The test program; started again by the tests themselves, with
// "--scenario <name> <args...>", to observe the backend in a child process.
#include "support.h"

#include <gtest/gtest.h>
#include <shellapi.h>

int main(int argc, char** argv) {
    int count = 0;
    LPWSTR* raw = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> args;
    for (int i = 0; i < count; ++i) args.push_back(quorlin::wintest::utf8(raw[i]));
    LocalFree(raw);
    if (args.size() >= 3 && args[1] == "--scenario")
        return quorlin::wintest::run_scenario(args[2], std::vector<std::string>(args.begin() + 3, args.end()));

    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
