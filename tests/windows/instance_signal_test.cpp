// A second start asks the running instance to come forward through a named
// event of the user's: heard once per request, and only while it listens.

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <filesystem>

#include "platform/instance_signal.h"

namespace {

using quorlin::platform::ask_running_instance_forward;
using quorlin::platform::listen_for_second_start;

bool within_five_seconds(const std::atomic<int>& heard, int wanted) {
    for (int i = 0; i < 500 && heard != wanted; ++i) Sleep(10);
    return heard == wanted;
}

TEST(SecondStart, TheRunningInstanceHearsEachRequestWhileItListens) {
    const std::filesystem::path dir = std::filesystem::temp_directory_path();
    EXPECT_FALSE(ask_running_instance_forward(dir)) << "nobody listens yet";
    std::atomic<int> heard{0};
    {
        std::string error;
        const auto listener = listen_for_second_start(dir, [&] { ++heard; }, error);
        ASSERT_TRUE(listener) << error;
        EXPECT_TRUE(ask_running_instance_forward(dir));
        EXPECT_TRUE(within_five_seconds(heard, 1));
        EXPECT_TRUE(ask_running_instance_forward(dir));
        EXPECT_TRUE(within_five_seconds(heard, 2));
    }
    EXPECT_FALSE(ask_running_instance_forward(dir)) << "the instance that listened has ended";
}

}  // namespace
