/*
 * Adds up the count and bytes of the regular files below a root, with one implementation for POSIX
 * and one for Windows. On POSIX the caller's thread reads the root and puts its subfolders in a
 * shared queue; then it and up to three helpers take folders from the queue and add what they find
 * there. Each walker counts into totals of its own, which are summed after the threads are joined,
 * so only the queue needs the lock. The Windows branch is a single-threaded iterator loop.
 */
#include "platform/tree_walk.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <string>
#include <stdexcept>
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
    throw std::runtime_error("[Errno " + std::to_string(error) + "] " + std::generic_category().message(error) + ": '" +
                             path + "'");
}

}  // namespace

#ifndef _WIN32

namespace {

// Failures that leave one entry out of the totals: it went away after being listed, or access is
// refused. Other errors end the measure through fail().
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

// Reads one folder: adds its files to `totals`, appends its subfolders to `found`.
// A folder that cannot be opened (or became a link meanwhile) is passed over.
void read_folder(const std::string& dir_path, bool follow, TreeTotals& totals, std::vector<std::string>& found) {
    // With O_NOFOLLOW the open fails if the last name is a link, so a folder swapped for a link
    // after it was listed is not entered. Only the root is opened with `follow` true.
    const int fd = ::open(dir_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW));
    if (fd < 0) return;
    DIR* dir = ::fdopendir(fd);
    // On success the stream owns fd and closedir closes it; on failure fd is still ours to close.
    if (dir == nullptr) {
        ::close(fd);
        return;
    }
    // fail() and push_back can both throw, and the stream must be closed then too.
    try {
        while (const dirent* entry = ::readdir(dir)) {
            const char* name = entry->d_name;
            if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
            unsigned char type = entry->d_type;
            // Some file systems do not report a type in the listing, so the entry itself is looked
            // at, without following a link.
            if (type == DT_UNKNOWN) {
                struct stat st {};
                if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                    if (skippable(errno)) continue;
                    fail(errno, dir_path + "/" + name);
                }
                // DT_FIFO stands for everything else here; such entries are neither counted nor
                // entered.
                type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : S_ISREG(st.st_mode) ? DT_REG : DT_FIFO;
            }
            if (type == DT_DIR) {
                found.push_back(dir_path + "/" + name);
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

// Folders still to read, shared by the walkers. Each walker holds one open
// folder at a time, so depth costs no descriptors.
struct WalkQueue {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> pending;
    // Folders taken from `pending` whose subfolders are not queued yet. While it is above zero, an
    // empty `pending` does not mean the walk is over.
    int busy = 0;
    std::exception_ptr error;
};

void walk(WalkQueue& queue, TreeTotals& totals) {
    std::vector<std::string> found;
    for (;;) {
        std::string dir;
        {
            std::unique_lock lock(queue.mutex);
            // Wakes for a failure, for work, or for the end: nothing pending and nobody busy. With
            // one walker still reading, the others keep waiting, as it may yet bring subfolders.
            queue.changed.wait(lock, [&] { return queue.error || !queue.pending.empty() || queue.busy == 0; });
            if (queue.error || queue.pending.empty()) {
                queue.changed.notify_all();
                return;
            }
            dir = std::move(queue.pending.back());
            queue.pending.pop_back();
            ++queue.busy;
        }
        found.clear();
        std::exception_ptr error;
        try {
            read_folder(dir, false, totals, found);
        } catch (...) {
            // Kept rather than thrown, since an exception leaving a thread's function would end
            // the program.
            error = std::current_exception();
        }
        {
            std::lock_guard lock(queue.mutex);
            // The first failure wins; later ones are dropped.
            if (error && !queue.error) queue.error = error;
            // Queued under the same lock that lowers `busy`, so no walker can see both empty while
            // subfolders are still to come.
            for (auto& f : found) queue.pending.push_back(std::move(f));
            --queue.busy;
        }
        queue.changed.notify_all();
    }
}

}  // namespace

TreeTotals measure_tree(const std::filesystem::path& root) {
    TreeTotals totals;
    WalkQueue queue;
    read_folder(root.string(), true, totals, queue.pending);
    // A root without subfolders, or one that could not be opened, ends here without starting a
    // thread.
    if (queue.pending.empty()) return totals;
    // Reading sizes is mostly waiting on the kernel, so a few walkers share the
    // folders; the caller's thread is one of them.
    const unsigned helpers = std::min(3u, std::max(1u, std::thread::hardware_concurrency()) - 1);
    // Sized before the threads start, so the references they hold stay valid.
    std::vector<TreeTotals> partial(helpers);
    std::vector<std::thread> threads;
    threads.reserve(helpers);
    for (unsigned i = 0; i < helpers; ++i) threads.emplace_back(walk, std::ref(queue), std::ref(partial[i]));
    walk(queue, totals);
    for (auto& t : threads) t.join();
    for (const auto& p : partial) {
        totals.bytes += p.bytes;
        totals.files += p.files;
    }
    // Rethrown only after the joins, because destroying a joinable thread would end the program.
    if (queue.error) std::rethrow_exception(queue.error);
    return totals;
}

#else

TreeTotals measure_tree(const std::filesystem::path& root) {
    namespace fs = std::filesystem;
    TreeTotals totals;
    std::error_code ec;
    // Links to folders are not entered by default, while is_regular_file and file_size follow a
    // link, so a linked file counts with its target's size.
    fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        std::error_code size_ec;
        if (!it->is_regular_file(size_ec)) continue;
        const auto size = it->file_size(size_ec);
        if (size_ec) {
            // An entry that vanished or is closed to us is left out; any other failure to read a
            // size ends the measure.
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
