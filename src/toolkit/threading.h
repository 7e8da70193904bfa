#pragma once
// General-purpose worker threads of the toolkit (nothing in the program uses
// them yet): run any function, the four scans, or one action over a list of
// items, reporting through signals. The main window keeps its own scan and
// action workers (quorlin::ui); these
// differ from them: fixed Turkish scan texts, drivers at 30 % and kept as
// DriverUpdate records, a failing scan ends the whole run (one that reports its
// failure instead of throwing only adds it to the results), and an action's
// result is read as a boolean, a key-value result's "success" entry, or any
// other value's truth.

#include <QString>
#include <QThread>
#include <QVariant>
#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/records.h"
#include "ui/worker_signals.h"

namespace quorlin {
class SystemScanner;
}

namespace quorlin::threading {

// Runs one function with its positional and named arguments on its own thread.
class Worker : public QThread {
    Q_OBJECT
public:
    using Function = std::function<QVariant(const QVariantList& args, const QVariantMap& kwargs)>;

    // `name` stands for the function in the log lines.
    Worker(Function func, QVariantList args = {}, QVariantMap kwargs = {}, QString name = QStringLiteral("function"),
           QObject* parent = nullptr);
    Worker(std::function<QVariant()> func, QString name, QObject* parent = nullptr);

    // Only decides whether the outcome of a function still running is
    // reported; the function itself is not interrupted. A function that wants
    // to end early can poll is_running().
    void stop();
    bool is_running() const { return _is_running.load(); }

    const Function func;
    const QVariantList args;
    const QVariantMap kwargs;
    const QString name;

signals:
    void progress(int percent);  // declared for callers; the worker never emits it
    void status(const QString& text);  // likewise
    void result(const QVariant& value);
    void error(const QString& message);

protected:
    void run() override;

private:
    std::atomic<bool> _is_running{true};
};

// The signals are the window's (ui/worker_signals.h); these workers send the
// same ones.

// The four scans, as a SystemScanner offers them; a caller may hand in its own.
struct ScanSteps {
    std::function<std::vector<ProgramUpdate>()> programs;
    std::function<std::vector<DriverUpdate>()> drivers;
    std::function<std::vector<CleanupItem>()> cleanup;
    std::function<std::vector<StartupItem>()> startup;
    // Asked after each step, on the same thread: why that step's scan failed.
    // Unset, or answering nothing: it succeeded.
    std::function<std::optional<std::string>()> failure = nullptr;
    // Asked after the cleanup step: the folders it found but does not offer.
    std::function<std::vector<LeftAloneFolder>()> left_alone = nullptr;

    // Bound to `scanner`, which must outlive the steps.
    static ScanSteps from(SystemScanner& scanner);
};


class ScanWorker : public ui::ScanSignals {
    Q_OBJECT
public:
    explicit ScanWorker(SystemScanner& scanner, QObject* parent = nullptr);  // not owned; outlives the run
    explicit ScanWorker(ScanSteps steps, QObject* parent = nullptr);

    SystemScanner* const scanner;  // nullptr when built from steps

protected:
    void run() override;

private:
    ScanSteps steps_;
};

class ActionWorker : public ui::ActionSignals {
    Q_OBJECT
public:
    using ActionFunction = std::function<QVariant(const ScanItem& item)>;

    ActionWorker(ActionFunction action_func, std::vector<ScanItem> items, QObject* parent = nullptr);

    const ActionFunction action_func;
    const std::vector<ScanItem> items;

    // How an action's result reads as a success: a boolean as it is, a
    // key-value result by its "success" entry (false when missing), anything
    // else by its truth. Throws for a value whose truth cannot be told.
    static bool result_success(const QVariant& result);

protected:
    void run() override;
};

}  // namespace quorlin::threading
