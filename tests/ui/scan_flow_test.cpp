// The Scan button, the scan worker and what the window does with its results.

#include <QSignalSpy>
#include <atomic>
#include <future>
#include <map>
#include <optional>
#include <thread>

#include "core/scanner.h"
#include "platform/sandbox/state_util.h"
#include "support/delegating_machine.h"
#include "support/fake_machine.h"
#include "ui/workers.h"
#include "window_fixture.h"

namespace quorlin::test {
namespace {

using ui::ScanSteps;
using ui::ScanWorker;

// Four steps that answer at once with known lists: one program, two drivers, one cleanup item and
// no startup entries. They return bare vectors, which the steps take as a scan without a failure.
// Tests replace single steps or the text lookup to make one part misbehave.
ScanSteps fixed_steps() {
    ScanSteps steps;
    steps.programs = [] { return std::vector<ProgramUpdate>{{"Editor", "Vendor.Editor", "1.0", "2.0"}}; };
    steps.drivers = [] {
        // The first driver has an empty identifier and a size of zero, the second has everything
        // set, so the conversion is checked at both ends.
        return std::vector<DriverUpdate>{{"Audio", "Sound chip", "", 3, 0.0, false},
                                         {"Wi-Fi", "Network", "id-7", 9, 12.25, true}};
    };
    steps.cleanup = [] { return std::vector<CleanupItem>{{"Temp", "User temp", "C:\\T", "folder", 1.0, 2}}; };
    steps.startup = [] { return std::vector<StartupItem>{}; };
    return steps;
}

// Runs a worker to its end and hands back what it emitted.
struct WorkerRun {
    std::vector<std::pair<int, QString>> progress;
    // A run ends in either one result or one error. Keeping lists instead of single values lets
    // the tests notice a second one, or one of the wrong kind.
    std::vector<ScanResults> results;
    std::vector<QString> errors;
};

WorkerRun run_worker(ScanSteps steps) {
    ScanWorker worker(std::move(steps));
    WorkerRun run;
    // Direct connections: recorded on the worker thread, read after wait().
    QObject::connect(&worker, &ScanWorker::progress, [&run](int p, const QString& m) { run.progress.push_back({p, m}); });
    QObject::connect(&worker, &ScanWorker::result, [&run](const ScanResults& r) { run.results.push_back(r); });
    QObject::connect(&worker, &ScanWorker::error, [&run](const QString& e) { run.errors.push_back(e); });
    worker.start();
    // wait() is what makes the records readable without a lock: the thread has ended and will
    // write no more. It must also come before the worker is destroyed, since a QThread may not be
    // destroyed while running.
    worker.wait();
    return run;
}

TEST_F(UiTest, ScanWorkerReportsEachStepAndHandsBackFourLists) {
    const WorkerRun run = run_worker(fixed_steps());

    // Each number is announced as its step starts, so 10 belongs to programs and 85 to startup.
    // 100 follows once all four are done.
    const std::vector<std::pair<int, QString>> expected = {{10, "Scanning for software updates..."},
                                                           {35, "Scanning for driver updates..."},
                                                           {60, "Scanning for cleanup items..."},
                                                           {85, "Scanning startup programs..."},
                                                           {100, "Scan complete!"}};
    EXPECT_EQ(run.progress, expected);
    EXPECT_TRUE(run.errors.empty());
    ASSERT_EQ(run.results.size(), 1u);
    const ScanResults& r = run.results[0];
    EXPECT_EQ(r.programs.size(), 1u);
    EXPECT_TRUE(r.startup.empty());
    ASSERT_EQ(r.drivers.size(), 2u);

    // Drivers arrive as key-value items, keys in order, an empty identifier as null.
    const auto& first = std::get<DriverItem>(r.drivers[0]).values;
    // The keys are walked one by one because looking them up by name would not show their order.
    std::vector<std::string> keys;
    for (auto it = first.begin(); it != first.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"name", "description", "update_id", "revision", "size_mb",
                                              "is_downloaded"}));
    EXPECT_EQ(first["name"], "Audio");
    EXPECT_TRUE(first["update_id"].is_null());
    EXPECT_EQ(first["revision"], 3);
    // A size of 0.0 has to stay a floating-point number and not turn into the integer 0.
    EXPECT_TRUE(first["size_mb"].is_number_float());
    const auto& second = std::get<DriverItem>(r.drivers[1]).values;
    EXPECT_EQ(second["update_id"], "id-7");
    EXPECT_EQ(second["size_mb"], 12.25);
    EXPECT_EQ(second["is_downloaded"], true);
}

