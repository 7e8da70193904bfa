#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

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

#ifndef _WIN32
// What the clean would free: a looping link, a link to a file outside and a
// file below a path longer than the system's limit each count as emptying
// meets them, and none of them loses the rest of the tree.
TEST(TreeWalk, LinksCountNothingAndNothingOneEntryDoesEndsTheWalk) {
    quorlin::test::ScopedHome home;
    const fs::path root = home.path() / "root";
    for (int d = 0; d < 20; ++d) quorlin::test::write_file(root / ("d" + std::to_string(d)) / "f", "x");
    fs::create_directories(root / "d7" / "inner");
    fs::create_symlink("self", root / "d7" / "inner" / "self");
    quorlin::test::write_file(home.path() / "outside.bin", std::string(5000, 'o'));
    fs::create_symlink(home.path() / "outside.bin", root / "d3" / "to-outside");
    // 24 levels of 200-byte names: a path of about 4,900 bytes below the root.
    int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    const std::string name(200, 'n');
    for (int level = 0; level < 24; ++level) {
        ASSERT_EQ(::mkdirat(fd, name.c_str(), 0755), 0);
        const int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
        ::close(fd);
        ASSERT_GE(next, 0);
        fd = next;
    }
    const int file = ::openat(fd, "deep.bin", O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(file, 0);
    ASSERT_EQ(::write(file, "0123456789", 10), 10);
    ::close(file);
    ::close(fd);

    const auto totals = measure_tree(root);
    EXPECT_EQ(totals.files, 21u);
    EXPECT_EQ(totals.bytes, 30u);
    EXPECT_EQ(totals.unreadable, 0u);
}
#endif

}  // namespace
