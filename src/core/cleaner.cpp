#include "core/cleaner.h"

#include <QString>
#include <algorithm>
#include <cerrno>
#include <exception>
#include <filesystem>
#include <system_error>
#include <vector>

#if __has_include(<dirent.h>) && __has_include(<fcntl.h>) && __has_include(<unistd.h>) && __has_include(<sys/stat.h>)
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif
#if defined(AT_REMOVEDIR) && defined(AT_SYMLINK_NOFOLLOW) && defined(O_NOFOLLOW) && defined(O_DIRECTORY)
#define QUORLIN_HAVE_AT_CALLS 1
#else
#define QUORLIN_HAVE_AT_CALLS 0
#endif

#include "core/backup.h"
#include "utils/logging.h"

namespace fs = std::filesystem;

namespace quorlin {

namespace {

constexpr auto kServiceTimeLimit = std::chrono::seconds(10);
constexpr auto kTaskTimeLimit = std::chrono::seconds(10);
constexpr std::uint32_t kEmptyRecycleBinFlags = 3;  // no confirmation, no progress window
constexpr int kRecycleBinFolder = 10;

const char* const kComMissing =
    "COM support is missing - install or repair the Windows COM components (run 'sfc /scannow' as administrator)";

std::string errno_text(int err, const std::string& path) {
    return "[Errno " + std::to_string(err) + "] " + std::generic_category().message(err) + ": '" + path + "'";
}

std::string hresult_text(long hr) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "HRESULT 0x%08lX", static_cast<unsigned long>(hr) & 0xFFFFFFFFUL);
    return buffer;
}

bool is_update_cache(const std::string& path) {
    return path.find("SoftwareDistribution\\Download") != std::string::npos ||
           path.find("SoftwareDistribution/Download") != std::string::npos;
}

std::string lower_ascii(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    return text;
}

enum class Removal { Removed, Denied, Vanished, Failed };

struct EntryOutcome {
    Removal removal;
    int error = 0;
};

Removal classify_errno(int err) {
    if (err == ENOENT) return Removal::Vanished;
    if (err == EACCES || err == EPERM) return Removal::Denied;
    return Removal::Failed;
}

// The direct entries of a folder and how each is deleted. Only names are read at
// listing time; what an entry is gets decided when it is deleted, so an entry
// that changed or vanished in between is treated as it is then.
class FolderEmptier {
public:
    virtual ~FolderEmptier() = default;
    // Throws std::system_error when the folder cannot be listed.
    virtual std::vector<std::string> list() = 0;
    enum class Kind { File, Directory, Other, Gone };
    struct Result {
        Kind kind;
        Removal removal;
        int error;
    };
    virtual Result remove(const std::string& name) = 0;
};

#if QUORLIN_HAVE_AT_CALLS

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

// Removes the directory `name` below `parent_fd` with everything in it, as far
// as it can; failures are passed over. Every directory is opened relative to its
// parent without following links, so a link anywhere in the tree, or one that
// replaces a directory while we work, is unlinked and never entered. The walk
// keeps its own stack, so depth is bounded by open descriptors, not the thread's
// stack. Answers false when `name` was gone before it could be opened.
bool remove_tree_at(int parent_fd, const std::string& name) {
    struct Frame {
        DIR* dir;
        std::string name;  // in the parent
    };
    constexpr int kOpenDir = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    const int top = ::openat(parent_fd, name.c_str(), kOpenDir);
    if (top < 0) {
        if (errno == ENOENT) return false;
        if (errno == ENOTDIR || errno == ELOOP) ::unlinkat(parent_fd, name.c_str(), 0);
        return true;
    }
    DIR* top_dir = ::fdopendir(top);
    if (top_dir == nullptr) {
        ::close(top);
        return true;
    }
    std::vector<Frame> stack;
    stack.push_back({top_dir, name});
    while (!stack.empty()) {
        Frame& frame = stack.back();
        const int fd = ::dirfd(frame.dir);
        const struct dirent* entry = ::readdir(frame.dir);
        if (entry == nullptr) {
            const std::string done = std::move(frame.name);
            ::closedir(frame.dir);
            stack.pop_back();
            const int parent = stack.empty() ? parent_fd : ::dirfd(stack.back().dir);
            ::unlinkat(parent, done.c_str(), AT_REMOVEDIR);
            continue;
        }
        const char* child = entry->d_name;
        if (child[0] == '.' && (child[1] == '\0' || (child[1] == '.' && child[2] == '\0'))) continue;
        bool descend = entry_type(fd, entry) == DT_DIR;
        if (!descend && ::unlinkat(fd, child, 0) != 0 && errno == EISDIR) descend = true;
        if (!descend) continue;
        const int sub = ::openat(fd, child, kOpenDir);
        if (sub < 0) {
            if (errno == ENOTDIR || errno == ELOOP) ::unlinkat(fd, child, 0);
            continue;
        }
        DIR* sub_dir = ::fdopendir(sub);
        if (sub_dir == nullptr) {
            ::close(sub);
            continue;
        }
        stack.push_back({sub_dir, child});
    }
    return true;
}

