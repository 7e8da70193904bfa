#pragma once
// Links and junctions for the file tests, made the way Windows makes them
// and, under Wine, the way Wine shows them: Wine 8 creates no NT symbolic link
// (CreateSymbolicLinkW reports success and makes nothing) and no junction
// (FSCTL_SET_REPARSE_POINT is not supported), but it shows a Unix symbolic
// link to a folder as a folder reparse point, so that is the folder link a
// test gets there.

#include "platform/windows/raii.h"  // windows.h first

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quorlin::wintest {

enum class LinkKind { FolderSymlink, FileSymlink, Junction };

// Makes `link` lead to `target` (which need not exist, or may be `link`
// itself). Nothing when it was made and the system lists it as a reparse
// point; otherwise why this system cannot make one, for GTEST_SKIP.
std::optional<std::string> make_link(LinkKind kind, const std::filesystem::path& link,
                                     const std::filesystem::path& target);

// Whether the entry is there as a reparse point (the link itself, not its target).
bool is_reparse_point(const std::filesystem::path& path);

// Whether anything is there under that name, the link itself counting.
bool exists_as_entry(const std::filesystem::path& path);

// Removes a tree without following any link or junction in it (Wine's own
// calls would remove a Unix link's target instead of the link).
void remove_tree_unfollowed(const std::filesystem::path& path);

// Regular files under `root`, reparse points neither listed nor entered.
std::vector<std::filesystem::path> plain_files_under(const std::filesystem::path& root);

}  // namespace quorlin::wintest
