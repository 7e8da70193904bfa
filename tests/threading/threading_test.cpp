// The toolkit's worker threads: signals as a receiver on the GUI thread gets
// them (queued), log lines as promised.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPoint>
#include <latch>
#include <map>
#include <optional>
#include <string>

#include "core/scanner.h"
#include "platform/host/host_machine.h"
#include "support/qt_app.h"
#include "support/test_env.h"
#include "toolkit/threading.h"

using quorlin::DriverItem;
using quorlin::DriverUpdate;
using quorlin::LogLevel;
using quorlin::ProgramUpdate;
using quorlin::ScanItem;
using quorlin::ScanResults;
using quorlin::StartupItem;
using quorlin::threading::ActionWorker;
using quorlin::threading::ScanSteps;
using quorlin::threading::ScanWorker;
using quorlin::threading::Worker;
using namespace quorlin::test;

namespace {

// Runs the thread to its end, then delivers what it queued for this thread.
void run_to_end(QThread& thread) {
    thread.start();
    // A timeout fails the test, but ASSERT_TRUE returns only from this helper; the calling test
    // goes on to its own checks.
    ASSERT_TRUE(thread.wait(60000));
    // No event loop runs in these tests, so signals queued for this thread are delivered only
    // here. Waiting first means that all the thread has emitted is already in the queue; without
    // this call the recorders would stay empty.
    QCoreApplication::sendPostedEvents();
}

struct Progress {
    int percent;
    std::string text;
    bool operator==(const Progress&) const = default;
};
// Gives failed comparisons a readable form such as "33 text" instead of a dump of bytes.
void PrintTo(const Progress& p, std::ostream* os) { *os << p.percent << " " << p.text; }

// For messages whose ending a test does not want to fix. Each match adds one, so a test can also
// demand exactly one line or none.
int count_starting_with(const LogCapture& log, LogLevel level, const std::string& prefix) {
    int n = 0;
    for (const auto& m : log.messages(level)) n += m.starts_with(prefix);
    return n;
}

// The exact text and the trace must be on the same record; a trace on some other message does not
// count.
bool logged_with_trace(const LogCapture& log, const std::string& message) {
    for (const auto& r : log.records())
        if (r.message == message && r.has_trace) return true;
    return false;
}

// GoogleTest builds a new fixture for each test, so log lines and queued signals of one test are
// not seen by the next. Members are destroyed in reverse order, so the log capture goes before the
// home.
class ThreadingTest : public ::testing::Test {
public:
    ScopedHome home;
    LogCapture log;
    QObject receiver;  // lives on this (the GUI) thread
};

// ---------------------------------------------------------------------------
// Worker

struct WorkerSignals {
    // Filled by slots that run on the GUI thread, so the fields need no lock. The slots hold this
    // object's address: it must stay in place until the queued signals have been delivered.
    std::vector<QVariant> results;
    std::vector<QString> errors;
    int progress = 0, status = 0, finished = 0;