// One row of the failure table: the list whose step throws, and the log line that names it.
struct FailingStep {
    const char* list;
    const char* log_line;
};

TEST_F(UiTest, AScanThatFailsLeavesOnlyItsListEmpty) {
    const FailingStep cases[] = {
        {"programs", "Error scanning programs: winget broke"},
        {"drivers", "Error scanning drivers: winget broke"},
        {"cleanup", "Error scanning cleanup: winget broke"},
        {"startup", "Error scanning startup: winget broke"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.list);
        log.clear();
        ScanSteps steps = fixed_steps();
        // fixed_steps() finds no startup entries. Without this item the startup list would be
        // empty in each round, and the check that only the failed list is empty would not hold.
        steps.startup = [] {
            StartupItem chat;
            chat.name = "Chat";
            chat.path = "p";
            chat.location = "registry";
            return std::vector<StartupItem>{chat};
        };
        // The calls pass a dummy 0 to the throwing helper. The return after it is never reached;
        // it only gives each lambda the list type its step needs.
        const auto fail = [](auto) { throw std::runtime_error("winget broke"); };
        const std::string which = c.list;
        if (which == "programs") steps.programs = [fail] { fail(0); return std::vector<ProgramUpdate>{}; };
        if (which == "drivers") steps.drivers = [fail] { fail(0); return std::vector<DriverUpdate>{}; };
        if (which == "cleanup") steps.cleanup = [fail] { fail(0); return std::vector<CleanupItem>{}; };
        if (which == "startup") steps.startup = [fail] { fail(0); return std::vector<StartupItem>{}; };

        const WorkerRun run = run_worker(steps);
        ASSERT_EQ(run.results.size(), 1u);
        // All five messages still arrive, so a step that throws neither stops nor skips the ones
        // after it.
        EXPECT_EQ(run.progress.size(), 5u);
        for (const char* list : {"programs", "drivers", "cleanup", "startup"})
            EXPECT_EQ(run.results[0].list(list).empty(), which == list) << list;
        EXPECT_TRUE(log.contains(LogLevel::Error, c.log_line));
        EXPECT_EQ(run.results[0].failures, (std::map<std::string, std::string>{{which, "winget broke"}}));
    }
}

TEST_F(UiTest, ScanWorkerKeepsEachStepsFailureBesideWhatItFound) {
    ScanSteps steps = fixed_steps();
    // A step returns a Scan, and its items are taken out here to be handed back together with a
    // failure.
    const auto drivers = fixed_steps().drivers().items;
    // Here a step reports its problem beside its items instead of throwing. The two drivers must
    // be kept, unlike in the test above, where a throwing step leaves its list empty.
    steps.drivers = [drivers] { return Scan<DriverUpdate>{drivers, "COM support missing"}; };
    steps.startup = [] { return Scan<StartupItem>{{}, "registry not readable"}; };
    const LeftAloneFolder linked{"Chrome Cache", "C:\\Cache", "a link or junction to another place"};
    // The third part of a Scan holds the folders left alone. They are no failure, so the middle
    // part stays empty and cleanup must not show up among the failures.
    steps.cleanup = [linked] {
        return Scan<CleanupItem>{{{"Temp", "User temp", "C:\\T", "folder", 1.0, 2}}, std::nullopt, {linked}};
    };

    const WorkerRun run = run_worker(steps);
    ASSERT_EQ(run.results.size(), 1u);
    EXPECT_EQ(run.results[0].failures,
              (std::map<std::string, std::string>{{"drivers", "COM support missing"},
                                                  {"startup", "registry not readable"}}));
    EXPECT_EQ(run.results[0].drivers.size(), 2u);  // what a step returned stays, whatever it says
    EXPECT_EQ(run.results[0].left_alone, std::vector<LeftAloneFolder>{linked});
    EXPECT_EQ(run.results[0].cleanup.size(), 1u);

    // A list alone is a scan that succeeded.
    EXPECT_TRUE(run_worker(fixed_steps()).results.at(0).failures.empty());
}

