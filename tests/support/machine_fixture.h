#pragma once
// Helpers for the action tests: a simulated machine in a private home, a
// machine that passes everything on to another but lets a test replace one
// answer, files that the file system refuses to delete, and tree snapshots.

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "platform/sandbox/sandbox_machine.h"
#include "support/delegating_machine.h"
#include "support/sandbox_home.h"
#include "support/test_env.h"

namespace quorlin::test {

namespace fs = std::filesystem;

// Passes every run on to another runner and keeps the argument lists.
class RecordingRunner : public platform::ProcessRunner {
public:
    explicit RecordingRunner(platform::ProcessRunner& inner) : inner_(inner) {}
    platform::ProcessResult run(const platform::ProcessRequest& request) override {
        calls.push_back(request.arguments);
        limits.push_back(request.time_limit);
        return inner_.run(request);
    }
    bool start_detached(const std::string& program, const std::vector<std::string>& arguments) override {
        return inner_.start_detached(program, arguments);
    }
    std::vector<std::vector<std::string>> calls;
    std::vector<std::chrono::milliseconds> limits;

private:
    platform::ProcessRunner& inner_;
};

// Sets the immutable flag for its life: the file system then refuses to unlink
// the file, or anything inside the folder, as Windows refuses a file in use.
// Needs root and a file system with the flag (ext4, xfs, btrfs); ok() says.
class Immutable {
public:
    explicit Immutable(fs::path path) : path_(std::move(path)) { ok_ = set(true); }
    ~Immutable() {
        if (ok_) set(false);
    }
    Immutable(const Immutable&) = delete;
    Immutable& operator=(const Immutable&) = delete;
    bool ok() const { return ok_; }

private:
    bool set(bool on) {
        const int fd = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) return false;
        int flags = 0;
        bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        if (done) {
            flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
            done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        ::close(fd);
        return done;
    }

    fs::path path_;
    bool ok_ = false;
};

#define QUORLIN_REQUIRE_IMMUTABLE(guard) \
    if (!(guard).ok()) GTEST_SKIP() << "this file system or user cannot mark files immutable"

// Every entry below `root` (links not followed) with what it holds: file
// content, a link's target, or "<dir>".
inline std::map<std::string, std::string> snapshot(const fs::path& root) {
    std::map<std::string, std::string> out;
    if (!fs::exists(fs::symlink_status(root))) return out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const auto rel = fs::relative(it->path(), root).generic_string();
        const auto status = it->symlink_status();
        if (fs::is_symlink(status)) {
            out[rel] = "-> " + fs::read_symlink(it->path()).string();
        } else if (fs::is_directory(status)) {
            out[rel] = "<dir>";
        } else {
            out[rel] = read_file(it->path());
        }
    }
    return out;
}

inline bool is_empty_folder(const fs::path& folder) { return fs::is_directory(folder) && fs::is_empty(folder); }

}  // namespace quorlin::test
