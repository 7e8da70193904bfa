#include "platform/host/process_runner.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>

#include "platform/text.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace quorlin::platform {

void drain_lines(std::string& pending, const std::function<void(const std::string&)>& sink, bool at_end) {
    std::size_t start = 0;
    std::size_t i = 0;
    while (i < pending.size()) {
        const char c = pending[i];
        if (c == '\n') {
            sink(pending.substr(start, i - start));
            start = ++i;
        } else if (c == '\r') {
            if (i + 1 < pending.size()) {
                sink(pending.substr(start, i - start));
                i += (pending[i + 1] == '\n') ? 2 : 1;
                start = i;
            } else if (at_end) {
                sink(pending.substr(start, i - start));
                start = ++i;
            } else {
                break;  // wait to see whether LF follows
            }
        } else {
            ++i;
        }
    }
    pending.erase(0, start);
    if (at_end && !pending.empty()) {
        sink(pending);
        pending.clear();
    }
}

namespace {

bool program_exists(const QString& program) {
    if (program.contains('/') || program.contains('\\')) {
        QFileInfo info(program);
        return info.exists() && info.isFile();
    }
    return !QStandardPaths::findExecutable(program).isEmpty();
}

void configure(QProcess& process) {
#ifdef _WIN32
    process.setCreateProcessArgumentsModifier([](QProcess::CreateProcessArguments* args) {
        args->flags |= CREATE_NO_WINDOW;
    });
#else
    (void)process;
#endif
}

}  // namespace

ProcessResult QtProcessRunner::run(const ProcessRequest& request) {
    ProcessResult result;
    if (request.arguments.empty()) {
        result.outcome = ProcessOutcome::StartFailed;
        result.error = "empty command line";
        return result;
    }
    const QString program = QString::fromStdString(request.arguments.front());
    QStringList args;
    for (std::size_t i = 1; i < request.arguments.size(); ++i) args << QString::fromStdString(request.arguments[i]);

    if (!program_exists(program)) {
        result.outcome = ProcessOutcome::NotFound;
        result.error = "[WinError 2] The system cannot find the file specified: '" + request.arguments.front() + "'";
        return result;
    }

    const auto stop_requested = [&request] { return request.stop != nullptr && request.stop->load(); };
    const auto stopped = [](ProcessResult r) {
        r.outcome = ProcessOutcome::Stopped;
        r.error = kStoppedOnRequest;
        return r;
    };
    if (stop_requested()) return stopped(std::move(result));

    QProcess process;
    configure(process);
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start(program, args, QIODevice::ReadOnly);
    if (!process.waitForStarted(-1)) {
        result.outcome = process.error() == QProcess::FailedToStart && !program_exists(program) ? ProcessOutcome::NotFound
                                                                                                : ProcessOutcome::StartFailed;
        result.error = process.errorString().toStdString();
        return result;
    }
    process.closeWriteChannel();

    QDeadlineTimer deadline = request.time_limit.count() > 0 ? QDeadlineTimer(request.time_limit.count())
                                                             : QDeadlineTimer(QDeadlineTimer::Forever);
    std::string pending;
    auto collect = [&](bool at_end) {
        const QByteArray out = process.readAllStandardOutput();
        const QByteArray err = process.readAllStandardError();
        if (!out.isEmpty()) {
            result.stdout_bytes.append(out.constData(), static_cast<std::size_t>(out.size()));
            if (request.on_stdout_line) pending.append(out.constData(), static_cast<std::size_t>(out.size()));
        }
        if (!err.isEmpty()) result.stderr_bytes.append(err.constData(), static_cast<std::size_t>(err.size()));
        if (request.on_stdout_line) drain_lines(pending, request.on_stdout_line, at_end);
    };

    bool timed_out = false;
    bool stop = false;
    while (process.state() != QProcess::NotRunning) {
        if (deadline.hasExpired()) {
            timed_out = true;
            break;
        }
        if (stop_requested()) {
            stop = true;
            break;
        }
        // Short waits keep both pipes drained, the deadline honoured and a stop
        // request answered within a blink.
        const qint64 left = deadline.isForever() ? 50 : std::min<qint64>(50, std::max<qint64>(1, deadline.remainingTime()));
        process.waitForReadyRead(static_cast<int>(left));
        collect(false);
    }
    if (timed_out || stop) {
        process.kill();
        process.waitForFinished(5000);
        collect(false);
        if (stop) return stopped(std::move(result));
        result.outcome = ProcessOutcome::TimedOut;
        result.error = "timed out after " + seconds_text(request.time_limit) + " seconds";
        return result;
    }
    process.waitForFinished(-1);
    collect(true);
    result.outcome = ProcessOutcome::Ended;
    result.exit_code = static_cast<std::int32_t>(process.exitCode());
    // No "crashed" verdict: on Windows Qt calls every exit code from 0x80000000 up a
    // crash, and winget ends with such codes as ordinary answers.
    return result;
}

bool QtProcessRunner::start_detached(const std::string& program, const std::vector<std::string>& arguments) {
    QStringList args;
    for (const auto& a : arguments) args << QString::fromStdString(a);
    QProcess process;
    configure(process);
    process.setProgram(QString::fromStdString(program));
    process.setArguments(args);
    return process.startDetached();
}

}  // namespace quorlin::platform