// The simulated machine with winget hanging and Windows Update unreachable,
// then mended.
TEST_F(UiTest, AScanWithFailuresSaysWhatFailedAndWhyTheTabsAreEmpty) {
    machine->set_fault("winget_hangs", true);
    machine->set_fault("search_fails", true);
    // A scanner of the same faulty machine is asked first, so the expected text is whatever the
    // search reports and need not be written out here. Only its beginning is pinned, which makes
    // sure that the search itself failed.
    SystemScanner reference(*machine);
    reference.get_driver_updates();
    ASSERT_TRUE(reference.last_failure());
    const std::string search_failure = *reference.last_failure();
    ASSERT_EQ(search_failure.rfind("Windows Update search failed: ", 0), 0u);
    auto window = make_window();
    // The reference scan may have logged as well. Clearing here lets the test below demand exactly
    // one warning.
    log.clear();

    scan_button(*window)->click();
    finish_scan(*window);

    // The line names only the two tabs that failed. Cleanup and startup were scanned and found
    // empty, which is a result and not a problem.
    const std::string problems = "Software (winget timed out); Drivers (" + search_failure + ")";
    EXPECT_EQ(status_label(*window)->text().toStdString(), "⚠️ Scan finished with problems: " + problems);
    EXPECT_EQ(log.messages(LogLevel::Warning),
              std::vector<std::string>{"⚠️ Scan finished with problems: " + problems});
    EXPECT_FALSE(log.contains(LogLevel::Info, "Scan completed successfully"));
    EXPECT_TRUE(scan_button(*window)->isEnabled());
    const std::pair<const char*, std::string> tabs[] = {
        {"programs", "⚠️\nSoftware updates could not be checked: winget timed out"},
        {"drivers", "⚠️\nDriver updates could not be checked: " + search_failure},
        {"cleanup", "✅\nNothing to clean"},  // scanned, nothing found
        {"startup", "✅\nNo programs start at logon"},
    };
    for (const auto& [tab, text] : tabs) {
        window->switch_tab(tab);
        EXPECT_EQ(empty_message(*window).toStdString(), text) << tab;
    }

    // The next scan forgets them.
    machine->set_fault("winget_hangs", false);
    machine->set_fault("search_fails", false);
    log.clear();
    // The loop above ended on the startup tab, so the programs tab is brought back before its
    // empty message is read after the second scan.
    window->switch_tab("programs");
    scan_button(*window)->click();
    finish_scan(*window);
    EXPECT_EQ(status_label(*window)->text(), "✅ Scan complete!");
    EXPECT_TRUE(log.contains(LogLevel::Info, "Scan completed successfully"));
    EXPECT_TRUE(log.messages(LogLevel::Warning).empty());
    // The old failures must be gone from the model too, otherwise the tabs would go on explaining
    // a problem that no longer exists.
    EXPECT_TRUE(window->model().failures().empty());
    EXPECT_EQ(empty_message(*window), "✅\nEvery program is up to date");
    window->switch_tab("drivers");
    EXPECT_EQ(empty_message(*window), "✅\nNo driver updates were found");
}

// A failed list that still holds items shows them; a scan that fails keeps
// the earlier failures with the earlier lists.
TEST_F(UiTest, FailuresFollowTheListsTheyExplain) {
    auto window = make_window();
    ScanResults results;
    results.cleanup = {cleanup_item("Temp")};
    // Cleanup has an item and a failure at once. The card wins on the tab, while the status line
    // still names the problem.
    results.failures = {{"cleanup", "one location unreadable"}, {"startup", "registry not readable"}};
    window->switch_tab("cleanup");
    window->on_scan_complete(results);
    EXPECT_EQ(card_names(*window), std::vector<QString>{"Temp"});
    EXPECT_EQ(status_label(*window)->text(),
              "⚠️ Scan finished with problems: Cleanup (one location unreadable); Startup (registry not readable)");

    window->scan_factory = [] {
        ScanSteps steps = fixed_steps();
        // A lookup that throws is outside the four guarded steps, so the whole scan ends with an
        // error and delivers no result to replace the earlier lists.
        steps.lookup = [](const std::string&, const std::string&) -> std::string { throw std::runtime_error("gone"); };
        return std::make_unique<ScanWorker>(steps);
    };
    modals.expect(ModalAnswer::press(QMessageBox::Ok));
    window->start_scan();
    finish_scan(*window);
    window->switch_tab("startup");
    // The message still gives the reason from the first scan. Had the failed scan cleared the
    // failures but kept the lists, the tab would claim that nothing starts at logon.
    EXPECT_EQ(empty_message(*window), "⚠️\nStartup programs could not be checked: registry not readable");
}

