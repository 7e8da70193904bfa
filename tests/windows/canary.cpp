/*
 * Builds a tree of files with reproducible bytes and tells later whether its entries or their
 * contents have changed. The constructor writes the files and ends by storing a snapshot, a map
 * from relative name to whole content; intact() takes a second snapshot and compares the two by
 * name. Contents stay in memory, so a difference shows by plain string comparison, without hashes
 * or timestamps.
 */
#include "canary.h"

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

namespace quorlin::wintest {

namespace fs = std::filesystem;

namespace {

constexpr const char* kFolder = "<folder>";

}  // namespace

// A linear congruential generator that gives its top byte at each step, so equal size and seed
// give equal bytes. Seed 0 starts at state 1; the next state is 0x41C67EA6 and the first byte
// 0x41.
std::string pattern(std::size_t size, std::uint32_t seed) {
    std::string bytes(size, '\0');
    std::uint32_t state = seed * 2654435761u + 1u;
    for (auto& b : bytes) {
        state = state * 1103515245u + 12345u;
        b = static_cast<char>(state >> 24);
    }
    return bytes;
}

void write_file(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
    // Closing flushes the buffer, so a write that fails only then is still seen by the check
    // below.
    out.close();
    if (!out) throw std::runtime_error("cannot write " + utf8(path.wstring()));
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

Canary::Canary() : folder_(L"canary") {
    fs::create_directories(root() / L"sub" / L"deeper");
    write_file(file(), pattern(400000, 1));
    write_file(root() / L"sub" / L"b.bin", pattern(300000, 2));
    write_file(root() / L"sub" / L"deeper" / L"c.bin", pattern(200000, 3));
    write_file(root() / L"d.bin", pattern(100000, 4));
    before_ = snapshot();
}

::testing::AssertionResult Canary::intact() const {
    const auto now = snapshot();
    std::uint64_t bytes = 0;
    for (const auto& [name, content] : now)
        if (content != kFolder) bytes += content.size();
    std::string lost, changed;
    for (const auto& [name, content] : before_) {
        const auto found = now.find(name);
        if (found == now.end()) lost += " " + name;
        else if (found->second != content) changed += " " + name;
    }
    if (bytes == kBytes && lost.empty() && changed.empty() && now.size() == before_.size())
        return ::testing::AssertionSuccess();
    auto failure = ::testing::AssertionFailure();
    // The counts are unsigned, so the difference is taken only when bytes are missing. Without
    // c.bin the tree holds 800000, and 200000 are reported lost.
    if (bytes < kBytes) failure << kBytes - bytes << " of " << kBytes << " canary bytes lost";
    else failure << "the canary holds " << bytes << " bytes";
    if (!lost.empty()) failure << "; lost:" << lost;
    if (!changed.empty()) failure << "; changed:" << changed;
    if (now.size() > before_.size()) failure << "; " << now.size() - before_.size() << " entries more";
    return failure;
}

std::map<std::string, std::string> Canary::snapshot() const {
    std::map<std::string, std::string> entries;
    std::error_code ec;
    // An error while listing ends the walk without throwing, so entries it did not reach are
    // missing from the map.
    for (auto it = fs::recursive_directory_iterator(root(), ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const std::string name = utf8(fs::relative(it->path(), root()).wstring());
        entries[name] = it->is_directory() ? kFolder : read_file(it->path());
    }
    return entries;
}

}  // namespace quorlin::wintest
