#pragma once
// Shared fixtures: a private HOME/TEMP per test, captured log records.

#include <QTemporaryDir>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "utils/logging.h"

namespace quorlin::test {

struct LogRecord {
    LogLevel level;
    std::string message;
    bool has_trace;
};

// Collects every record of the process-wide logger while it lives.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    std::vector<LogRecord> records() const;
    std::vector<std::string> messages(LogLevel level) const;
    std::vector<std::string> all_messages() const;
    bool contains(LogLevel level, const std::string& message) const;
    bool contains_substring(const std::string& part) const;
    void clear();

private:
    class Sink;
    std::shared_ptr<Sink> sink_;
};

// A temporary folder set as HOME and TEMP for the test's life; restores both.
class ScopedHome {
public:
    ScopedHome();
    ~ScopedHome();
    std::filesystem::path path() const;

private:
    QTemporaryDir dir_;
    std::string old_home_, old_temp_;
    bool had_home_, had_temp_;
};

// Writes `content` to `path`, creating parent folders.
void write_file(const std::filesystem::path& path, const std::string& content);
std::string read_file(const std::filesystem::path& path);

}  // namespace quorlin::test