    void watch(Worker& w, QObject& receiver) {
        // Naming the receiver as context is what makes Qt queue the call to its thread. Without it
        // the lambda would run directly on the worker thread and race with the test.
        QObject::connect(&w, &Worker::result, &receiver, [this](const QVariant& v) { results.push_back(v); });
        QObject::connect(&w, &Worker::error, &receiver, [this](const QString& e) { errors.push_back(e); });
        QObject::connect(&w, &Worker::progress, &receiver, [this](int) { ++progress; });
        QObject::connect(&w, &Worker::status, &receiver, [this](const QString&) { ++status; });
        QObject::connect(&w, &QThread::finished, &receiver, [this] { ++finished; });
    }
};

TEST_F(ThreadingTest, WorkerCallsTheFunctionWithItsArgumentsOnItsThread) {
    // Written on the worker thread and read only after run_to_end has waited for it, so a plain
    // variable is enough.
    Qt::HANDLE worker_thread = nullptr;
    Worker worker(
        [&](const QVariantList& args, const QVariantMap& kwargs) {
            worker_thread = QThread::currentThreadId();
            return QVariant(args.at(0).toInt() * args.at(1).toInt() * kwargs.value("scale").toInt());
        },
        {2, 3}, {{"scale", 10}}, "multiply");
    // Signals have to be connected before the thread starts, or early ones would be lost.
    WorkerSignals seen;
    seen.watch(worker, receiver);
    run_to_end(worker);

    ASSERT_EQ(seen.results.size(), 1u);
    EXPECT_EQ(seen.results[0].toInt(), 60);
    EXPECT_TRUE(seen.errors.empty());
    // The worker sends no progress or status of its own accord.
    EXPECT_EQ(seen.progress + seen.status, 0);
    EXPECT_EQ(seen.finished, 1);
    EXPECT_NE(worker_thread, QThread::currentThreadId());
    // Compares the whole debug log in order, so one more debug line from the worker would fail
    // here.
    EXPECT_EQ(log.messages(LogLevel::Debug), (std::vector<std::string>{"Worker starting: multiply", "Worker completed: multiply"}));
}

// An empty QVariant still arrives as one result, so a receiver can tell "returned nothing" from
// "reported nothing".
TEST_F(ThreadingTest, WorkerReportsNothingReturnedAsAResult) {
    Worker worker([] { return QVariant(); }, "nothing");
    WorkerSignals seen;
    seen.watch(worker, receiver);
    run_to_end(worker);
    ASSERT_EQ(seen.results.size(), 1u);
    EXPECT_FALSE(seen.results[0].isValid());
}

// The exception's text goes out through the error signal and, with the function's name and a
// trace, into the log. The thread still ends normally, so finished arrives as well.
TEST_F(ThreadingTest, WorkerReportsAFailure) {
    Worker worker([]() -> QVariant { throw std::runtime_error("disk on fire"); }, "burn");
    WorkerSignals seen;
    seen.watch(worker, receiver);
    run_to_end(worker);
    EXPECT_TRUE(seen.results.empty());
    EXPECT_EQ(seen.errors, (std::vector<QString>{"disk on fire"}));
    EXPECT_TRUE(logged_with_trace(log, "Worker error in burn: disk on fire"));
    EXPECT_EQ(seen.finished, 1);
}

// stop() while the function runs: its outcome is not reported, a failure still logged.
TEST_F(ThreadingTest, AStoppedWorkerReportsNothing) {
    for (const bool fails : {false, true}) {
        log.clear();
        // Two latches fix the order: started proves the function is running before stop() is
        // called, and release holds it there until the stop is made. Without them the function
        // could end first and report its outcome.
        std::latch started(1), release(1);
        Worker worker(
            [&]() -> QVariant {
                started.count_down();
                release.wait();
                if (fails) throw std::runtime_error("late failure");
                return 42;
            },
            "slow");
        WorkerSignals seen;
        seen.watch(worker, receiver);
        // Already true before start(), so it tells that no stop was requested, not that the thread
        // is alive.
        EXPECT_TRUE(worker.is_running());
        worker.start();
        started.wait();
        worker.stop();
        // False at once, although the function is still blocked on the release latch: stop() does
        // not wait for it or interrupt it.
        EXPECT_FALSE(worker.is_running());
        release.count_down();
        ASSERT_TRUE(worker.wait(60000));
        QCoreApplication::sendPostedEvents();

        EXPECT_TRUE(seen.results.empty()) << fails;
        EXPECT_TRUE(seen.errors.empty()) << fails;
        EXPECT_EQ(seen.finished, 1);
        EXPECT_TRUE(log.contains(LogLevel::Debug, "Worker stop requested: slow"));
        EXPECT_FALSE(log.contains(LogLevel::Debug, "Worker completed: slow"));
        // Expects the error line in the failing round and its absence in the other.
        EXPECT_EQ(log.contains(LogLevel::Error, "Worker error in slow: late failure"), fails);
    }
}

// ---------------------------------------------------------------------------
// ScanWorker

struct ScanSignals {
    std::vector<Progress> progress;
    std::vector<ScanResults> results;
    std::vector<QString> errors;

