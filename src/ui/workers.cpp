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

void ScanWorker::run() {
    try {
        const auto lookup = [this](const std::string& key, const std::string& default_text) {
            return steps_.lookup ? steps_.lookup(key, default_text) : t(key, default_text);
        };
        ScanResults results;
        // A scan that throws failed with that error; one that returns is asked.
        const auto note_failure = [this, &results](const char* key) {
            if (!steps_.failure) return;
            if (auto reported = steps_.failure()) results.failures[key] = std::move(*reported);
        };

        // A closing window asks us to stop: the steps not yet begun are skipped
        // and nothing is reported.
        if (isInterruptionRequested()) return;
        emit progress(10, qtext(lookup("scanning_software", "Scanning for software updates...")));
        try {
            results.programs = as_items(steps_.programs());
            note_failure("programs");
        } catch (...) {
            const std::string error = current_error_text();
            logger().error("Error scanning programs: " + error);
            results.failures["programs"] = error;
        }

        if (isInterruptionRequested()) return;
        emit progress(35, qtext(lookup("scanning_drivers", "Scanning for driver updates...")));
        try {
            std::vector<ScanItem> converted;
            for (const auto& driver : steps_.drivers()) {
                try {
                    converted.emplace_back(to_driver_item(driver));
                } catch (...) {
                    logger().debug("Error sanitizing driver item: " + current_error_text());
                }
            }
            results.drivers = std::move(converted);
            note_failure("drivers");
        } catch (...) {
            const std::string error = current_error_text();
            logger().error("Error scanning drivers: " + error);
            results.failures["drivers"] = error;
        }

        if (isInterruptionRequested()) return;
        emit progress(60, qtext(lookup("scanning_cleanup", "Scanning for cleanup items...")));
        try {
            results.cleanup = as_items(steps_.cleanup());
            note_failure("cleanup");
            if (steps_.left_alone) results.left_alone = steps_.left_alone();
        } catch (...) {
            const std::string error = current_error_text();
            logger().error("Error scanning cleanup: " + error);
            results.failures["cleanup"] = error;
        }

        if (isInterruptionRequested()) return;
        emit progress(85, qtext(lookup("scanning_startup", "Scanning startup programs...")));
        try {
            results.startup = as_items(steps_.startup());
            note_failure("startup");
        } catch (...) {
            const std::string error = current_error_text();
            logger().error("Error scanning startup: " + error);
            results.failures["startup"] = error;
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
                emit progress(percent, qtext("Processing " + item_name(item) + "..."));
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