TEST_F(UiTest, AFailureOutsideTheScansEndsTheWorkerWithAnError) {
    ScanSteps steps = fixed_steps();
    steps.lookup = [](const std::string& key, const std::string& text) {
        // The lookup gets a key and the English text to fall back on. The texts at 10 and 35 go
        // through and the one for cleanup throws, so exactly two progress messages are seen.
        if (key == "scanning_cleanup") throw std::runtime_error("catalogue gone");
        return text;
    };
    const WorkerRun run = run_worker(steps);
    EXPECT_TRUE(run.results.empty());
    EXPECT_EQ(run.errors, std::vector<QString>{"catalogue gone"});
    EXPECT_EQ(run.progress.size(), 2u);
    bool traced = false;
    for (const auto& r : log.records())
        if (r.level == LogLevel::Error && r.message == "Scan error: catalogue gone") traced = r.has_trace;
    EXPECT_TRUE(traced);
}

TEST_F(UiTest, ScanOnTheMachineFillsTheListsTheScannerFinds) {
    // One file lies in the temporary folder itself and one in a subfolder, so the count of 2
    // checked at the end shows that subfolders are searched.
    write_file(machine->home() / "AppData/Local/Temp/setup.log", std::string(100 * 1024, 'a'));
    write_file(machine->home() / "AppData/Local/Temp/sub/cache.bin", std::string(200 * 1024, 'b'));
    auto window = make_window();
    std::vector<int> bar;
    // valueChanged fires only when the value really changes. The bar starts at 0, so the 0 at the
    // end of the expected list is the reset after the scan.
    QObject::connect(progress_bar(*window), &QProgressBar::valueChanged, [&bar](int v) { bar.push_back(v); });

    scan_button(*window)->click();
    // Checked straight after the click, before the event loop runs: the buttons must go off at
    // once and not wait for the first message from the worker.
    EXPECT_FALSE(scan_button(*window)->isEnabled());
    EXPECT_FALSE(action_button(*window)->isEnabled());
    finish_scan(*window);

    EXPECT_EQ(bar, (std::vector<int>{10, 35, 60, 85, 100, 0}));
    EXPECT_TRUE(scan_button(*window)->isEnabled());
    EXPECT_EQ(status_label(*window)->text(), "✅ Scan complete!");

    // What the window holds is what a scanner of the same machine finds.
    SystemScanner scanner(*machine);
    const auto cleanup = scanner.get_cleanup_items();
    EXPECT_TRUE(window->model().items(ui::Tab::Cleanup) == std::vector<ScanItem>(cleanup.begin(), cleanup.end()));
    const auto startup = scanner.get_startup_programs();
    EXPECT_TRUE(window->model().items(ui::Tab::Startup) == std::vector<ScanItem>(startup.begin(), startup.end()));
    std::vector<ScanItem> drivers;
    // The window holds drivers as key-value items, so the scanner's records go through the same
    // conversion before the two are compared.
    for (const auto& d : scanner.get_driver_updates()) drivers.emplace_back(ui::to_driver_item(d));
    EXPECT_TRUE(window->model().items(ui::Tab::Drivers) == drivers);
    const std::pair<ui::StatCard*, std::size_t> counters[] = {
        {stat_card(*window, "programs"), window->model().items(ui::Tab::Programs).size()},
        {stat_card(*window, "drivers"), window->model().items(ui::Tab::Drivers).size()},
        {stat_card(*window, "cleanup"), window->model().items(ui::Tab::Cleanup).size()},
        {stat_card(*window, "startup"), window->model().items(ui::Tab::Startup).size()}};
    for (const auto& [card, size] : counters) EXPECT_EQ(card->value_label->text(), QString::number(size));
    window->switch_tab("cleanup");
    EXPECT_EQ(cards(*window).size(), window->model().items(ui::Tab::Cleanup).size());

    // The files in the user's temporary folder are offered for cleaning.
    const std::string temp = machine->native_path(machine->home() / "AppData/Local/Temp");
    bool offered = false;
    for (const Card& card : cards(*window)) {
        const ScanItem item = card.item();
        // Items are a variant, and get_if gives null for other kinds. The flag turns true only if
        // the folder is listed and both files were counted.
        if (const auto* c = std::get_if<CleanupItem>(&item); c && c->path == temp) offered = c->file_count == 2;
    }
    EXPECT_TRUE(offered);
}

