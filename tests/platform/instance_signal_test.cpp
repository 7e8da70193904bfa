// A second start asks the running instance to come forward through a FIFO in
// the data directory: heard once per request, never through a planted link.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/instance_signal.h"
#include "support/test_env.h"

namespace quorlin::platform {
namespace {

namespace fs = std::filesystem;

// Polls up to 500 times with 10 ms between tries, so roughly five seconds of sleeping, then asks
// once more for the answer. The callback may run after the request has already returned, so the
// tests wait for the count instead of reading it once.
bool within_five_seconds(const std::function<bool()>& done) {
    for (int i = 0; i < 500 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return done();
}

TEST(SecondStart, TheRunningInstanceHearsEachRequestWhileItListens) {
    test::ScopedHome home;
    const fs::path dir = home.path() / "data";
    fs::create_directories(dir);
    EXPECT_FALSE(ask_running_instance_forward(dir)) << "nobody listens yet";

    // Declared outside the inner block because both listeners' callbacks hold a reference to it
    // and it must outlive them. Atomic, so it can be polled here while a callback raises it.
    std::atomic<int> heard{0};
    {
        std::string error;
        const auto listener = listen_for_second_start(dir, [&] { ++heard; }, error);
        ASSERT_TRUE(listener) << error;
        EXPECT_TRUE(ask_running_instance_forward(dir));
        EXPECT_TRUE(within_five_seconds([&] { return heard == 1; }));
        // Sent only once the first request has been counted, so two requests cannot merge into one
        // and the count of 2 is exact.
        EXPECT_TRUE(ask_running_instance_forward(dir));
        EXPECT_TRUE(within_five_seconds([&] { return heard == 2; }));
    }
    EXPECT_FALSE(ask_running_instance_forward(dir)) << "the instance that listened has ended";
    EXPECT_EQ(heard, 2);

    // The next instance listens on the channel the last one left.
    std::string error;
    const auto again = listen_for_second_start(dir, [&] { ++heard; }, error);
    ASSERT_TRUE(again) << error;
    EXPECT_TRUE(ask_running_instance_forward(dir));
    EXPECT_TRUE(within_five_seconds([&] { return heard == 3; }));
}

TEST(SecondStart, SomethingElseInThePlaceOfTheChannelIsNeverUsed) {
    test::ScopedHome home;
    const fs::path dir = home.path() / "data";
    fs::create_directories(dir);
    const fs::path victim = home.path() / "victim.txt";
    test::write_file(victim, "untouched");
    for (const bool link : {true, false}) {
        SCOPED_TRACE(link ? "a link" : "a plain file");
        // Removing a link deletes the link and not its target. The first round finds nothing here,
        // which is no error.
        fs::remove(dir / "forward.fifo");
        if (link)
            fs::create_symlink(victim, dir / "forward.fifo");
        else
            test::write_file(dir / "forward.fifo", "x");
        std::string error;
        EXPECT_EQ(listen_for_second_start(dir, [] {}, error), nullptr);
        EXPECT_FALSE(error.empty());
        EXPECT_FALSE(ask_running_instance_forward(dir));
    }
    EXPECT_EQ(test::read_file(victim), "untouched");
}

}  // namespace
}  // namespace quorlin::platform
