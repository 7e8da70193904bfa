#include "platform/tree_walk.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

#ifndef _WIN32
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace quorlin::platform {

namespace {

[[noreturn]] void fail(int error, const std::string& path) {
    throw std::system_error(error, std::generic_category(),
                            "[Errno " + std::to_string(error) + "] " + std::strerror(error) + ": '" + path + "'");
}

}  // namespace

#ifndef _WIN32

namespace {

bool skippable(int error) { return error == ENOENT || error == EACCES || error == EPERM || error == ENOTDIR; }

// Adds the size of one directory entry when it is a regular file (or a link to one).
void count_entry(int dir_fd, const char* name, bool follow, const std::string& dir_path, TreeTotals& totals) {
    struct stat st {};
    if (::fstatat(dir_fd, name, &st, follow ? 0 : AT_SYMLINK_NOFOLLOW) != 0) {
        if (skippable(errno)) return;
        fail(errno, dir_path + "/" + name);
    }
    if (S_ISREG(st.st_mode)) {
        totals.bytes += static_cast<std::uint64_t>(st.st_size);
        ++totals.files;
    }
}

}  // namespace

TreeTotals measure_tree(const std::filesystem::path& root) {
    TreeTotals totals;
    // Folders still to read; only the one being read is open, so depth costs no descriptors.
    std::vector<std::string> pending{root.string()};
    bool is_root = true;
    while (!pending.empty()) {
        const std::string dir_path = std::move(pending.back());
        pending.pop_back();
        const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (is_root ? 0 : O_NOFOLLOW);
        is_root = false;
        const int fd = ::open(dir_path.c_str(), flags);
        if (fd < 0) continue;  // cannot be listed (or turned into a link meanwhile): passed over
        DIR* dir = ::fdopendir(fd);
        if (dir == nullptr) {
            ::close(fd);
            continue;
        }
        try {
            while (const dirent* entry = ::readdir(dir)) {
                const char* name = entry->d_name;
                if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
                unsigned char type = entry->d_type;
                if (type == DT_UNKNOWN) {
                    struct stat st {};
                    if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                        if (skippable(errno)) continue;
                        fail(errno, dir_path + "/" + name);
                    }
                    type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : S_ISREG(st.st_mode) ? DT_REG : DT_FIFO;
                }
                if (type == DT_DIR) {
                    pending.push_back(dir_path + "/" + name);
                } else if (type == DT_REG) {
                    count_entry(fd, name, false, dir_path, totals);
                } else if (type == DT_LNK) {
                    count_entry(fd, name, true, dir_path, totals);  // a link to a folder is seen and left
                }
            }
        } catch (...) {
            ::closedir(dir);
            throw;
        }
        ::closedir(dir);
    }
    return totals;
}

#else

TreeTotals measure_tree(const std::filesystem::path& root) {
    namespace fs = std::filesystem;
    TreeTotals totals;
    std::error_code ec;
    fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        std::error_code size_ec;
        if (!it->is_regular_file(size_ec)) continue;
        const auto size = it->file_size(size_ec);
        if (size_ec) {
            if (size_ec == std::errc::permission_denied || size_ec == std::errc::no_such_file_or_directory) continue;
            fail(size_ec.value(), it->path().string());
        }
        totals.bytes += size;
        ++totals.files;
    }
    return totals;
}

#endif

}  // namespace quorlin::platform