TEST_F(UiTest, ADamagedDriverEntryLeavesTheOthersOnTheDriversTab) {
    using platform::sandbox::add_windows_update;
    for (const char* title : {"Intel - Display", "Damaged", "Realtek Audio"})
        add_windows_update(*machine, {{"title", title}, {"max_download_size", 1048576}, {"update_id", title},
                                      {"revision", 1}});
    // Wraps the machine's own COM object and spoils the entry named "Damaged"; the other two pass
    // through. DelegatingMachine then puts this object in front of the simulated machine.
    BrokenEntryCom broken(*machine->com(), "Damaged");
    DelegatingMachine damaged(*machine);
    damaged.com_override = [&broken]() -> platform::Com* { return &broken; };
    // Declared after the wrappers, so the window is destroyed before the machine it refers to.
    auto window = make_window(ui::WindowServices{damaged, store.get(), backups.get(), stats.get()});

    window->start_scan();
    finish_scan(*window);
    window->switch_tab("drivers");

    EXPECT_EQ(card_names(*window), (std::vector<QString>{"Intel - Display", "Realtek Audio"}));
    EXPECT_EQ(stat_card(*window, "drivers")->value_label->text(), "2");
    // One unreadable entry is left out without turning the scan into a failed one, so the plain
    // success text is expected.
    EXPECT_EQ(status_label(*window)->text(), "✅ Scan complete!");
}

// While it lives, writing one log line fails, the way a full disk fails a log file.
class FailingLogLine {
public:
    // The sink joins the shared logger here and leaves it in the destructor, so the failure lasts
    // exactly as long as the object.
    explicit FailingLogLine(std::string line) : sink_(std::make_shared<Sink>(std::move(line))) {
        logger().add_sink(sink_);
    }
    ~FailingLogLine() { logger().remove_sink(sink_); }
    // Not copyable, because each copy would take the same sink out of the logger when it ends.
    FailingLogLine(const FailingLogLine&) = delete;
    FailingLogLine& operator=(const FailingLogLine&) = delete;

private:
    class Sink : public LogSink {
    public:
        explicit Sink(std::string line) : LogSink(LogLevel::Debug), line_(std::move(line)) {}
        void write(LogLevel, const std::string& message, const std::string&) override {
            // Only the exact line throws; others pass. The window can therefore still log the
            // error that this one causes.
            if (message == line_) throw std::runtime_error("no space left on device");
        }

    private:
        std::string line_;
    };
    std::shared_ptr<LogSink> sink_;
};

TEST_F(UiTest, AFailureWhileTakingInResultsStillGivesScanBack) {
    auto window = make_window();
    window->scan_factory = [] { return std::make_unique<ScanWorker>(fixed_steps()); };
    {
        // The block limits the failure to the first scan. The line it breaks is written while the
        // window takes in the results, so the exception arises there and not in the worker.
        const FailingLogLine failing("Scan completed successfully");
        window->start_scan();
        finish_scan(*window);
    }

    // Were this left out after an exception, Scan would stay disabled and the user could not try
    // again.
    EXPECT_TRUE(scan_button(*window)->isEnabled());
    EXPECT_EQ(progress_bar(*window)->value(), 0);
    EXPECT_EQ(status_label(*window)->text(), "⚠️ Error processing results: no space left on device");
    EXPECT_TRUE(log.contains(LogLevel::Error, "Error handling scan results: no space left on device"));

    // The next scan runs and completes.
    scan_button(*window)->click();
    finish_scan(*window);
    EXPECT_EQ(status_label(*window)->text(), "✅ Scan complete!");
    EXPECT_TRUE(scan_button(*window)->isEnabled());
}