    void watch(ScanWorker& w, QObject& receiver) {
        // The text is kept as UTF-8 so that it compares byte for byte with the literals in this
        // file.
        QObject::connect(&w, &ScanWorker::progress, &receiver,
                         [this](int p, const QString& t) { progress.push_back({p, t.toStdString()}); });
        QObject::connect(&w, &ScanWorker::result, &receiver, [this](const ScanResults& r) { results.push_back(r); });
        QObject::connect(&w, &ScanWorker::error, &receiver, [this](const QString& e) { errors.push_back(e); });
    }
};

// Each of the first four steps is announced before its scan runs, and 100 follows the last scan.
// The texts are compared exactly, so a change of wording in the worker must be made here too.
const std::vector<Progress> kAllScanSteps = {{10, "🔍 Yazılım güncellemeleri taranıyor..."},
                                             {30, "🔍 Sürücüler analiz ediliyor..."},
                                             {60, "🔍 Gereksiz dosyalar taranıyor..."},
                                             {85, "🔍 Başlangıç öğeleri taranıyor..."},
                                             {100, "✅ Tarama Tamamlandı"}};

TEST_F(ThreadingTest, ScanWorkerKeepsDriverRecordsAsTheScannerGivesThem) {
    const ProgramUpdate program{"Editor", "Vendor.Editor", "1.0", "2.0"};
    const DriverUpdate driver{"Intel - Display", "Graphics driver", "abc-123", 7, 12.5, false};
    const StartupItem startup{"Chat", "C:\\chat.exe", "C:\\chat.exe", "registry", "startup", "", ""};
    // The four functions stand in the order in which they run: programs, drivers, cleanup,
    // startup.
    ScanWorker worker(ScanSteps{[&] { return std::vector<ProgramUpdate>{program}; },
                                [&] { return std::vector<DriverUpdate>{driver}; },
                                [] { return std::vector<quorlin::CleanupItem>{}; },
                                [&] { return std::vector<StartupItem>{startup}; }});
    ScanSignals seen;
    seen.watch(worker, receiver);
    run_to_end(worker);

    EXPECT_EQ(seen.progress, kAllScanSteps);
    ASSERT_EQ(seen.results.size(), 1u);
    const ScanResults& r = seen.results[0];
    EXPECT_EQ(r.programs, (std::vector<ScanItem>{program}));
    EXPECT_EQ(r.drivers, (std::vector<ScanItem>{driver}));  // a DriverUpdate, not a DriverItem
    EXPECT_TRUE(r.cleanup.empty());
    EXPECT_EQ(r.startup, (std::vector<ScanItem>{startup}));
    EXPECT_TRUE(seen.errors.empty());
    // A worker built from bare steps has no scanner behind it.
    EXPECT_EQ(worker.scanner, nullptr);
}

TEST_F(ThreadingTest, AFailingScanEndsTheWholeRun) {
    // Counts the two scans after the failing one; both must be skipped.
    int later_scans = 0;
    ScanWorker worker(ScanSteps{[] { return std::vector<ProgramUpdate>{}; },
                                []() -> std::vector<DriverUpdate> { throw std::runtime_error("update service gone"); },
                                [&] { ++later_scans; return std::vector<quorlin::CleanupItem>{}; },
                                [&] { ++later_scans; return std::vector<StartupItem>{}; }});
    ScanSignals seen;
    seen.watch(worker, receiver);
    run_to_end(worker);

    // The drivers step is in the list because it was announced before its scan threw. No result
    // follows, so even the finished programs scan is not handed over.
    EXPECT_EQ(seen.progress, (std::vector<Progress>{kAllScanSteps[0], kAllScanSteps[1]}));
    EXPECT_TRUE(seen.results.empty());
    EXPECT_EQ(seen.errors, (std::vector<QString>{"update service gone"}));
    EXPECT_EQ(later_scans, 0);
    EXPECT_TRUE(logged_with_trace(log, "Scan worker error: update service gone"));
}

TEST_F(ThreadingTest, ScanWorkerRunsASystemScanner) {
    // Host and scanner are declared before the worker, and so outlive it; the worker keeps the
    // scanner's address, as the check of worker.scanner shows.
    quorlin::platform::HostMachine host;  // not Windows: scans that need it find nothing
    quorlin::SystemScanner scanner(host);
    ScanWorker worker(scanner);
    ScanSignals seen;
    seen.watch(worker, receiver);
    run_to_end(worker);

    EXPECT_EQ(worker.scanner, &scanner);
    EXPECT_EQ(seen.progress, kAllScanSteps);
    ASSERT_EQ(seen.results.size(), 1u);
    // Only the lists that need Windows are checked for being empty; what the cleanup and startup
    // scans find is left open.
    EXPECT_TRUE(seen.results[0].programs.empty());
    EXPECT_TRUE(seen.results[0].drivers.empty());
}

TEST_F(ThreadingTest, ScanWorkerCarriesTheFailuresTheScansReport) {
    // Tells the failure function how many scans have run. It is 1 only between the programs scan
    // and the drivers scan.
    int step = 0;
    ScanSteps steps{[&] { ++step; return std::vector<ProgramUpdate>{}; },
                    [&] { ++step; return std::vector<DriverUpdate>{}; },
                    [&] { ++step; return std::vector<quorlin::CleanupItem>{}; },
                    [&] { ++step; return std::vector<StartupItem>{}; }};
    // A scan can report a failure without throwing. The worker has to ask while step is still 1,
    // right after the programs scan, for the message to be filed under "programs"; asking only at
    // the end would find nothing.
    steps.failure = [&]() -> std::optional<std::string> {
        if (step == 1) return "winget timed out";
        return std::nullopt;
    };
    ScanWorker worker(steps);
    ScanSignals seen;
    seen.watch(worker, receiver);
    run_to_end(worker);

    // Unlike an exception, a reported failure lets the run go through all its steps and still
    // deliver a result.
    EXPECT_EQ(seen.progress, kAllScanSteps);
    ASSERT_EQ(seen.results.size(), 1u);
    EXPECT_EQ(seen.results[0].failures, (std::map<std::string, std::string>{{"programs", "winget timed out"}}));
    EXPECT_TRUE(seen.errors.empty());
}

// ---------------------------------------------------------------------------
// ActionWorker

struct ActionSignals {
    // Records what the receiver gets in order of arrival, so the tests can check the sequence of
    // items as well as their outcomes.
    std::vector<Progress> progress;
    std::vector<std::pair<std::string, bool>> done;  // item name, success
    std::vector<std::pair<int, int>> finished;
    std::vector<QString> errors;

