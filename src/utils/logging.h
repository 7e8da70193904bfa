#pragma once
// The one process-wide logger: a file sink (Quorlin_Error.log in TEMP, or /tmp)
// from debug up and a console sink on stderr from warning up. Records are
// written whole, also when several threads log at once.

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace quorlin {

enum class LogLevel { Debug = 10, Info = 20, Warning = 30, Error = 40 };

const char* level_name(LogLevel level);

class LogSink {
public:
    explicit LogSink(LogLevel threshold) : threshold_(threshold) {}
    virtual ~LogSink() = default;
    LogLevel threshold() const { return threshold_; }
    // `trace` is empty unless the call asked for the stack trace.
    virtual void write(LogLevel level, const std::string& message, const std::string& trace) = 0;

private:
    LogLevel threshold_;
};

class Logger {
public:
    explicit Logger(std::string name) : name_(std::move(name)) {}

    const std::string& name() const { return name_; }
    void set_level(LogLevel level);
    LogLevel level() const;
    void add_sink(std::shared_ptr<LogSink> sink);
    void remove_sink(const std::shared_ptr<LogSink>& sink);
    bool has_sinks() const;

    void log(LogLevel level, std::string_view message, bool with_trace = false);
    void debug(std::string_view message) { log(LogLevel::Debug, message); }
    void info(std::string_view message) { log(LogLevel::Info, message); }
    void warning(std::string_view message, bool with_trace = false) { log(LogLevel::Warning, message, with_trace); }
    void error(std::string_view message, bool with_trace = false) { log(LogLevel::Error, message, with_trace); }

private:
    std::string name_;
    mutable std::mutex mutex_;
    LogLevel level_ = LogLevel::Debug;
    std::vector<std::shared_ptr<LogSink>> sinks_;
};

// Answers the logger of that name at threshold debug; adds the file and console
// sinks only the first time, so set-up happens once however often it is called.
Logger& setup_logger(const std::string& name = "Quorlin");

// The process-wide logger (setup_logger() on first use).
Logger& logger();

// The log file's path: Quorlin_Error.log in TEMP ("/tmp" when TEMP is unset; the
// current directory when it is empty).
std::string log_file_path();

// The stack trace of the calling site, one frame a line.
std::string current_stack_trace();

// The message of the exception in flight ("unknown error" for one that is not
// a std::exception). Only inside a catch block: a component's boundary catches
// everything once and logs it through this.
std::string current_error_text();

// "True" / "False", as log lines write booleans.
inline const char* py_bool(bool value) { return value ? "True" : "False"; }

}  // namespace quorlin