TEST_F(UiTest, WithoutScannerScanTellsTheUserAndStartsNothing) {
    auto s = services();
    s.with_scanner = false;
    auto window = make_window(s);
    modals.expect(ModalAnswer::press(QMessageBox::Ok));

    scan_button(*window)->click();

    ASSERT_EQ(modals.seen().size(), 1u);
    EXPECT_EQ(modals.seen()[0].title, "Scanner Not Available");
    EXPECT_EQ(modals.seen()[0].text, "System scanner is not available. Please check dependencies.");
    EXPECT_EQ(modals.seen()[0].icon, QMessageBox::Warning);
    EXPECT_EQ(status_label(*window)->text(), "⚠️ Scanner not available - install dependencies");
    EXPECT_TRUE(log.contains(LogLevel::Error, "Scanner is not available"));
    // No worker at all may exist, so the missing scanner is noticed before a thread is made.
    EXPECT_FALSE(window->scan_worker());
    EXPECT_TRUE(scan_button(*window)->isEnabled());
    EXPECT_FALSE(action_button(*window)->isEnabled());
}

TEST_F(UiTest, FailedScanKeepsThePreviousResultsAndShowsTheError) {
    auto window = make_window();
    load(*window, {}, {}, {cleanup_item("Temp")}, {});
    window->switch_tab("cleanup");
    // Throws on each lookup, so the worker ends with an error and never hands over a result.
    window->scan_factory = [] {
        ScanSteps steps = fixed_steps();
        steps.lookup = [](const std::string&, const std::string&) -> std::string {
            throw std::runtime_error("lookup failed");
        };
        return std::make_unique<ScanWorker>(steps);
    };
    modals.expect(ModalAnswer::press(QMessageBox::Ok));

    window->start_scan();
    finish_scan(*window);

    ASSERT_EQ(modals.seen().size(), 1u);
    EXPECT_EQ(modals.seen()[0].title, "Scan Error");
    EXPECT_EQ(modals.seen()[0].text, "An error occurred during scanning:\nlookup failed");
    EXPECT_EQ(status_label(*window)->text(), "❌ Scan error: lookup failed");
    EXPECT_TRUE(scan_button(*window)->isEnabled());
    EXPECT_EQ(progress_bar(*window)->value(), 0);
    // The model, the counter and the cards are checked separately, since clearing any one of them
    // at the start of a scan would lose what the user had.
    EXPECT_EQ(window->model().items(ui::Tab::Cleanup).size(), 1u);
    EXPECT_EQ(stat_card(*window, "cleanup")->value_label->text(), "1");
    EXPECT_EQ(card_names(*window), std::vector<QString>{"Temp"});
    EXPECT_TRUE(log.contains(LogLevel::Error, "Scan error: lookup failed"));
}

// A scan that holds in its first step until the test lets it go.
struct HeldScan {
    // The test lets the scan go by fulfilling this promise, which can be done only once. It must
    // be declared before gate, which is made from it during initialisation.
    std::promise<void> release;
    std::shared_future<void> gate = release.get_future().share();
    // Both flags are set on the worker thread and read on the test's thread, hence atomic. entered
    // tells that the step has begun, returned that the wait in it is over.
    std::atomic<bool> entered{false};
    std::atomic<bool> returned{false};

    std::function<std::unique_ptr<ScanWorker>()> factory() {
        // The lambda and the step inside it keep a pointer to this struct, so it must outlive the
        // scans made with them. The tests finish the scan or destroy the window before it goes.
        return [this] {
            ScanSteps steps = fixed_steps();
            auto gate_copy = gate;
            steps.programs = [gate_copy, this] {
                entered = true;
                gate_copy.wait();
                returned = true;
                return std::vector<ProgramUpdate>{};
            };
            return std::make_unique<ScanWorker>(steps);
        };
    }
};