class PosixEmptier : public FolderEmptier {
public:
    explicit PosixEmptier(const fs::path& folder) : folder_(folder) {
        // The folder itself may be reached through a link: it is the one we were given.
        fd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        open_error_ = fd_ < 0 ? errno : 0;
    }
    ~PosixEmptier() override {
        if (fd_ >= 0) ::close(fd_);
    }

    std::vector<std::string> list() override {
        if (fd_ < 0) throw std::system_error(open_error_, std::generic_category());
        const int copy = ::dup(fd_);
        if (copy < 0) throw std::system_error(errno, std::generic_category());
        DIR* dir = ::fdopendir(copy);
        if (dir == nullptr) {
            const int err = errno;
            ::close(copy);
            throw std::system_error(err, std::generic_category());
        }
        std::vector<std::string> names;
        errno = 0;
        while (const struct dirent* entry = ::readdir(dir)) {
            const char* n = entry->d_name;
            if (!(n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0')))) names.emplace_back(n);
            errno = 0;
        }
        const int err = errno;
        ::closedir(dir);
        if (err != 0) throw std::system_error(err, std::generic_category());
        return names;
    }

    Result remove(const std::string& name) override {
        struct stat st {};
        if (::fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            const int err = errno;
            return {err == ENOENT ? Kind::Gone : Kind::Other, classify_errno(err), err};
        }
        if (S_ISDIR(st.st_mode)) {
            if (!remove_tree_at(fd_, name)) return {Kind::Gone, Removal::Vanished, ENOENT};
            return {Kind::Directory, Removal::Removed, 0};
        }
        // Regular files and links of any kind (to a file, a folder, nothing, or
        // in a loop) are unlinked themselves; other kinds of entry are left.
        if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) return {Kind::Other, Removal::Removed, 0};
        if (::unlinkat(fd_, name.c_str(), 0) == 0) return {Kind::File, Removal::Removed, 0};
        const int err = errno;
        return {Kind::File, classify_errno(err), err};
    }

private:
    fs::path folder_;
    int fd_ = -1;
    int open_error_ = 0;
};

#endif  // QUORLIN_HAVE_AT_CALLS

// Where the *at calls are missing the standard library does the same work;
// remove_all does not follow links either.
class PortableEmptier : public FolderEmptier {
public:
    explicit PortableEmptier(const fs::path& folder) : folder_(folder) {}

    std::vector<std::string> list() override {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder_)) names.push_back(entry.path().filename().string());
        return names;
    }

    Result remove(const std::string& name) override {
        const fs::path p = folder_ / name;
        std::error_code ec;
        const auto status = fs::symlink_status(p, ec);
        if (ec || !fs::exists(status)) return {Kind::Gone, Removal::Vanished, ENOENT};
        if (fs::is_directory(status)) {
            fs::remove_all(p, ec);
            return {Kind::Directory, Removal::Removed, 0};
        }
        if (!fs::is_regular_file(status) && !fs::is_symlink(status)) return {Kind::Other, Removal::Removed, 0};
        if (fs::remove(p, ec)) return {Kind::File, Removal::Removed, 0};
        if (!ec) return {Kind::File, Removal::Vanished, ENOENT};
        return {Kind::File, classify_errno(ec.value()), ec.value()};
    }

private:
    fs::path folder_;
};

std::unique_ptr<FolderEmptier> make_emptier(const fs::path& folder) {
#if QUORLIN_HAVE_AT_CALLS
    return std::make_unique<PosixEmptier>(folder);
#else
    return std::make_unique<PortableEmptier>(folder);
#endif
}

