#include "utils/logging.h"
#include "platform/files.h"
#include "platform/text.h"

#include <QDateTime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <map>
#include <sstream>


#if defined(__GLIBC__)
#include <execinfo.h>
#endif

namespace quorlin {

const char* level_name(LogLevel level) {
    switch (level) {
        case LogLevel::Debug: return "DEBUG";
        case LogLevel::Info: return "INFO";
        case LogLevel::Warning: return "WARNING";
        case LogLevel::Error: return "ERROR";
    }
    return "INFO";
}

void Logger::set_level(LogLevel level) {
    std::lock_guard lock(mutex_);
    level_ = level;
}

LogLevel Logger::level() const {
    std::lock_guard lock(mutex_);
    return level_;
}

void Logger::add_sink(std::shared_ptr<LogSink> sink) {
    std::lock_guard lock(mutex_);
    sinks_.push_back(std::move(sink));
}

void Logger::remove_sink(const std::shared_ptr<LogSink>& sink) {
    std::lock_guard lock(mutex_);
    std::erase(sinks_, sink);
}

bool Logger::has_sinks() const {
    std::lock_guard lock(mutex_);
    return !sinks_.empty();
}

void Logger::log(LogLevel level, std::string_view message, bool with_trace) {
    // Names from the machine travel inside messages: one record stays one line.
    const std::string text = platform::escape_controls(message);
    const std::string trace = with_trace ? current_stack_trace() : std::string();
    // One lock around all sinks keeps each record whole and in one order everywhere.
    std::lock_guard lock(mutex_);
    if (level < level_) return;
    for (const auto& sink : sinks_) {
        if (level >= sink->threshold()) sink->write(level, text, trace);
    }
}

namespace {

class FileSink : public LogSink {
public:
    explicit FileSink(const std::string& path) : LogSink(LogLevel::Debug) {
        file_ = platform::local_file_system().open_for_append(platform::path_from_utf8(path), open_error_);
    }
    ~FileSink() override {
        if (file_ != nullptr) std::fclose(file_);
    }
    bool is_open() const { return file_ != nullptr; }
    const std::string& open_error() const { return open_error_; }
    void write(LogLevel level, const std::string& message, const std::string& trace) override {
        if (file_ == nullptr) return;
        const std::string stamp =
            QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toStdString();
        std::string record = stamp + " | " + level_name(level) + " | " + message + "\n";
        if (!trace.empty()) record += trace;
        // One write per record: whole lines even when several processes share the file.
        std::fwrite(record.data(), 1, record.size(), file_);
        std::fflush(file_);
    }

private:
    std::FILE* file_ = nullptr;
    std::string open_error_;
};

class ConsoleSink : public LogSink {
public:
    ConsoleSink() : LogSink(LogLevel::Warning) {}
    void write(LogLevel level, const std::string& message, const std::string& trace) override {
        std::string record = std::string(level_name(level)) + ": " + message + "\n" + trace;
        std::fwrite(record.data(), 1, record.size(), stderr);
        std::fflush(stderr);
    }
};

}  // namespace

std::string log_file_path() {
    const auto temp = platform::environment_variable("TEMP");
    if (!temp) return platform::path_utf8(std::filesystem::path("/tmp") / "Quorlin_Error.log");
    // An empty TEMP names the current directory.
    return platform::path_utf8(platform::path_from_utf8(*temp) / "Quorlin_Error.log");
}

Logger& setup_logger(const std::string& name) {
    static std::mutex registry_mutex;
    static std::map<std::string, std::unique_ptr<Logger>> loggers;
    std::lock_guard lock(registry_mutex);
    auto& slot = loggers[name];
    if (!slot) slot = std::make_unique<Logger>(name);
    Logger& result = *slot;
    result.set_level(LogLevel::Debug);
    if (!result.has_sinks()) {
        const std::string path = log_file_path();
        auto file = std::make_shared<FileSink>(path);
        result.add_sink(file);
        result.add_sink(std::make_shared<ConsoleSink>());
        // Without the file the program still runs; the console says why nothing is logged.
        if (!file->is_open()) result.warning("Could not open log file " + path + ": " + file->open_error());
    }
    return result;
}

Logger& logger() {
    static Logger& instance = setup_logger();
    return instance;
}

std::string current_stack_trace() {
#if defined(__GLIBC__)
    void* frames[64];
    const int count = backtrace(frames, 64);
    char** symbols = backtrace_symbols(frames, count);
    std::ostringstream out;
    out << "Traceback (most recent call first):\n";
    for (int i = 1; i < count; ++i) out << "  " << (symbols != nullptr ? symbols[i] : "?") << "\n";
    std::free(symbols);
    return out.str();
#else
    return "Traceback: (not available on this system)\n";
#endif
}

std::string current_error_text() {
    try {
        throw;
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

}  // namespace quorlin
