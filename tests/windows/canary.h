#pragma once
// Files of known bytes, and the canary: a tree outside every folder under
// test that links in those folders lead to, checked byte for byte afterwards.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

#include "support.h"

namespace quorlin::wintest {

// Bytes that differ from file to file, so a mixed-up copy cannot pass.
std::string pattern(std::size_t size, std::uint32_t seed);

void write_file(const std::filesystem::path& path, const std::string& bytes);
std::string read_file(const std::filesystem::path& path);

// A tree of 1,000,000 bytes in four files, one of them two folders down.
// Its names (a.bin, sub, deeper...) are its own: a test that puts the canary
// behind a folder it empties names that folder's entries otherwise.
class Canary {
public:
    static constexpr std::uint64_t kBytes = 1000000;
    static constexpr std::uint64_t kFiles = 4;

    Canary();

    std::filesystem::path root() const { return folder_.path() / L"tree"; }
    std::filesystem::path file() const { return root() / L"a.bin"; }

    // Success when names, sizes and contents are as they were when it was
    // made; otherwise how many bytes are gone and which entries.
    ::testing::AssertionResult intact() const;
    void expect_intact() const { EXPECT_TRUE(intact()); }

private:
    // Relative name → content; a folder as kFolder. The canary holds no links.
    std::map<std::string, std::string> snapshot() const;

    TempFolder folder_;
    std::map<std::string, std::string> before_;
};

}  // namespace quorlin::wintest