    void watch(ActionWorker& w, QObject& receiver) {
        QObject::connect(&w, &ActionWorker::progress, &receiver,
                         [this](int p, const QString& t) { progress.push_back({p, t.toStdString()}); });
        QObject::connect(&w, &ActionWorker::item_done, &receiver,
                         [this](const ScanItem& item, bool ok) { done.push_back({quorlin::item_name(item), ok}); });
        // This is the worker's own signal with successes and total, for example 2 of 4, and not
        // QThread::finished, which carries no numbers.
        QObject::connect(&w, &ActionWorker::finished_signal, &receiver, [this](int s, int t) { finished.push_back({s, t}); });
        QObject::connect(&w, &ActionWorker::error, &receiver, [this](const QString& e) { errors.push_back(e); });
    }
};

// The tests tell items apart by name, so names within one run should differ.
ScanItem program(const std::string& name) { return ProgramUpdate{name, "id." + name, "1", "2"}; }

// A map or hash is judged by its "success" entry alone: without one it fails, even if "ok" is
// true. Other values count as success when they are true, not zero or not empty, and the text
// "yes" inside a map does too.
TEST_F(ThreadingTest, ActionResultsReadAsSuccessOrFailure) {
    struct Case {
        const char* name;
        QVariant result;
        bool success;
    };
    const std::vector<Case> cases = {
        {"true", true, true},
        {"false", false, false},
        {"map-success", QVariantMap{{"success", true}, {"message", "ok"}}, true},
        {"map-failure", QVariantMap{{"success", false}}, false},
        {"map-without-success", QVariantMap{{"message", "done"}, {"ok", true}}, false},
        {"map-success-as-text", QVariantMap{{"success", "yes"}}, true},
        {"hash-success", QVariantHash{{"success", 1}}, true},
        {"text", QString("done"), true},
        {"empty-text", QString(), false},
        {"zero", 0, false},
        {"number", 3, true},
        {"double-zero", 0.0, false},
        {"list", QVariantList{1}, true},
        {"empty-list", QVariantList{}, false},
        {"nothing", QVariant(), false},
    };
    std::vector<ScanItem> items;
    std::map<std::string, QVariant> results;
    for (const auto& c : cases) {
        items.push_back(program(c.name));
        results[c.name] = c.result;
    }
    // The action looks up its answer by item name. The map is complete before the thread starts
    // and is not changed while it runs, so reading it from there needs no lock.
    ActionWorker worker([&](const ScanItem& item) { return results.at(quorlin::item_name(item)); }, items);
    ActionSignals seen;
    seen.watch(worker, receiver);
    run_to_end(worker);

    ASSERT_EQ(seen.done.size(), cases.size());
    int successes = 0;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(seen.done[i], (std::pair<std::string, bool>{cases[i].name, cases[i].success})) << cases[i].name;
        successes += cases[i].success;
    }
    // With these cases it is 7 successes out of 15; failed items count in the total.
    EXPECT_EQ(seen.finished, (std::vector<std::pair<int, int>>{{successes, static_cast<int>(cases.size())}}));
    // A false result is an ordinary outcome and leaves no error in the log.
    EXPECT_TRUE(log.messages(LogLevel::Error).empty());
}

