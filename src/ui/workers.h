#pragma once
// The main window's background threads: one scan of the machine, and one batch
// of actions on ticked items. They talk to the window through signals only
// (ui/worker_signals.h) and never touch a widget.

#include <QString>
#include <QThread>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/records.h"
#include "ui/worker_signals.h"

namespace quorlin {
class SystemScanner;
}

namespace quorlin::ui {

// The window's key-value form of one driver update; an empty identifier
// becomes null.
DriverItem to_driver_item(const DriverUpdate& driver);

class ScanWorker : public ScanSignals {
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

// How far the item under way has come, for an action that can tell (a
// clean): files and bytes gone against the scan's count of them.
struct ItemProgress {
    std::uint64_t files_done = 0;
    std::uint64_t files_total = 0;
    std::uint64_t bytes_done = 0;
    std::uint64_t bytes_total = 0;
};
// Called on the worker's thread, paced by whoever calls it.
using ItemProgressReport = std::function<void(const ItemProgress&)>;

// One item in, success out; `report` may tell how far the item has come.
using ActionFunction = std::function<bool(const ScanItem& item, const ItemProgressReport& report)>;

class ActionWorker : public ActionSignals {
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