// The Run keys whose values start programs at logon; the only keys in which a
// startup entry may be deleted.
bool is_startup_run_key(const std::string& subkey) {
    static const std::array<std::string, 4> keys = {
        "software\\microsoft\\windows\\currentversion\\run",
        "software\\microsoft\\windows\\currentversion\\runonce",
        "software\\wow6432node\\microsoft\\windows\\currentversion\\run",
        "software\\wow6432node\\microsoft\\windows\\currentversion\\runonce",
    };
    const std::string wanted = lower_ascii(subkey);
    return std::find(keys.begin(), keys.end(), wanted) != keys.end();
}

std::string replace_all(std::string text, const std::string& what) {
    std::size_t at = 0;
    while ((at = text.find(what, at)) != std::string::npos) text.erase(at, what.size());
    return text;
}

std::string decode_lenient(platform::Machine& machine, const std::string& bytes) {
    try {
        return machine.decode_ansi(bytes);
    } catch (const std::exception&) {
        return platform::decode_utf8_replace(bytes);
    }
}

// Windows tools end lines with CR LF; the log wants plain line breaks and no
// trailing one.
std::string trim_line_ends(std::string text) {
    std::size_t at = 0;
    while ((at = text.find("\r\n", at)) != std::string::npos) text.erase(at, 1);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

}  // namespace

bool is_protected_startup(const std::string& name) {
    if (name.empty()) return false;
    const QString lowered = QString::fromStdString(name).toLower();
    for (const auto protected_name : PROTECTED_STARTUP_ITEMS) {
        const QString needle = QString::fromUtf8(protected_name.data(), static_cast<qsizetype>(protected_name.size())).toLower();
        if (lowered.contains(needle)) return true;
    }
    return false;
}

SystemCleaner::SystemCleaner(platform::Machine& machine) : is_windows(machine.is_windows()), machine_(machine) {}

bool SystemCleaner::clean_item(const CleanupItem& item) {
    try {
        if (item.item_type == "folder") return _clean_folder(item.path);
        if (item.item_type == "recyclebin") return _empty_recycle_bin();
        logger().warning("Unknown item type: " + item.item_type);
        return false;
    } catch (const std::exception& e) {
        logger().error("Error cleaning " + item.name + ": " + e.what(), true);
    } catch (...) {
        logger().error("Error cleaning " + item.name + ": unknown error", true);
    }
    return false;
}

void SystemCleaner::run_update_service(const char* verb) {
    const bool stopping = std::string(verb) == "stop";
    std::string error;
    try {
        platform::ProcessRequest request;
        request.arguments = {"net", verb, "wuauserv"};
        request.time_limit = kServiceTimeLimit;
        const auto result = machine_.processes().run(request);
        if (result.outcome == platform::ProcessOutcome::Ended) {
            logger().debug(std::string(stopping ? "Stopped" : "Started") +
                           " Windows Update service: " + std::to_string(result.exit_code));
            return;
        }
        error = result.error;
    } catch (const std::exception& e) {
        error = e.what();
    } catch (...) {
        error = "unknown error";
    }
    logger().debug(std::string("Could not ") + verb + " Windows Update service: " + error);
}

