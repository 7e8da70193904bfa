/*
 * Runs the scans and the batches of actions on threads of their own and reports through signals.
 * ScanWorker goes through its steps in a fixed order, turns each typed result into ScanItems and
 * gathers them in one ScanResults, emitted once at the end. ActionWorker hands its items one by
 * one to a function and counts the successes. In both, a failure in one step or item is recorded
 * and the loop goes on, while an error outside them ends the run with the error signal. An
 * interruption is noticed only between steps or items and ends the run without a closing report.
 */
#include "ui/workers.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "core/scanner.h"
#include "ui/cleanup_preview_dialog.h"
#include "ui/core_texts.h"
#include "utils/i18n.h"
#include "utils/logging.h"

namespace quorlin::ui {

namespace {

QString qtext(const std::string& text) { return QString::fromStdString(text); }

// The share of an item done, by its files where it has any, else by its bytes.
double share_done(const ItemProgress& done) {
    const auto share = [](std::uint64_t part, std::uint64_t whole) {
        return std::min(1.0, static_cast<double>(part) / static_cast<double>(whole));
    };
    if (done.files_total > 0) return share(done.files_done, done.files_total);
    if (done.bytes_total > 0) return share(done.bytes_done, done.bytes_total);
    return 0.0;
}

template <typename Record>
std::vector<ScanItem> as_items(const std::vector<Record>& records) {
    return std::vector<ScanItem>(records.begin(), records.end());
}

}  // namespace

DriverItem to_driver_item(const DriverUpdate& driver) {
    DriverItem item;
    item.values["name"] = driver.name;
    item.values["description"] = driver.description;
    item.values["update_id"] = driver.update_id.empty() ? nlohmann::ordered_json(nullptr)
                                                        : nlohmann::ordered_json(driver.update_id);
    item.values["revision"] = driver.revision;
    // Negative zero compares equal to 0.0, so this turns it into plain zero and it is never
    // written as "-0.0".
    item.values["size_mb"] = driver.size_mb == 0.0 ? 0.0 : driver.size_mb;
    item.values["is_downloaded"] = driver.is_downloaded;
    return item;
}

// A null scanner gives empty steps: the run then scans nothing, and unless interrupted still
// reports 100 percent and an empty result.
ScanWorker::ScanWorker(SystemScanner* scanner_, QObject* parent)
    : ScanSignals(parent), scanner(scanner_), steps_(scanner_ ? ScanSteps::from(*scanner_) : ScanSteps{}) {
    register_record_types();
}

ScanWorker::ScanWorker(ScanSteps steps, QObject* parent) : ScanSignals(parent), steps_(std::move(steps)) {
    register_record_types();
}

// The thread reads steps_ while it runs, so it must end before the members are destroyed. This
// only waits; whoever wants an early end has to request the interruption first.
ScanWorker::~ScanWorker() { wait(); }

namespace {

// One scan as the window keeps it: its records as items.
using ScanOutcome = Scan<ScanItem>;

template <typename Record>
ScanOutcome outcome_of(Scan<Record> scan) {
    return {as_items(scan.items), std::move(scan.failure), std::move(scan.left_alone)};
}

// The window keeps drivers in their key-value form; one that cannot be put
// in it is left out.
ScanOutcome outcome_of(Scan<DriverUpdate> scan) {
    ScanOutcome outcome({}, std::move(scan.failure));
    for (const auto& driver : scan.items) {
        try {
            outcome.items.emplace_back(to_driver_item(driver));
        } catch (...) {
            logger().debug("Error sanitizing driver item: " + current_error_text());
        }
    }
    return outcome;
}

struct ScanRow {
    const char* key;  // in ScanResults, and in its log line
    int percent;      // shown as the scan begins
    const char* text_key;
    const char* text;
    std::function<ScanOutcome()> run;
};

}  // namespace

void ScanWorker::run() {
    try {
        const auto lookup = [this](const std::string& key, const std::string& default_text) {
            return steps_.lookup ? steps_.lookup(key, default_text) : t(key, default_text);
        };
        const ScanRow rows[] = {
            {"programs", 10, "scanning_software", "Scanning for software updates...",
             [this] { return outcome_of(steps_.programs()); }},
            {"drivers", 35, "scanning_drivers", "Scanning for driver updates...",
             [this] { return outcome_of(steps_.drivers()); }},
            {"cleanup", 60, "scanning_cleanup", "Scanning for cleanup items...",
             [this] { return outcome_of(steps_.cleanup()); }},
            {"startup", 85, "scanning_startup", "Scanning startup programs...",
             [this] { return outcome_of(steps_.startup()); }},
        };
        // Noted beforehand because calling an empty std::function throws, which would be recorded
        // as a failed scan instead of one not asked for. The order must match that of rows, as
        // both are read with the same index.
        const bool given[] = {static_cast<bool>(steps_.programs), static_cast<bool>(steps_.drivers),
                              static_cast<bool>(steps_.cleanup), static_cast<bool>(steps_.startup)};
        ScanResults results;
        for (std::size_t i = 0; i < std::size(rows); ++i) {
            const ScanRow& row = rows[i];
            // A closing window asks us to stop: the steps not yet begun are
            // skipped and nothing is reported.
            if (isInterruptionRequested()) return;
            if (!given[i]) continue;
            // The percentages are fixed per step, so with only the drivers' scan given the bar
            // goes from 35 straight to 100.
            emit progress(row.percent, qtext(lookup(row.text_key, row.text)));
            try {
                ScanOutcome outcome = row.run();
                // Items and failure are stored independently: a scan that failed partway still
                // delivers what it found.
                results.list(row.key) = std::move(outcome.items);
                if (outcome.failure) results.failures[row.key] = std::move(*outcome.failure);
                // Replaced only when there is something to store; otherwise the startup scan,
                // which runs after the cleanup one, would wipe the folders already kept.
                if (!outcome.left_alone.empty()) results.left_alone = std::move(outcome.left_alone);
            } catch (...) {
                // A scan that throws failed with that error.
                const std::string error = current_error_text();
                logger().error(std::string("Error scanning ") + row.key + ": " + error);
                results.failures[row.key] = error;
            }
        }

        // The check in the loop comes before each step, so a request made during the last one is
        // caught only here.
        if (isInterruptionRequested()) return;
        emit progress(100, qtext(lookup("scan_complete", "Scan complete!")));
        emit result(results);
    } catch (...) {
        const std::string message = current_error_text();
        logger().error("Scan error: " + message, /*with_trace=*/true);
        emit error(qtext(message));
    }
}

ActionWorker::ActionWorker(ActionFunction action_func_, std::vector<ScanItem> items_, QObject* parent)
    : ActionSignals(parent), action_func(std::move(action_func_)), items(std::move(items_)) {
    register_record_types();
}

// Stopping has to happen here, before items and action_func are destroyed, since run() uses both.
// The wait lasts as long as the current item takes.
ActionWorker::~ActionWorker() {
    requestInterruption();
    wait();
}

void ActionWorker::run() {
    try {
        const std::size_t total = items.size();
        int successes = 0;
        for (std::size_t i = 0; i < total; ++i) {
            // A closing window asks us to stop; the current item always finishes.
            if (isInterruptionRequested()) return;
            const ScanItem& item = items[i];
            try {
                // The bar tells what is done: an item's share only as it goes.
                const auto percent = [&](double share) {
                    // Each item owns an equal slice of the bar. For the second of four items, half
                    // done, i is 1 and share 0.5: 1.5 / 4 * 100 is 37.5, cut to 37. The total
                    // cannot be zero here, as an empty batch never enters the loop.
                    return static_cast<int>((static_cast<double>(i) + share) / static_cast<double>(total) * 100.0);
                };
                const QString name = user_text(item_name(item));
                emit progress(percent(0.0), filled("status_processing", "Processing {name}...", {{"name", name}}));
                // Captures the loop's locals by reference, so an action may call it only until it
                // returns and must not keep it for later.
                const ItemProgressReport report = [&](const ItemProgress& done) {
                    // A folder may have grown since it was counted.
                    const std::uint64_t files = std::max(done.files_total, done.files_done);
                    const std::uint64_t bytes = std::max(done.bytes_total, done.bytes_done);
                    const double share = share_done(done);
                    emit progress(percent(share),
                                  filled("status_processing_share",
                                         "Processing {name}... {percent} % ({files_done} of {files_total} files, "
                                         "{size_done} of {size_total})",
                                         {{"name", name},
                                          {"percent", QString::number(static_cast<int>(share * 100.0))},
                                          {"files_done", count_text(done.files_done)},
                                          {"files_total", count_text(files)},
                                          {"size_done", size_text(done.bytes_done)},
                                          {"size_total", size_text(bytes)}}));
                };
                // A false return and an exception both end in item_done with false; only the
                // exception is logged here.
                if (action_func(item, report)) {
                    ++successes;
                    emit item_done(item, true);
                } else {
                    emit item_done(item, false);
                }
            } catch (...) {
                logger().error("Error processing item: " + current_error_text());
                emit item_done(item, false);
            }
        }
        // Reached once every item has been tried, even if all failed; an empty batch reports 0 of
        // 0.
        emit finished_signal(successes, static_cast<int>(total));
    } catch (...) {
        const std::string message = current_error_text();
        logger().error("Action worker error: " + message, /*with_trace=*/true);
        emit error(qtext(message));
    }
}

}  // namespace quorlin::ui
