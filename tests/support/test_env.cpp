/*
 * Backs the shared fixtures with the process's real logger, environment and disk. LogCapture
 * registers a sink that appends records under a mutex; its queries work on a copy taken under that
 * same mutex, so they can run while other threads log. ScopedHome points HOME and TEMP at its own
 * folder and puts the old values back, so instances may nest if they end in reverse order.
 */
#include "support/test_env.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace quorlin::test {

class LogCapture::Sink : public LogSink {
public:
    Sink() : LogSink(LogLevel::Debug) {}
    void write(LogLevel level, const std::string& message, const std::string& trace) override {
        std::lock_guard lock(mutex);
        // Of the trace only its presence is kept, as has_trace.
        records.push_back({level, message, !trace.empty()});
    }
    mutable std::mutex mutex;
    std::vector<LogRecord> records;
};

LogCapture::LogCapture() : sink_(std::make_shared<Sink>()) { logger().add_sink(sink_); }
LogCapture::~LogCapture() { logger().remove_sink(sink_); }

std::vector<LogRecord> LogCapture::records() const {
    std::lock_guard lock(sink_->mutex);
    return sink_->records;
}

std::vector<std::string> LogCapture::messages(LogLevel level) const {
    std::vector<std::string> out;
    for (const auto& r : records())
        if (r.level == level) out.push_back(r.message);
    return out;
}

std::vector<std::string> LogCapture::all_messages() const {
    std::vector<std::string> out;
    for (const auto& r : records()) out.push_back(r.message);
    return out;
}

bool LogCapture::contains(LogLevel level, const std::string& message) const {
    for (const auto& r : records())
        if (r.level == level && r.message == message) return true;
    return false;
}

bool LogCapture::contains_substring(const std::string& part) const {
    for (const auto& r : records())
        if (r.message.find(part) != std::string::npos) return true;
    return false;
}

void LogCapture::clear() {
    std::lock_guard lock(sink_->mutex);
    sink_->records.clear();
}

namespace {
void set_env(const char* name, const std::string& value) {
#ifdef _WIN32
    _putenv_s(name, value.c_str());
#else
    setenv(name, value.c_str(), 1);
#endif
}
void unset_env(const char* name) {
#ifdef _WIN32
    // The Windows runtime removes a variable that is given an empty value.
    _putenv_s(name, "");
#else
    unsetenv(name);
#endif
}
}  // namespace

ScopedHome::ScopedHome() {
    const char* h = std::getenv("HOME");
    const char* t = std::getenv("TEMP");
    had_home_ = h != nullptr;
    had_temp_ = t != nullptr;
    // Copied now, because the set_env calls below may invalidate the pointers getenv returned.
    if (h) old_home_ = h;
    if (t) old_temp_ = t;
    set_env("HOME", dir_.path().toStdString());
    set_env("TEMP", dir_.path().toStdString());
}

ScopedHome::~ScopedHome() {
    // Runs before dir_ is destroyed, so HOME and TEMP no longer name the folder when it is
    // deleted. A variable that was unset before is unset again, not left empty.
    if (had_home_) set_env("HOME", old_home_); else unset_env("HOME");
    if (had_temp_) set_env("TEMP", old_temp_); else unset_env("TEMP");
}

std::filesystem::path ScopedHome::path() const { return std::filesystem::path(dir_.path().toStdString()); }

void write_file(const std::filesystem::path& path, const std::string& content) {
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
    // Binary mode keeps line ends byte for byte, so tests can compare exact file texts on Windows
    // too.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace quorlin::test
