// How long the main window's GUI thread goes without handling events while it
// scans, or cleans, a simulated machine (made by `bench_cleanup-walk make`).
//
//   bench_gui-stall scan <machine>    from pressing Scan until the scan is over
//   bench_gui-stall clean <machine>   scans first (not measured), then ticks
//                                     every CLEANUP item and measures from
//                                     pressing the action button until the
//                                     action is over
//   bench_gui-stall programs <machine> <count>
//                                     gives winget <count> programs with an
//                                     update, measures from pressing Scan until
//                                     the scan is over, and prints a second
//                                     line: the seconds from the scan's end to
//                                     the first paint of the SOFTWARE list
//
// A 5 ms timer on the GUI thread notes the longest gap between its ticks; the
// measure goes on for a moment after the end, so that laying out and painting
// the new list count too. Prints that gap in seconds (and, on standard error,
// how much of it the GUI thread itself was working). Message boxes are
// accepted as they come. backup_before_clean is off: the backup is a step of
// its own, made on the GUI thread before the worker starts, and no part of
// what is measured here. `clean` fails when the User Temp folder is not empty
// afterwards.
#include <time.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QListView>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>

#include "config/settings.h"
#include "platform/sandbox/sandbox_machine.h"
#include "ui/window_model.h"
#include "ui/main_window.h"

namespace fs = std::filesystem;
using quorlin::ui::MainWindow;

namespace {

constexpr int kTickMs = 5;
constexpr int kAfterEndMs = 200;

// The longest gap between ticks while it runs.
class StallMeter {
public:
    StallMeter() {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(kTickMs);
        QObject::connect(&timer_, &QTimer::timeout, [this] { tick(); });
    }
    void start() {
        longest_ns_ = 0;
        longest_busy_ns_ = 0;
        clock_.start();
        last_ns_ = 0;
        last_cpu_ns_ = thread_cpu_ns();
        last_delay_ns_ = run_delay_ns();
        timer_.start();
    }
    void stop() {
        tick();
        timer_.stop();
    }
    double longest_s() const { return static_cast<double>(longest_ns_) / 1e9; }
    // The GUI thread's own processor time within that gap: far below the gap,
    // the thread was waiting for a processor, not working.
    double longest_busy_s() const { return static_cast<double>(longest_busy_ns_) / 1e9; }
    // Within that gap, the time the thread was ready to run but had no processor.
    double longest_delay_s() const { return static_cast<double>(longest_delay_ns_) / 1e9; }

private:
    // Time the thread has spent runnable but waiting for a processor (Linux).
    static qint64 run_delay_ns() {
        std::FILE* f = std::fopen("/proc/thread-self/schedstat", "r");
        if (f == nullptr) return 0;
        long long on_cpu = 0, waiting = 0;
        const int read = std::fscanf(f, "%lld %lld", &on_cpu, &waiting);
        std::fclose(f);
        return read == 2 ? waiting : 0;
    }
    static qint64 thread_cpu_ns() {
        timespec ts{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        return static_cast<qint64>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
    }
    void tick() {
        const qint64 now = clock_.nsecsElapsed();
        const qint64 cpu = thread_cpu_ns();
        const qint64 delay = run_delay_ns();
        if (now - last_ns_ > longest_ns_) {
            longest_ns_ = now - last_ns_;
            longest_busy_ns_ = cpu - last_cpu_ns_;
            longest_delay_ns_ = delay - last_delay_ns_;
            longest_at_ns_ = last_ns_;
        }
        last_ns_ = now;
        last_cpu_ns_ = cpu;
        last_delay_ns_ = delay;
    }
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 last_ns_ = 0;
    qint64 longest_ns_ = 0;
    qint64 last_cpu_ns_ = 0;
    qint64 longest_busy_ns_ = 0;
    qint64 last_delay_ns_ = 0;
    qint64 longest_delay_ns_ = 0;
    qint64 longest_at_ns_ = 0;

public:
    double longest_at_s() const { return static_cast<double>(longest_at_ns_) / 1e9; }
    double elapsed_s() const { return static_cast<double>(clock_.nsecsElapsed()) / 1e9; }
};

void settle() {
    QEventLoop loop;
    QTimer::singleShot(500, &loop, &QEventLoop::quit);
    loop.exec();
}

// Runs the event loop until the window is no longer busy, then a moment more.
bool run_until_idle(const MainWindow& window, int limit_ms) {
    QEventLoop loop;
    QElapsedTimer waited;
    waited.start();
    QTimer poll;
    bool ended = false;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!window.busy()) {
            ended = true;
            poll.stop();
            QTimer::singleShot(kAfterEndMs, &loop, &QEventLoop::quit);
        } else if (waited.elapsed() > limit_ms) {
            loop.quit();
        }
    });
    poll.start(kTickMs);
    loop.exec();
    return ended;
}

