#include <gtest/gtest.h>

#include "platform/files.h"
#include "support/test_env.h"

namespace fs = std::filesystem;

namespace {

quorlin::platform::TreeTotals measure_tree(const fs::path& root) {
    return quorlin::platform::local_file_system().measure_tree(root);
}

TEST(TreeWalk, CountsEveryFileOfAWideAndADeepTree) {
    quorlin::test::ScopedHome home;
    const fs::path root = home.path() / "root";
    std::uint64_t bytes = 0;
    for (int d = 0; d < 60; ++d)
        for (int f = 0; f < 3; ++f) {
            const std::size_t size = static_cast<std::size_t>(d * 7 + f);
            quorlin::test::write_file(root / ("d" + std::to_string(d)) / "sub" / ("f" + std::to_string(f)), std::string(size, 'a'));
            bytes += size;
        }
    fs::path deep = root / "deep";
    for (int level = 0; level < 300; ++level) deep /= "n";
    quorlin::test::write_file(deep / "bottom.bin", std::string(1000, 'b'));
    fs::create_directories(root / "only" / "empty" / "folders");

    const auto totals = measure_tree(root);
    EXPECT_EQ(totals.files, 181u);
    EXPECT_EQ(totals.bytes, bytes + 1000);
    EXPECT_EQ(measure_tree(root / "only").files, 0u);
    EXPECT_EQ(measure_tree(root / "missing").files, 0u);
}

TEST(TreeWalk, ASizeThatCannotBeReadDeepDownEndsTheWalkWithItsPath) {
    quorlin::test::ScopedHome home;
    const fs::path root = home.path() / "root";
    for (int d = 0; d < 20; ++d) quorlin::test::write_file(root / ("d" + std::to_string(d)) / "f", "x");
    fs::create_directories(root / "d7" / "inner");
    fs::create_symlink("self", root / "d7" / "inner" / "self");
    try {
        measure_tree(root);
        FAIL() << "the walk should fail";
    } catch (const std::runtime_error& e) {
        const std::string message = e.what();
        EXPECT_EQ(message.rfind("[Errno ", 0), 0u) << message;
        EXPECT_NE(message.find("d7/inner/self'"), std::string::npos) << message;
    }
}

}  // namespace
