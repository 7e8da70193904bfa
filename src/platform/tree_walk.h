#pragma once
// Measures a directory tree: how many regular files lie below a folder and how
// many bytes they hold. Kept below the seam because a fast walk needs the
// system's own directory calls.

#include <cstdint>
#include <filesystem>

namespace quorlin::platform {

struct TreeTotals {
    std::uint64_t bytes = 0;
    std::uint64_t files = 0;
};

// Walks everything below `root` (the root itself may be a link to a folder).
// Links to folders below it are not followed; a link to a file counts with its
// target's size. A folder that cannot be listed is passed over, and so is a
// file whose size cannot be read because access is denied or it is gone. Any
// other failure to read a size throws std::runtime_error, whose message reads
// "[Errno N] <reason>: '<path>'". Folders are read by a few threads at once,
// each holding one open folder at a time; all are joined before it returns.
TreeTotals measure_tree(const std::filesystem::path& root);

}  // namespace quorlin::platform