// winget's listing gets `count` programs with an update, written at once.
void add_programs(quorlin::platform::SandboxMachine& machine, int count) {
    auto state = machine.load_state("packages.json");
    auto& packages = state["winget"]["packages"];
    if (!packages.is_array()) packages = nlohmann::ordered_json::array();
    for (int i = 0; i < count; ++i) {
        const std::string n = std::to_string(i);
        packages.push_back({{"name", "Program " + n},
                            {"id", "Vendor.Program" + n},
                            {"version", "1.0." + n},
                            {"available", "2.0." + n},
                            {"source", "winget"}});
    }
    machine.save_state("packages.json", state);
}

// Notes when the list's viewport is painted.
class PaintWatch : public QObject {
public:
    explicit PaintWatch(QWidget* viewport) { viewport->installEventFilter(this); }
    qint64 last_paint_ns = -1;
    QElapsedTimer clock;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) last_paint_ns = clock.nsecsElapsed();
        return false;
    }
};

void report(const StallMeter& meter) {
    std::printf("%.6f\n", meter.longest_s());
    std::fprintf(stderr, "run %.3f s, longest gap at %.3f s, %.1f ms: GUI thread working %.1f ms, waiting for a processor %.1f ms\n",
                 meter.elapsed_s(), meter.longest_at_s(), meter.longest_s() * 1e3, meter.longest_busy_s() * 1e3, meter.longest_delay_s() * 1e3);
}

}  // namespace

int main(int argc, char** argv) {
    const bool programs = argc == 4 && std::strcmp(argv[1], "programs") == 0;
    if (!programs && (argc != 3 || (std::strcmp(argv[1], "scan") != 0 && std::strcmp(argv[1], "clean") != 0))) {
        std::cerr << "usage: bench_gui-stall scan|clean <machine> | programs <machine> <count>\n";
        return 2;
    }
    const bool clean = std::strcmp(argv[1], "clean") == 0;
    QApplication app(argc, argv);
    quorlin::platform::SandboxMachine machine(argv[2]);
    quorlin::Settings store(machine.home());
    store.set("first_run", false);
    store.set("backup_before_clean", false);
    store.set("confirm_recycle_bin", false);
    store.set("auto_check_updates", false);
    const int program_count = programs ? std::atoi(argv[3]) : 0;
    if (programs) add_programs(machine, program_count);

    // Whatever modal comes (the action's closing message) is accepted.
    QTimer answerer;
    QObject::connect(&answerer, &QTimer::timeout, [] {
        if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) dialog->accept();
    });
    answerer.start(20);

    MainWindow window(quorlin::ui::WindowServices{machine, &store});
    window.show();
    settle();  // the first paint (fonts, emoji) is start-up's, not the scan's
    auto* scan_button = window.findChild<QPushButton*>("scan_button");
    if (scan_button == nullptr) return 1;
    StallMeter meter;
    constexpr int kLimitMs = 600000;

    if (programs) {
        auto* list = window.findChild<QListView*>("item_list");
        if (list == nullptr) return 1;
        PaintWatch painted(list->viewport());
        painted.clock.start();
        meter.start();
        scan_button->click();
        // The scan's end, as the window's model records it.
        qint64 scan_end_ns = -1;
        QTimer end_watch;
        end_watch.setTimerType(Qt::PreciseTimer);
        QObject::connect(&end_watch, &QTimer::timeout, [&] {
            if (scan_end_ns < 0 && !window.busy()) scan_end_ns = painted.clock.nsecsElapsed();
        });
        end_watch.start(1);
        const bool ended = run_until_idle(window, kLimitMs);
        meter.stop();
        if (!ended || window.model().rowCount() != program_count) {
            std::cerr << "the SOFTWARE list holds " << window.model().rowCount() << " rows\n";
            return 1;
        }
        report(meter);
        std::printf("%.6f\n", static_cast<double>(painted.last_paint_ns - scan_end_ns) / 1e9);
        return 0;
    }

    if (!clean) {
        meter.start();
        scan_button->click();
        const bool ended = run_until_idle(window, kLimitMs);
        meter.stop();
        if (!ended) return 1;
        report(meter);
        return 0;
    }

    scan_button->click();
    if (!run_until_idle(window, kLimitMs)) return 1;
    window.findChild<QPushButton*>("tab_cleanup")->click();
    window.findChild<QCheckBox*>("select_all_checkbox")->click();
    settle();
    auto* action_button = window.findChild<QPushButton*>("actionButton");
    if (!action_button->isEnabled()) return 1;
    meter.start();
    action_button->click();
    const bool ended = run_until_idle(window, kLimitMs);
    meter.stop();
    if (!ended) return 1;
    const fs::path temp = machine.home() / "AppData/Local/Temp";
    std::error_code ec;
    if (!fs::is_empty(temp, ec) || ec) {
        std::cerr << "User Temp was not emptied\n";
        return 1;
    }
    report(meter);
    return 0;
}
