// Closing the window while a scan or an action runs: the window goes at once,
// the workers are asked to stop, and the close completes (ending the
// application) once they have ended.

#include <QApplication>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "core/cleaner.h"
#include "core/scanner.h"
#include "platform/sandbox/state_util.h"
#include "ui/workers.h"
#include "window_fixture.h"

namespace quorlin::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kRunKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";

class CloseTest : public UiTest {
protected:
    // winget's listing is under way (the simulated machine records a call first).
    bool listing_started() { return machine->load_state("packages.json")["winget"].contains("calls"); }

    long run_value(const std::string& name) {
        std::unique_ptr<platform::RegistryKey> key;
        const long opened = machine->registry()->open_key(platform::Hive::CurrentUser, kRunKey,
                                                          platform::KeyAccess::Read, key);
        if (opened != platform::kErrorSuccess) return opened;
        platform::RegistryValue value;
        return key->query_value(name, value);
    }
};

TEST_F(CloseTest, ClosingDuringWingetsListingKillsItAndTheApplicationEnds) {
    platform::sandbox::add_winget_package(
        *machine, {{"name", "Git"}, {"id", "Git.Git"}, {"version", "1"}, {"available", "2"}, {"source", "winget"}});
    machine->set_fault("winget_waits", true);
    auto window = make_window();
    window->show();

    bool started = false, hidden_at_once = false, closing_at_once = false;
    QTimer::singleShot(0, window.get(), [&] {
        window->start_scan();
        started = eventually([&] { return listing_started(); }, /*with_events=*/false);
        window->close();
        hidden_at_once = window->isHidden();
        closing_at_once = window->closing();
    });
    // Ends the loop should the application never quit by itself.
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(2); });
    guard.start(60s);
    const int code = QApplication::exec();

    EXPECT_EQ(code, 0) << "the application did not quit after the scan stopped";
    ASSERT_TRUE(started);
    EXPECT_TRUE(hidden_at_once);
    EXPECT_TRUE(closing_at_once) << "the close waited for the scan";
    EXPECT_FALSE(window->closing());
    ASSERT_TRUE(window->scan_worker());
    EXPECT_FALSE(window->scan_worker()->isRunning());
    // winget was stopped, not waited out, and the scans after it never ran.
    EXPECT_TRUE(log.contains(LogLevel::Info, "Program scan stopped"));
    EXPECT_FALSE(log.contains(LogLevel::Error, "winget timed out after 45 seconds"));
    EXPECT_FALSE(log.contains(LogLevel::Debug, "Searching for driver updates..."));
    EXPECT_TRUE(window->model().items(ui::Tab::Programs).empty());
    EXPECT_EQ(window->abandoned, 0);
}

TEST_F(CloseTest, AScanStepThatCannotBeStoppedIsGivenUpAfterTheGracePeriod) {
    std::promise<void> release;
    std::shared_future<void> gate = release.get_future().share();
    std::atomic<bool> entered{false};
    auto window = make_window();
    window->scan_factory = [gate, &entered] {
        ui::ScanSteps steps;
        // Like a Windows Update search: deaf to any stop.
        steps.programs = [gate, &entered] {
            entered = true;
            gate.wait_for(30s);
            return std::vector<ProgramUpdate>{};
        };
        steps.drivers = [] { return std::vector<DriverUpdate>{}; };
        steps.cleanup = [] { return std::vector<CleanupItem>{}; };
        steps.startup = [] { return std::vector<StartupItem>{}; };
        return std::make_unique<ui::ScanWorker>(steps);
    };
    window->set_close_grace(0ms);
    window->show();
    window->start_scan();
    ASSERT_TRUE(eventually([&] { return entered.load(); }, /*with_events=*/false));

    window->close();
    EXPECT_TRUE(window->isHidden());
    EXPECT_TRUE(window->closing());
    EXPECT_TRUE(eventually([&] { return window->abandoned > 0; }));
    EXPECT_EQ(window->abandoned, 1);
    EXPECT_TRUE(log.contains(LogLevel::Warning, "Scan still running after the window closed - ending the process"));
    EXPECT_TRUE(window->scan_worker()->isRunning());

    release.set_value();
    EXPECT_TRUE(eventually([&] { return !window->closing(); }));
    EXPECT_FALSE(window->scan_worker()->isRunning());
}

TEST_F(CloseTest, ClosingDuringAnActionLetsTheCurrentItemFinishAndLeavesTheRestAlone) {
    using platform::RegistryValue;
    for (const char* name : {"Alpha", "Beta", "Gamma"})
        platform::sandbox::put_registry_value(*machine, platform::Hive::CurrentUser, kRunKey,
                                              RegistryValue::string_value(name, std::string("C:\\Apps\\") + name + ".exe"));
    auto window = make_window();
    const auto found = SystemScanner(*machine).get_startup_programs();
    load(*window, {}, {}, {}, std::vector<ScanItem>(found.begin(), found.end()));
    ASSERT_EQ(window->model().items(ui::Tab::Startup).size(), 3u);

    // The real action, its first item held until the window has asked the
    // worker to stop and close() has returned.
    std::atomic<bool> close_returned{false};
    std::atomic<int> calls{0};
    SystemCleaner* cleaner = window->cleaner();
    window->actions["startup"] = [&, cleaner](const ScanItem& item, const ui::ItemProgressReport&) {
        if (calls++ == 0) {
            for (int i = 0; i < 3000 && !(QThread::currentThread()->isInterruptionRequested() && close_returned); ++i)
                std::this_thread::sleep_for(10ms);
        }
        return cleaner->disable_startup_item(std::get<StartupItem>(item));
    };
    window->switch_tab("startup");
    tick_all(*window);
    window->show();
    window->start_action();
    ASSERT_TRUE(window->action_worker());
    ASSERT_TRUE(eventually([&] { return calls > 0; }, /*with_events=*/false));  // the first item is under way

    window->close();
    const bool closing_at_once = window->closing();
    close_returned = true;
    EXPECT_TRUE(window->isHidden());
    EXPECT_TRUE(closing_at_once) << "the close waited for the action";

    EXPECT_TRUE(eventually([&] { return !window->closing(); }));
    EXPECT_FALSE(window->action_worker()->isRunning());
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(run_value("Alpha"), platform::kErrorFileNotFound);
    EXPECT_EQ(run_value("Beta"), platform::kErrorSuccess);
    EXPECT_EQ(run_value("Gamma"), platform::kErrorSuccess);
    EXPECT_TRUE(modals.seen().empty());  // no summary on a closed window
    EXPECT_EQ(window->abandoned, 0);  // an action is never given up
}

}  // namespace
}  // namespace quorlin::test
