#pragma once
// What the scan and action threads report, whichever worker runs them (the
// window's or the toolkit's), and the scans the window's scan thread runs.

#include <QString>
#include <QThread>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/records.h"

namespace quorlin {
class SystemScanner;
}

namespace quorlin::ui {

// The four scans, as a SystemScanner offers them; a caller may hand in its own.
// Each returns what it found with its failure; one that throws failed with
// what it threw. A scan left empty is not run: its list stays empty, with no
// failure.
struct ScanSteps {
    std::function<Scan<ProgramUpdate>()> programs;
    std::function<Scan<DriverUpdate>()> drivers;
    std::function<Scan<CleanupItem>()> cleanup;
    std::function<Scan<StartupItem>()> startup;

    // t(key, default) unless replaced (the window's progress texts).
    std::function<std::string(const std::string& key, const std::string& default_text)> lookup = nullptr;

    // Bound to `scanner`, which must outlive the steps.
    static ScanSteps from(SystemScanner& scanner);
};

// What a scan thread reports, whichever scan worker runs it.
class ScanSignals : public QThread {
    Q_OBJECT
public:
    using QThread::QThread;

signals:
    void progress(int percent, const QString& text);
    void result(const quorlin::ScanResults& results);
    void error(const QString& message);
};

// What a thread acting on a list of items reports, whichever action worker
// runs it.
class ActionSignals : public QThread {
    Q_OBJECT
public:
    using QThread::QThread;

signals:
    void progress(int percent, const QString& text);
    void item_done(const quorlin::ScanItem& item, bool success);
    void finished_signal(int success_count, int total);
    void error(const QString& message);
};

}  // namespace quorlin::ui
