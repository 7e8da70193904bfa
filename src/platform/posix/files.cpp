// The file operations of the seam on a POSIX system (the host, and the
// simulated Windows machine, whose drive is a folder here). Every folder below
// the one named is opened relative to its parent without following links, so a
// link anywhere, or one that replaces a folder while we work, is never entered;
// a folder on another device (a mount point) is never entered either.
#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/text.h"

namespace quorlin::platform {

namespace {

constexpr int kOpenDir = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

std::string reason(int error) { return "[Errno " + std::to_string(error) + "] " + std::generic_category().message(error); }

[[noreturn]] void fail(int error, const std::string& path) { throw std::runtime_error(errno_text(error, path)); }

bool is_dot_or_dotdot(const char* n) { return n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0')); }

// An open descriptor, closed when it goes.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

// Which mounted file system a folder belongs to. A bind mount shares its
// device number with where it came from, so the mount's own identity is asked
// for where the kernel knows it.
struct Volume {
    dev_t device = 0;
    std::uint64_t mount_id = 0;
    bool has_mount_id = false;
    bool operator==(const Volume& other) const {
        if (device != other.device) return false;
        return !(has_mount_id && other.has_mount_id) || mount_id == other.mount_id;
    }
};

std::optional<Volume> try_volume_of(int fd) {
    Volume volume;
    struct statx sx {};
    if (::statx(fd, "", AT_EMPTY_PATH, STATX_MNT_ID, &sx) == 0) {
        volume.device = ::makedev(sx.stx_dev_major, sx.stx_dev_minor);
        volume.has_mount_id = (sx.stx_mask & STATX_MNT_ID) != 0;
        volume.mount_id = sx.stx_mnt_id;
        return volume;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::nullopt;
    volume.device = st.st_dev;
    return volume;
}

Volume volume_of(int fd) { return try_volume_of(fd).value_or(Volume{}); }

// ---------------------------------------------------------------------------
// Measuring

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

// Reads one folder: adds its files to `totals`, appends its subfolders on the
// same device to `found`. A folder that cannot be opened (or became a link
// meanwhile) is passed over.
void read_folder(const std::string& dir_path, bool follow, const std::optional<Volume>& volume, TreeTotals& totals,
                 std::vector<std::string>& found) {
    Fd fd(::open(dir_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW)));
    if (fd.get() < 0) return;
    if (volume && !(try_volume_of(fd.get()) == volume)) return;
    DIR* dir = ::fdopendir(fd.get());
    if (dir == nullptr) return;
    const int dir_fd = fd.release();
    try {
        while (const dirent* entry = ::readdir(dir)) {
            const char* name = entry->d_name;
            if (is_dot_or_dotdot(name)) continue;
            unsigned char type = entry->d_type;
            if (type == DT_UNKNOWN) {
                struct stat st {};
                if (::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                    if (skippable(errno)) continue;
                    fail(errno, dir_path + "/" + name);
                }
                type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : S_ISREG(st.st_mode) ? DT_REG : DT_FIFO;
            }
            if (type == DT_DIR) {
                found.push_back(dir_path + "/" + name);
            } else if (type == DT_REG) {
                count_entry(dir_fd, name, false, dir_path, totals);
            } else if (type == DT_LNK) {
                count_entry(dir_fd, name, true, dir_path, totals);  // a link to a folder is seen and left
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
    int busy = 0;
    std::exception_ptr error;
};

void walk(WalkQueue& queue, const Volume& volume, TreeTotals& totals) {
    std::vector<std::string> found;
    for (;;) {
        std::string dir;
        {
            std::unique_lock lock(queue.mutex);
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
            read_folder(dir, false, volume, totals, found);
        } catch (...) {
            error = std::current_exception();
        }
        {
            std::lock_guard lock(queue.mutex);
            if (error && !queue.error) queue.error = error;
            for (auto& f : found) queue.pending.push_back(std::move(f));
            --queue.busy;
        }
        queue.changed.notify_all();
    }
}

// ---------------------------------------------------------------------------
// Emptying

unsigned char entry_type(int dir_fd, const struct dirent* entry) {
#ifdef _DIRENT_HAVE_D_TYPE
    if (entry->d_type != DT_UNKNOWN) return entry->d_type;
#endif
    struct stat st {};
    if (::fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return DT_UNKNOWN;
    if (S_ISDIR(st.st_mode)) return DT_DIR;
    if (S_ISLNK(st.st_mode)) return DT_LNK;
    if (S_ISREG(st.st_mode)) return DT_REG;
    return DT_UNKNOWN;
}

// Opens the folder `name` below `parent_fd` without following a link; nothing
// when it is a link, gone, or on another volume (errno is then EXDEV).
DIR* open_child_folder(int parent_fd, const char* name, const Volume& volume) {
    Fd fd(::openat(parent_fd, name, kOpenDir));
    if (fd.get() < 0) return nullptr;
    const auto own = try_volume_of(fd.get());
    if (!own || !(*own == volume)) {
        errno = EXDEV;
        return nullptr;
    }
    DIR* dir = ::fdopendir(fd.get());
    if (dir != nullptr) fd.release();
    return dir;
}

// The walk below one folder, shared by removing it and by the survey that only
// looks, so that both meet the same entries by the same rules. Depth first with
// its own stack, so depth is bounded by open descriptors, not the thread's
// stack; every folder is opened relative to its parent by open_child_folder, so
// no link is entered and no other volume reached. The visitor answers:
//   bool entry(int dir_fd, const dirent*, const std::string& where)
//       a non-folder (or so it seemed); true when it turns out a folder to enter
//   void not_entered(int dir_fd, const char* name, int error, const std::string& where)
//       a folder entry that could not be opened as a folder (`error` says why)
//   void leave(int parent_fd, const std::string& name, const std::string& where)
//       a folder whose entries are all handled
//   bool stop()   true ends the walk at once
// `where` is the path of the folder being read relative to the walk's base,
// '/' between names; `top` is already opened below `parent_fd` as `name`.
template <class Visitor>
void walk_tree_at(int parent_fd, DIR* top, const std::string& name, const std::string& base, const Volume& volume,
                  Visitor& visitor) {
    struct Frame {
        DIR* dir;
        std::string name;  // in the parent
        std::size_t where_before;
    };
    std::string where = base;
    std::vector<Frame> stack;
    const auto enter = [&](DIR* dir, const std::string& child) {
        stack.push_back({dir, child, where.size()});
        if (!where.empty()) where += '/';
        where += child;
    };
    enter(top, name);
    while (!stack.empty()) {
        if (visitor.stop()) {
            for (Frame& frame : stack) ::closedir(frame.dir);
            return;
        }
        Frame& frame = stack.back();
        const int fd = ::dirfd(frame.dir);
        const struct dirent* entry = ::readdir(frame.dir);
        if (entry == nullptr) {
            const std::string done = std::move(frame.name);
            ::closedir(frame.dir);
            where.resize(frame.where_before);
            stack.pop_back();
            const int parent = stack.empty() ? parent_fd : ::dirfd(stack.back().dir);
            visitor.leave(parent, done, where);
            continue;
        }
        const char* child = entry->d_name;
        if (is_dot_or_dotdot(child)) continue;
        if (!visitor.entry(fd, entry, where)) continue;
        DIR* sub = open_child_folder(fd, child, volume);
        if (sub == nullptr) {
            visitor.not_entered(fd, child, errno, where);
            continue;
        }
        enter(sub, child);
    }
}

// Removing: everything inside goes as far as it can, failures passed over.
struct Remover {
    bool entry(int fd, const dirent* entry, const std::string&) {
        bool descend = entry_type(fd, entry) == DT_DIR;
        if (!descend && ::unlinkat(fd, entry->d_name, 0) != 0 && errno == EISDIR) descend = true;
        return descend;
    }
    void not_entered(int fd, const char* name, int, const std::string&) {
        struct stat st {};
        if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) ::unlinkat(fd, name, 0);
    }
    void leave(int parent_fd, const std::string& name, const std::string&) { ::unlinkat(parent_fd, name.c_str(), AT_REMOVEDIR); }
    bool stop() const { return false; }
};

// Removes the folder `name` below `parent_fd` with everything in it, as far as
// it can; failures are passed over. Answers false when `name` was gone before
// it could be opened.
bool remove_tree_at(int parent_fd, const std::string& name, const Volume& volume) {
    DIR* top = open_child_folder(parent_fd, name.c_str(), volume);
    if (top == nullptr) {
        // Became a link or a file meanwhile: it goes as itself, never entered.
        struct stat st {};
        if (::fstatat(parent_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno != ENOENT;
        if (!S_ISDIR(st.st_mode)) ::unlinkat(parent_fd, name.c_str(), 0);
        return true;
    }
    Remover remover;
    walk_tree_at(parent_fd, top, name, {}, volume, remover);
    return true;
}

// What a direct entry of a folder being emptied is, judged as emptying judges it.
enum class Judged { Folder, File, LinkToFile, LinkToFolder, Skipped, Unstated };

struct Judgement {
    Judged kind = Judged::Unstated;
    int error = 0;  // Unstated: why it could not be looked at
    struct stat st {};
};

Judgement judge_entry(int folder_fd, const std::string& name) {
    Judgement judged;
    if (::fstatat(folder_fd, name.c_str(), &judged.st, AT_SYMLINK_NOFOLLOW) != 0) {
        judged.error = errno;
        return judged;
    }
    if (S_ISDIR(judged.st.st_mode)) {
        judged.kind = Judged::Folder;
    } else if (S_ISLNK(judged.st.st_mode)) {
        // Judged by what it points at: a link to a folder stays, one to a file
        // loses only itself, one to nothing (or to itself) is not ours to judge.
        struct stat target {};
        if (::fstatat(folder_fd, name.c_str(), &target, 0) != 0 || !(S_ISREG(target.st_mode) || S_ISDIR(target.st_mode)))
            judged.kind = Judged::Skipped;
        else
            judged.kind = S_ISDIR(target.st_mode) ? Judged::LinkToFolder : Judged::LinkToFile;
    } else {
        judged.kind = S_ISREG(judged.st.st_mode) ? Judged::File : Judged::Skipped;
    }
    return judged;
}

EntryResult empty_entry(int folder_fd, const Volume& volume, const std::string& name) {
    EntryResult result{name, EntryFate::Removed, {}};
    auto failed = [&](int err) {
        if (err == ENOENT) {
            result.fate = EntryFate::Vanished;
        } else if (err == EACCES || err == EPERM) {
            result.fate = EntryFate::Denied;
            result.error = reason(err);
        } else {
            result.fate = EntryFate::Failed;
            result.error = reason(err);
        }
        return result;
    };
    const Judgement judged = judge_entry(folder_fd, name);
    switch (judged.kind) {
        case Judged::Unstated:
            return failed(judged.error);
        case Judged::Folder:
            if (!remove_tree_at(folder_fd, name, volume)) result.fate = EntryFate::Vanished;
            return result;
        case Judged::LinkToFolder:
            result.fate = EntryFate::LinkKept;
            return result;
        case Judged::Skipped:
            result.fate = EntryFate::Skipped;
            return result;
        case Judged::File:
        case Judged::LinkToFile:
            break;
    }
    if (::unlinkat(folder_fd, name.c_str(), 0) != 0) return failed(errno);
    return result;
}

// Surveying: tells of what removing would meet, touching nothing.
struct Surveyor {
    const FileSystem::SurveyCallback& on_entry;
    bool stopped = false;

    void tell(SurveyKind kind, std::string_view folder, std::string_view name, const struct stat* st = nullptr) {
        if (stopped || !on_entry) return;
        SurveyEntry entry;
        entry.kind = kind;
        entry.folder = folder;
        entry.name = name;
        if (st != nullptr) {
            entry.bytes = static_cast<std::uint64_t>(st->st_size);
            entry.modified = static_cast<std::int64_t>(st->st_mtim.tv_sec);
        }
        if (!on_entry(entry)) stopped = true;
    }
    // What an entry that is no folder to enter is, from one look at it.
    bool look(int fd, const char* name, const std::string& where) {
        struct stat st {};
        if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT) tell(SurveyKind::Unreadable, where, name);
            return false;
        }
        if (S_ISDIR(st.st_mode)) return true;
        if (S_ISREG(st.st_mode)) tell(SurveyKind::File, where, name, &st);
        else tell(S_ISLNK(st.st_mode) ? SurveyKind::Link : SurveyKind::Other, where, name);
        return false;
    }
    bool entry(int fd, const dirent* entry, const std::string& where) {
        if (entry_type(fd, entry) == DT_DIR) return true;
        return look(fd, entry->d_name, where);
    }
    void not_entered(int fd, const char* name, int error, const std::string& where) {
        struct stat st {};
        if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return;
        if (S_ISLNK(st.st_mode)) tell(SurveyKind::Link, where, name);
        else if (S_ISDIR(st.st_mode)) tell(error == EXDEV ? SurveyKind::Other : SurveyKind::Unreadable, where, name);
        else look(fd, name, where);  // became a file meanwhile
    }
    void leave(int, const std::string& name, const std::string& where) { tell(SurveyKind::Folder, where, name); }
    bool stop() const { return stopped; }

    void direct_entry(int folder_fd, const Volume& volume, const std::string& name) {
        const Judgement judged = judge_entry(folder_fd, name);
        switch (judged.kind) {
            case Judged::Unstated:
                if (judged.error != ENOENT) tell(SurveyKind::Unreadable, {}, name);
                return;
            case Judged::Folder: {
                DIR* top = open_child_folder(folder_fd, name.c_str(), volume);
                if (top == nullptr) not_entered(folder_fd, name.c_str(), errno, {});
                else walk_tree_at(folder_fd, top, name, {}, volume, *this);
                return;
            }
            case Judged::LinkToFolder:
            case Judged::LinkToFile:
                tell(SurveyKind::Link, {}, name);
                return;
            case Judged::Skipped:
                tell(S_ISLNK(judged.st.st_mode) ? SurveyKind::Link : SurveyKind::Other, {}, name);
                return;
            case Judged::File:
                tell(SurveyKind::File, {}, name, &judged.st);
                return;
        }
    }
};

// Opens the folder to be emptied as a folder in its own right, and lists its
// entries in name order. False, with `result` saying why, when it cannot.
bool open_for_emptying(const std::filesystem::path& folder, Fd& fd, std::vector<std::string>& names,
                       EmptyFolderResult& result) {
    // Emptying a link would empty whatever it points at, wherever that is.
    fd.reset(::open(folder.c_str(), kOpenDir));
    if (fd.get() < 0) {
        const int err = errno;
        struct stat st {};
        if (err == ELOOP || (::lstat(folder.c_str(), &st) == 0 && S_ISLNK(st.st_mode))) {
            result.listing = FolderListing::Refused;
            result.error = "the folder is a link";
        } else {
            result.listing = FolderListing::Failed;
            result.error = reason(err);
        }
        return false;
    }
    Fd copy(::dup(fd.get()));
    DIR* dir = copy.get() >= 0 ? ::fdopendir(copy.get()) : nullptr;
    if (dir == nullptr) {
        result.listing = FolderListing::Failed;
        result.error = reason(errno);
        return false;
    }
    copy.release();
    errno = 0;
    while (const struct dirent* entry = ::readdir(dir)) {
        if (!is_dot_or_dotdot(entry->d_name)) names.emplace_back(entry->d_name);
        errno = 0;
    }
    const int err = errno;
    ::closedir(dir);
    if (err != 0) {
        result.listing = FolderListing::Failed;
        result.error = reason(err);
        return false;
    }
    // A stable order makes repeated runs and their log lines comparable.
    std::sort(names.begin(), names.end());
    return true;
}

class PosixFileSystem final : public FileSystem {
public:
    TreeTotals measure_tree(const std::filesystem::path& root) override {
        TreeTotals totals;
        WalkQueue queue;
        // The root may be a link to a folder: the volume is the one it reaches.
        Fd root_fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (root_fd.get() < 0) return totals;
        const Volume volume = volume_of(root_fd.get());
        read_folder(root.string(), true, std::nullopt, totals, queue.pending);
        if (queue.pending.empty()) return totals;
        // Reading sizes is mostly waiting on the kernel, so a few walkers share
        // the folders; the caller's thread is one of them.
        const unsigned helpers = std::min(3u, std::max(1u, std::thread::hardware_concurrency()) - 1);
        std::vector<TreeTotals> partial(helpers);
        std::vector<std::thread> threads;
        threads.reserve(helpers);
        for (unsigned i = 0; i < helpers; ++i)
            threads.emplace_back(walk, std::ref(queue), std::cref(volume), std::ref(partial[i]));
        walk(queue, volume, totals);
        for (auto& t : threads) t.join();
        for (const auto& p : partial) {
            totals.bytes += p.bytes;
            totals.files += p.files;
        }
        if (queue.error) std::rethrow_exception(queue.error);
        return totals;
    }

    EmptyFolderResult empty_folder(const std::filesystem::path& folder, const EntryCallback& on_entry) override {
        EmptyFolderResult result;
        Fd fd;
        std::vector<std::string> names;
        if (!open_for_emptying(folder, fd, names, result)) return result;
        result.entries.reserve(names.size());
        const Volume volume = volume_of(fd.get());
        for (const auto& name : names) {
            result.entries.push_back(empty_entry(fd.get(), volume, name));
            if (on_entry) on_entry(result.entries.back());
        }
        return result;
    }

    EmptyFolderResult survey_folder(const std::filesystem::path& folder, const SurveyCallback& on_entry) override {
        EmptyFolderResult result;
        Fd fd;
        std::vector<std::string> names;
        if (!open_for_emptying(folder, fd, names, result)) return result;
        const Volume volume = volume_of(fd.get());
        Surveyor surveyor{on_entry};
        for (const auto& name : names) {
            if (surveyor.stop()) break;
            surveyor.direct_entry(fd.get(), volume, name);
        }
        return result;
    }

    void copy_file(const std::filesystem::path& source, const std::filesystem::path& target) override {
        Fd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
        if (in.get() < 0) fail(errno, source.string());
        struct stat st {};
        if (::fstat(in.get(), &st) != 0) fail(errno, source.string());
        // Read whole before the target is touched: a source that cannot be read
        // fails here instead of leaving an empty copy.
        std::string content;
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::read(in.get(), buffer, sizeof buffer);
            if (n < 0) {
                if (errno == EINTR) continue;
                fail(errno, source.string());
            }
            if (n == 0) break;
            content.append(buffer, static_cast<std::size_t>(n));
        }
        Fd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (out.get() < 0) fail(errno, target.string());
        std::size_t written = 0;
        while (written < content.size()) {
            const ssize_t n = ::write(out.get(), content.data() + written, content.size() - written);
            if (n < 0) {
                if (errno == EINTR) continue;
                fail(errno, target.string());
            }
            written += static_cast<std::size_t>(n);
        }
        if (::fchmod(out.get(), st.st_mode & 07777) != 0) fail(errno, target.string());
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        if (::futimens(out.get(), times) != 0) fail(errno, target.string());
        if (::close(out.release()) != 0) fail(errno, target.string());
    }

    void replace_file(const std::filesystem::path& replacement, const std::filesystem::path& target) override {
        // POSIX renames over an open file; nobody can hold it against us.
        if (::rename(replacement.c_str(), target.c_str()) != 0) fail(errno, target.string());
    }

    std::FILE* open_for_append(const std::filesystem::path& file) override { return std::fopen(file.c_str(), "ae"); }

    std::filesystem::path executable_path() override {
        std::error_code ec;
        auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
        if (ec || self.empty()) throw std::runtime_error("cannot find the running program: " + ec.message());
        return self;
    }
};

}  // namespace

FileSystem& local_file_system() {
    static PosixFileSystem files;
    return files;
}

std::optional<std::string> environment_variable(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

}  // namespace quorlin::platform