TEST_F(UiTest, WhileAScanRunsNoSecondScanOrActionStarts) {
    auto window = make_window();
    load(*window, {}, {}, {cleanup_item("Temp"), cleanup_item("Cache")}, {});
    window->switch_tab("cleanup");
    HeldScan held;
    window->scan_factory = held.factory();
    // One card is ticked before the scan starts, so the action is enabled and its going off below
    // is due to the scan and not to an empty selection.
    cards(*window)[1].click();
    ASSERT_TRUE(action_button(*window)->isEnabled());

    window->start_scan();
    EXPECT_FALSE(action_button(*window)->isEnabled());  // ticked cards do not keep it on
    ScanWorker* first = window->scan_worker();
    log.clear();
    // The second start must leave the running worker alone. The unchanged pointer shows that it
    // was not replaced.
    window->start_scan();
    EXPECT_TRUE(log.contains(LogLevel::Warning, "Scan already in progress"));
    EXPECT_EQ(window->scan_worker(), first);

    // The old cards can be ticked, but the action stays off until the scan ends.
    cards(*window)[0].click();
    EXPECT_EQ(selected_count_label(*window)->text(), "2 items selected");
    EXPECT_FALSE(action_button(*window)->isEnabled());
    // Called directly because a disabled button ignores clicks. start_action() has to refuse by
    // itself and create no worker.
    window->start_action();
    EXPECT_TRUE(log.contains(LogLevel::Warning, "Scan in progress - action not started"));
    EXPECT_FALSE(window->action_worker());

    held.release.set_value();
    finish_scan(*window);
    EXPECT_TRUE(scan_button(*window)->isEnabled());
    // The new results come in unticked, so the action stays off after the scan even though two old
    // cards were ticked.
    EXPECT_FALSE(action_button(*window)->isEnabled());
    EXPECT_EQ(card_names(*window), std::vector<QString>{"Temp"});  // the new results

    // Once ended, a new scan replaces the finished worker.
    window->scan_factory = nullptr;
    // With the factory emptied the window builds its own worker for the machine, and the finished
    // one must not count as a scan in progress.
    window->start_scan();
    EXPECT_NE(window->scan_worker(), nullptr);
    finish_scan(*window);
}

TEST_F(UiTest, ClosingTheWindowDuringAScanDoesNotWaitForItDestroyingTheWindowDoes) {
    for (const bool close_first : {true, false}) {
        SCOPED_TRACE(close_first ? "close, then destroy" : "destroy");
        auto window = make_window();
        HeldScan held;
        window->scan_factory = held.factory();
        window->show();
        window->start_scan();
        while (!held.entered) std::this_thread::yield();  // a step not yet begun would be skipped

        // The step goes once close() has returned; were close to wait for the
        // scan, a while later, so that the test fails instead of hanging.
        std::atomic<bool> close_returned{false};
        // Waits up to 3000 × 10 ms, about 30 seconds, for close() to return, then another 50 ms
        // before it lets the step go. That pause leaves the destructor time to be waiting already
        // when the step ends.
        std::thread releaser([&] {
            for (int i = 0; i < 3000 && !close_returned; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            held.release.set_value();
        });
        if (close_first) {
            window->close();
            // The step is still held at this point, so returned can be true only if close()
            // blocked until the releaser gave up waiting. EXPECT is used because an ASSERT would
            // leave the test with the thread unjoined, which terminates the program.
            EXPECT_FALSE(held.returned) << "close waited for the scan";
            EXPECT_TRUE(window->isHidden());
            EXPECT_TRUE(window->closing());
            close_returned = true;
            // The worker is waited for first and the events are run after it, because its end
            // reaches the window as an event on this thread.
            window->scan_worker()->wait();
            settle();  // the worker's end completes the close; its results go nowhere
            EXPECT_FALSE(window->closing());
            EXPECT_TRUE(window->model().items(ui::Tab::Programs).empty());
            // fixed_steps() would offer one cleanup item, so an empty list shows that a closing
            // window takes nothing in.
            EXPECT_TRUE(window->model().items(ui::Tab::Cleanup).empty());
        }
        // Needed for the round without close(): it starts the releaser's last 50 ms, so that the
        // destructor below has something to wait for and does not wait for the full limit.
        close_returned = true;
        window.reset();
        // Read right after the destruction: the step can have ended only if the destructor waited
        // for the worker.
        EXPECT_TRUE(held.returned);
        // The thread uses held and close_returned by reference, so it has to end before they go
        // out of scope.
        releaser.join();
    }
}

}  // namespace
}  // namespace quorlin::test
