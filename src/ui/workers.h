#pragma once
// The main window's background threads: one scan of the machine, and one batch
// of actions on ticked items. They talk to the window through signals only and
// never touch a widget.

#include <QString>
#include <QThread>
#include <functional>
#include <string>
#include <vector>

#include "core/records.h"

namespace quorlin {
class SystemScanner;
}

namespace quorlin::ui {

// The four scans a ScanWorker runs, and the text lookup for its progress
// messages. A window binds them to its scanner; tests may bind anything.
struct ScanSteps {
    std::function<std::vector<ProgramUpdate>()> programs;
    std::function<std::vector<DriverUpdate>()> drivers;
    std::function<std::vector<CleanupItem>()> cleanup;
    std::function<std::vector<StartupItem>()> startup;
    // t(key, default) unless replaced.
    std::function<std::string(const std::string& key, const std::string& default_text)> lookup;

    static ScanSteps from(SystemScanner& scanner);
};

// The window's key-value form of one driver update; an empty identifier
// becomes null.
DriverItem to_driver_item(const DriverUpdate& driver);

class ScanWorker : public QThread {
    Q_OBJECT
public:
    // `scanner` is shared with the window, not owned.
    explicit ScanWorker(SystemScanner* scanner, QObject* parent = nullptr);
    explicit ScanWorker(ScanSteps steps, QObject* parent = nullptr);
    ~ScanWorker() override;

    SystemScanner* scanner = nullptr;

signals:
    void progress(int percent, const QString& message);
    void result(const quorlin::ScanResults& results);
    void error(const QString& message);

protected:
    void run() override;

private:
    ScanSteps steps_;
};

// One item in, success out.
using ActionFunction = std::function<bool(const ScanItem& item)>;

class ActionWorker : public QThread {
    Q_OBJECT
public:
    ActionWorker(ActionFunction action_func, std::vector<ScanItem> items, QObject* parent = nullptr);
    // Asks the loop to stop after the current item and waits for it.
    ~ActionWorker() override;

    ActionFunction action_func;
    std::vector<ScanItem> items;  // read only while the thread runs

signals:
    void progress(int percent, const QString& message);
    void item_done(const quorlin::ScanItem& item, bool success);
    void finished_signal(int success, int total);
    void error(const QString& message);

protected:
    void run() override;
};

}  // namespace quorlin::ui
