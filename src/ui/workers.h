#pragma once
// The main window's background threads: one scan of the machine, and one batch
// of actions on ticked items. They talk to the window through signals only (the
// same ones the toolkit's workers send) and never touch a widget.

#include <QString>
#include <QThread>
#include <functional>
#include <string>
#include <vector>

#include "core/records.h"
#include "utils/threading.h"

namespace quorlin {
class SystemScanner;
}

namespace quorlin::ui {

// The four scans a ScanWorker runs, and the text lookup for its progress
// messages. A window binds them to its scanner; tests may bind anything.
struct ScanSteps : threading::ScanSteps {
    // t(key, default) unless replaced.
    std::function<std::string(const std::string& key, const std::string& default_text)> lookup;

    static ScanSteps from(SystemScanner& scanner);
};

// The window's key-value form of one driver update; an empty identifier
// becomes null.
DriverItem to_driver_item(const DriverUpdate& driver);

class ScanWorker : public threading::ScanSignals {
    Q_OBJECT
public:
    // `scanner` is shared with the window, not owned.
    explicit ScanWorker(SystemScanner* scanner, QObject* parent = nullptr);
    explicit ScanWorker(ScanSteps steps, QObject* parent = nullptr);
    // Waits for the thread. An interruption request skips the steps not yet
    // begun and the report; a step under way is stopped by its own means
    // (SystemScanner::request_stop).
    ~ScanWorker() override;

    SystemScanner* scanner = nullptr;

protected:
    void run() override;

private:
    ScanSteps steps_;
};

// One item in, success out.
using ActionFunction = std::function<bool(const ScanItem& item)>;

class ActionWorker : public threading::ActionSignals {
    Q_OBJECT
public:
    ActionWorker(ActionFunction action_func, std::vector<ScanItem> items, QObject* parent = nullptr);
    // Asks the loop to stop after the current item and waits for it.
    ~ActionWorker() override;

    ActionFunction action_func;
    std::vector<ScanItem> items;  // read only while the thread runs

protected:
    void run() override;
};

}  // namespace quorlin::ui