TEST_F(ThreadingTest, ActionProgressCountsItemsAndNamesThem) {
    // One item of each of three kinds, to show that a name is found for all of them; a DriverItem
    // carries its name in its values.
    DriverItem driver;
    driver.values = {{"name", "Realtek Audio"}, {"description", "Sound"}};
    ActionWorker worker([](const ScanItem&) { return QVariant(true); },
                        {program("Editor"), driver, StartupItem{"Chat", "", "C:\\chat.exe", "registry", "startup", "", ""}});
    ActionSignals seen;
    seen.watch(worker, receiver);
    run_to_end(worker);

    // The percentage counts the current item as done: 1 of 3 gives 33, 2 of 3 gives 66 and not 67.
    EXPECT_EQ(seen.progress, (std::vector<Progress>{{33, "⏳ İşleniyor (1/3): Editor"},
                                                    {66, "⏳ İşleniyor (2/3): Realtek Audio"},
                                                    {100, "⏳ İşleniyor (3/3): Chat"}}));
    EXPECT_EQ(seen.finished, (std::vector<std::pair<int, int>>{{3, 3}}));
}

// The share is worked out in floating point, divided first and then multiplied by 100.
// Whole-number arithmetic, or rounding, would give 29 for item 29 and fail here. Indexes are one
// below the item number.
TEST_F(ThreadingTest, PercentagesAreCutTowardZero) {
    std::vector<ScanItem> items;
    for (int i = 1; i <= 100; ++i) items.push_back(program("p" + std::to_string(i)));
    ActionWorker worker([](const ScanItem&) { return QVariant(true); }, items);
    ActionSignals seen;
    seen.watch(worker, receiver);
    run_to_end(worker);

    ASSERT_EQ(seen.progress.size(), 100u);
    EXPECT_EQ(seen.progress[28], (Progress{28, "⏳ İşleniyor (29/100): p29"}));  // 29 / 100 * 100 is just under 29
    EXPECT_EQ(seen.progress[56].percent, 56);                                   // and 57 likewise
    EXPECT_EQ(seen.progress[49].percent, 50);
    EXPECT_EQ(seen.progress[99].percent, 100);
}

// Two ways to fail: the action throws, or it returns something that cannot be judged. Both mark
// just their own item as failed, the run goes on to the last one, and 2 of 4 succeed. The error
// signal stays silent, as it is not meant for single items.
TEST_F(ThreadingTest, AFailingActionFailsOnlyItsItem) {
    ActionWorker worker(
        [](const ScanItem& item) -> QVariant {
            if (quorlin::item_name(item) == "bad") throw std::runtime_error("access denied");
            // The action itself succeeds here; the failure comes from reading its result, which is
            // why the log has a different message for it.
            if (quorlin::item_name(item) == "odd") return QVariant(QPoint(1, 2));  // no truth to read
            return QVariantMap{{"success", true}};
        },
        {program("good"), program("bad"), program("odd"), program("last")});
    ActionSignals seen;
    seen.watch(worker, receiver);
    run_to_end(worker);

    EXPECT_EQ(seen.done, (std::vector<std::pair<std::string, bool>>{{"good", true}, {"bad", false}, {"odd", false}, {"last", true}}));
    EXPECT_EQ(seen.finished, (std::vector<std::pair<int, int>>{{2, 4}}));
    EXPECT_TRUE(seen.errors.empty());
    EXPECT_TRUE(logged_with_trace(log, "Action failed for bad: access denied"));
    // Only the start is compared, since the rest holds the reason.
    EXPECT_EQ(count_starting_with(log, LogLevel::Error, "Error determining success for odd: "), 1);
    EXPECT_EQ(count_starting_with(log, LogLevel::Error, "Action failed for odd"), 0);
}

// An empty list still sends its closing signal, with 0 of 0, so a receiver waiting for the end is
// not left hanging.
TEST_F(ThreadingTest, NoItemsFinishAtOnce) {
    int calls = 0;
    ActionWorker worker([&](const ScanItem&) { ++calls; return QVariant(true); }, {});
    ActionSignals seen;
    seen.watch(worker, receiver);
    run_to_end(worker);
    EXPECT_TRUE(seen.progress.empty());
    EXPECT_EQ(seen.finished, (std::vector<std::pair<int, int>>{{0, 0}}));
    EXPECT_EQ(calls, 0);
}

}  // namespace
