#include "ui/workers.h"

#include <exception>

#include "core/scanner.h"
#include "utils/i18n.h"
#include "utils/logging.h"

namespace quorlin::ui {

namespace {

QString qtext(const std::string& text) { return QString::fromStdString(text); }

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
    item.values["size_mb"] = driver.size_mb == 0.0 ? 0.0 : driver.size_mb;
    item.values["is_downloaded"] = driver.is_downloaded;
    return item;
}

ScanWorker::ScanWorker(SystemScanner* scanner_, QObject* parent)
    : ScanSignals(parent), scanner(scanner_), steps_(scanner_ ? ScanSteps::from(*scanner_) : ScanSteps{}) {
    register_record_types();
}

ScanWorker::ScanWorker(ScanSteps steps, QObject* parent) : ScanSignals(parent), steps_(std::move(steps)) {
    register_record_types();
}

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
        const bool given[] = {static_cast<bool>(steps_.programs), static_cast<bool>(steps_.drivers),
                              static_cast<bool>(steps_.cleanup), static_cast<bool>(steps_.startup)};
        ScanResults results;
        for (std::size_t i = 0; i < std::size(rows); ++i) {
            const ScanRow& row = rows[i];
            // A closing window asks us to stop: the steps not yet begun are
            // skipped and nothing is reported.
            if (isInterruptionRequested()) return;
            if (!given[i]) continue;
            emit progress(row.percent, qtext(lookup(row.text_key, row.text)));
            try {
                ScanOutcome outcome = row.run();
                results.list(row.key) = std::move(outcome.items);
                if (outcome.failure) results.failures[row.key] = std::move(*outcome.failure);
                if (!outcome.left_alone.empty()) results.left_alone = std::move(outcome.left_alone);
            } catch (...) {
                // A scan that throws failed with that error.
                const std::string error = current_error_text();
                logger().error(std::string("Error scanning ") + row.key + ": " + error);
                results.failures[row.key] = error;
            }
        }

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
                const int percent = static_cast<int>(static_cast<double>(i + 1) / static_cast<double>(total) * 100.0);
                std::string text = t("status_processing", "Processing {name}...");
                if (const auto at = text.find("{name}"); at != std::string::npos) text.replace(at, 6, item_name(item));
                emit progress(percent, qtext(text));
                if (action_func(item)) {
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
        emit finished_signal(successes, static_cast<int>(total));
    } catch (...) {
        const std::string message = current_error_text();
        logger().error("Action worker error: " + message, /*with_trace=*/true);
        emit error(qtext(message));
    }
}

}  // namespace quorlin::ui
