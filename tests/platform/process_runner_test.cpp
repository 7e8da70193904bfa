#include <gtest/gtest.h>

#include "platform/host/process_runner.h"

using namespace quorlin::platform;

TEST(ProcessRunner, CollectsOutputAndExitCode) {
    QtProcessRunner runner;
    const auto r = runner.run({{"sh", "-c", "printf 'out'; printf 'err' >&2; exit 3"}, std::chrono::seconds(10), {}});
    EXPECT_EQ(r.outcome, ProcessOutcome::Ended);
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_EQ(r.stdout_bytes, "out");
    EXPECT_EQ(r.stderr_bytes, "err");
}