bool SystemCleaner::_clean_folder(const std::string& folder_path) {
    const fs::path folder = machine_.host_path(folder_path);
    std::error_code ec;
    if (!fs::exists(folder, ec)) {
        logger().debug("Folder does not exist: " + folder_path);
        return false;
    }

    // The update cache is held open by its service; it is stopped around the
    // deletion and started again whatever happens in between.
    const bool service_steps = is_update_cache(folder_path) && is_windows;
    if (service_steps) run_update_service("stop");

    long deleted = 0;
    long errors = 0;
    std::exception_ptr failure;
    try {
        auto emptier = make_emptier(folder);
        std::vector<std::string> names;
        try {
            names = emptier->list();
        } catch (const std::system_error& e) {
            logger().debug("Error iterating folder " + folder_path + ": " + errno_text(e.code().value(), folder_path));
        }
        // A stable order makes repeated runs and their log lines comparable.
        std::sort(names.begin(), names.end());
        for (const auto& name : names) {
            const auto result = emptier->remove(name);
            switch (result.removal) {
                case Removal::Removed:
                    if (result.kind != FolderEmptier::Kind::Other) ++deleted;
                    break;
                case Removal::Vanished:
                    break;
                case Removal::Denied:
                    ++errors;
                    logger().debug("Permission denied: " + machine_.native_path(folder / name));
                    break;
                case Removal::Failed: {
                    ++errors;
                    const std::string entry = machine_.native_path(folder / name);
                    logger().debug("Error deleting " + entry + ": " + errno_text(result.error, entry));
                    break;
                }
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }

    if (service_steps) run_update_service("start");
    if (failure) std::rethrow_exception(failure);

    logger().info("Cleaned folder: " + folder_path + " (deleted: " + std::to_string(deleted) +
                  ", errors: " + std::to_string(errors) + ")");
    return deleted > 0 || errors == 0;
}

bool SystemCleaner::_empty_recycle_bin() {
    if (!is_windows) {
        logger().warning("Recycle bin only available on Windows");
        return false;
    }
    platform::Com* com = machine_.com();
    platform::Shell* shell = machine_.shell();
    if (com == nullptr || shell == nullptr) {
        logger().error(kComMissing);
        return false;
    }
    platform::ComScope scope(*com);
    try {
        const long hr = shell->empty_recycle_bin(kEmptyRecycleBinFlags);
        if (hr >= 0) {
            logger().info("Recycle bin emptied successfully");
            return true;
        }
        logger().debug("SHEmptyRecycleBin failed: " + hresult_text(hr) + ", trying fallback method");

        auto application = com->create_shell_application();
        if (!application) throw std::runtime_error("Shell.Application cannot be created");
        auto folder = application->name_space(kRecycleBinFolder);
        if (!folder) throw std::runtime_error("the recycle bin folder cannot be opened");
        auto items = folder->items();
        if (!items) throw std::runtime_error("the recycle bin items cannot be listed");
        // Take every item before deleting any, so that deleting cannot shift
        // the positions still to be visited.
        std::vector<std::shared_ptr<platform::ShellItem>> all;
        const long total = items->count();
        for (long i = 0; i < total; ++i) all.push_back(items->item(i));
        long count = 0;
        for (const auto& item : all) {
            if (!item) continue;
            try {
                item->invoke_verb("delete");
                ++count;
            } catch (...) {
            }
        }
        logger().info("Recycle bin emptied (fallback method): " + std::to_string(count) + " items");
        return count > 0;
    } catch (const std::exception& e) {
        logger().error(std::string("Error emptying recycle bin: ") + e.what(), true);
    } catch (...) {
        logger().error("Error emptying recycle bin: unknown error", true);
    }
    return false;
}

bool SystemCleaner::disable_startup_item(const StartupItem& item) {
    if (!is_windows) {
        logger().warning("Startup management only available on Windows");
        return false;
    }
    const std::string name = item.name.empty() ? item.display() : item.name;
    try {
        if (is_protected_startup(name)) {
            logger().warning("Protected startup item, not disabling: " + name);
            return false;
        }
        if (item.location == "registry") return _disable_registry_startup(item);
        if (item.location == "folder") return _disable_folder_startup(item);
        if (item.location == "taskscheduler") return _disable_task_startup(item);
        logger().warning("Unknown startup location: " + item.location);
        return false;
    } catch (const std::exception& e) {
        logger().error("Error disabling startup item " + name + ": " + e.what(), true);
    } catch (...) {
        logger().error("Error disabling startup item " + name + ": unknown error", true);
    }
    return false;
}

bool SystemCleaner::_disable_registry_startup(const StartupItem& item) {
    if (item.path.empty() || item.value_name.empty()) {
        logger().error("Registry path or value name missing");
        return false;
    }
    const std::string name = item.name.empty() ? item.display() : item.name;
    const auto slash = item.path.find('\\');
    const std::string hive_part = item.path.substr(0, slash);
    const std::string subkey = slash == std::string::npos ? std::string() : item.path.substr(slash + 1);
    platform::Hive hive;
    if (hive_part.find("HKEY_LOCAL_MACHINE") != std::string::npos) {
        hive = platform::Hive::LocalMachine;
    } else if (hive_part.find("HKEY_CURRENT_USER") != std::string::npos) {
        hive = platform::Hive::CurrentUser;
    } else {
        logger().error("Unknown registry hive: " + hive_part);
        return false;
    }
    if (!is_startup_run_key(subkey)) {
        logger().error("Not a startup registry key: " + item.path);
        return false;
    }
    try {
        platform::Registry* registry = machine_.registry();
        if (registry == nullptr) throw std::runtime_error("registry access is not available on this system");
        std::unique_ptr<platform::RegistryKey> key;
        long code = registry->open_key(hive, subkey, platform::KeyAccess::Write, key);
        if (code == platform::kErrorSuccess) code = key->delete_value(item.value_name);
        key.reset();
        if (code == platform::kErrorFileNotFound) {
            logger().warning("Registry key not found: " + item.path);
            return false;
        }
        if (code != platform::kErrorSuccess) throw std::runtime_error(platform::describe_win32_error(code));
        logger().info("Disabled registry startup: " + name);
        return true;
    } catch (const std::exception& e) {
        logger().error(std::string("Error disabling registry startup: ") + e.what(), true);
    } catch (...) {
        logger().error("Error disabling registry startup: unknown error", true);
    }
    return false;
}

bool SystemCleaner::_disable_folder_startup(const StartupItem& item) {
    if (item.path.empty()) {
        logger().error("Startup item path missing");
        return false;
    }
    const std::string name = item.name.empty() ? item.display() : item.name;
    try {
        const fs::path file = machine_.host_path(item.path).lexically_normal();
        const fs::path user_startup =
            (machine_.home() / "AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Startup").lexically_normal();
        const fs::path all_users_startup =
            (machine_.system_drive() / "ProgramData/Microsoft/Windows/Start Menu/Programs/Startup").lexically_normal();
        // Windows compares paths without regard to letter case.
        const std::string parent = lower_ascii(file.parent_path().generic_string());
        const bool in_startup_folder =
            file.has_filename() && (parent == lower_ascii(user_startup.generic_string()) ||
                                    parent == lower_ascii(all_users_startup.generic_string()));
        if (!in_startup_folder) {
            logger().error("Not a file in a Startup folder: " + item.path);
            return false;
        }
        std::error_code ec;
        if (!fs::exists(file, ec)) {
            logger().warning("Startup file not found: " + item.path);
            return false;
        }
        // Deleted as a file: a folder is refused, a link loses only itself.
        if (fs::is_directory(fs::symlink_status(file))) throw std::runtime_error(errno_text(EISDIR, item.path));
        if (!fs::remove(file, ec) && ec) throw std::runtime_error(errno_text(ec.value(), item.path));
        logger().info("Disabled folder startup: " + name);
        return true;
    } catch (const std::exception& e) {
        logger().error(std::string("Error disabling folder startup: ") + e.what(), true);
    } catch (...) {
        logger().error("Error disabling folder startup: unknown error", true);
    }
    return false;
}

bool SystemCleaner::_disable_task_startup(const StartupItem& item) {
    std::string task_name = item.task_name;
    if (task_name.empty()) {
        task_name = replace_all(replace_all(item.name, "\u23F0 "), "\U0001F680 ");
        task_name = strip_whitespace(task_name);
    }
    if (task_name.empty()) {
        logger().error("Task name missing");
        return false;
    }
    try {
        auto run = [&](std::vector<std::string> arguments) {
            platform::ProcessRequest request;
            request.arguments = std::move(arguments);
            request.time_limit = kTaskTimeLimit;
            auto result = machine_.processes().run(request);
            if (result.outcome != platform::ProcessOutcome::Ended)
                throw std::runtime_error(result.error.empty() ? "schtasks could not be run" : result.error);
            return result;
        };
        const auto change = run({"schtasks", "/Change", "/TN", task_name, "/DISABLE"});
        if (change.exit_code == 0) {
            logger().info("Disabled scheduled task: " + task_name);
            return true;
        }
        const auto removal = run({"schtasks", "/Delete", "/TN", task_name, "/F"});
        if (removal.exit_code == 0) {
            logger().info("Deleted scheduled task: " + task_name);
            return true;
        }
        logger().error("Failed to disable task: " + trim_line_ends(decode_lenient(machine_, removal.stderr_bytes)));
        return false;
    } catch (const std::exception& e) {
        logger().error(std::string("Error disabling task: ") + e.what(), true);
    } catch (...) {
        logger().error("Error disabling task: unknown error", true);
    }
    return false;
}

}  // namespace quorlin
