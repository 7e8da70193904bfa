/*
 * Runs a function, a sequence of four scans or an action over a list of items on a thread of its
 * own and reports by signals. Each run() catches what is thrown, keeps its text, logs it and,
 * unless a Worker was stopped, emits error, so a failure reaches the receiver as a signal. Worker
 * holds its outcome back once stop() was called; the other two have no stop flag and work to the
 * end. ActionWorker judges what the action returned through result_success(), which leans on
 * truth().
 */
#include "toolkit/threading.h"

#include <QByteArray>
#include <QStringList>
#include <QVariantHash>
#include <QVariantList>
#include <QVariantMap>
#include <stdexcept>

#include "core/scanner.h"
#include "utils/logging.h"

namespace quorlin::threading {

namespace {

// The truth of a value: nothing, zero, empty text and empty collections are false.
bool truth(const QVariant& value) {
    if (!value.isValid()) return false;
    switch (value.metaType().id()) {
        case QMetaType::Nullptr:
            return false;
        case QMetaType::Bool:
            return value.toBool();
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::Long:
        case QMetaType::ULong:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
        case QMetaType::Short:
        case QMetaType::UShort:
        case QMetaType::Char:
        case QMetaType::SChar:
        case QMetaType::UChar:
            return value.toLongLong() != 0 || value.toULongLong() != 0;
        case QMetaType::Double:
        case QMetaType::Float:
            return value.toDouble() != 0.0;  // NaN counts as true, as any non-zero
        case QMetaType::QString:
            return !value.toString().isEmpty();
        case QMetaType::QByteArray:
            return !value.toByteArray().isEmpty();
        case QMetaType::QStringList:
            return !value.toStringList().isEmpty();
        case QMetaType::QVariantList:
            return !value.toList().isEmpty();
        case QMetaType::QVariantMap:
            return !value.toMap().isEmpty();
        case QMetaType::QVariantHash:
            return !value.toHash().isEmpty();
        default:
            break;
    }
    // Pointers to QObject subclasses have type ids of their own, so they are recognised by the
    // type's flag and are true when not null. Any other type throws instead of being guessed at.
    if (value.metaType().flags() & QMetaType::PointerToQObject) return value.value<QObject*>() != nullptr;
    throw std::runtime_error(std::string("cannot tell the truth of a value of type ") +
                             (value.metaType().name() ? value.metaType().name() : "unknown"));
}

}  // namespace

// ---------------------------------------------------------------------------

Worker::Worker(Function func_, QVariantList args_, QVariantMap kwargs_, QString name_, QObject* parent)
    : QThread(parent), func(std::move(func_)), args(std::move(args_)), kwargs(std::move(kwargs_)), name(std::move(name_)) {}

// Wraps a function without parameters so that run() can call both kinds alike; args and kwargs
// stay empty and the wrapper ignores them.
Worker::Worker(std::function<QVariant()> func_, QString name_, QObject* parent)
    : Worker([f = std::move(func_)](const QVariantList&, const QVariantMap&) { return f(); }, {}, {}, std::move(name_),
             parent) {}

void Worker::stop() {
    // Nothing in the class sets the flag back to true, so a stopped Worker stays silent even if
    // its thread is started again.
    _is_running.store(false);
    logger().debug("Worker stop requested: " + name.toStdString());
}

void Worker::run() {
    const std::string fname = name.toStdString();
    logger().debug("Worker starting: " + fname);
    std::string failure;
    try {
        const QVariant value = func(args, kwargs);
        // The flag is read after the function has returned, so a stop() that came before this
        // point drops the value and the completion line in the log.
        if (_is_running.load()) {
            emit result(value);
            logger().debug("Worker completed: " + fname);
        }
        return;
    } catch (...) {
        // The text is taken inside the handler, while the exception is still the current one;
        // logging and emitting follow outside it.
        failure = current_error_text();
    }
    // A failure is logged even after stop(); the flag holds back just the signal.
    logger().error("Worker error in " + fname + ": " + failure, /*with_trace=*/true);
    if (_is_running.load()) emit error(QString::fromStdString(failure));
}

// ---------------------------------------------------------------------------

ScanSteps ScanSteps::from(SystemScanner& scanner) {
    SystemScanner* s = &scanner;
    // The lambdas keep a plain pointer and own nothing. Their order must follow the fields of
    // ScanSteps: the four scans, then failure, then left_alone.
    return {[s] { return s->get_program_updates(); }, [s] { return s->get_driver_updates(); },
            [s] { return s->get_cleanup_items(); },   [s] { return s->get_startup_programs(); },
            [s] { return s->last_failure(); },        [s] { return s->left_alone(); }};
}

ScanWorker::ScanWorker(SystemScanner& scanner_, QObject* parent)
    : ScanSignals(parent), scanner(&scanner_), steps_(ScanSteps::from(scanner_)) {
    // Done before the thread can start, because Qt needs the argument types registered to deliver
    // signals between threads through a queued connection.
    register_record_types();
}

ScanWorker::ScanWorker(ScanSteps steps, QObject* parent)
    : ScanSignals(parent), scanner(nullptr), steps_(std::move(steps)) {
    register_record_types();
}

void ScanWorker::run() {
    std::string failure;
    try {
        ScanResults results;
        // The argument of fill is evaluated first, so the scan has finished when steps_.failure()
        // is asked and the answer belongs to that scan. A reported failure is stored under the
        // same key as the list, and the run goes on with the records that came back.
        auto fill = [this, &results](const char* key, const auto& records) {
            results.list(key).assign(records.begin(), records.end());
            if (steps_.failure)
                if (auto reported = steps_.failure()) results.failures[key] = std::move(*reported);
        };
        // The four scans are called without a test for being set; an empty one throws
        // std::bad_function_call and ends the run with error. The figure is sent before its step,
        // so 10 stands while the programs are scanned.
        emit progress(10, QStringLiteral("🔍 Yazılım güncellemeleri taranıyor..."));
        fill("programs", steps_.programs());
        emit progress(30, QStringLiteral("🔍 Sürücüler analiz ediliyor..."));
        fill("drivers", steps_.drivers());  // DriverUpdate records, as the scanner gives them
        emit progress(60, QStringLiteral("🔍 Gereksiz dosyalar taranıyor..."));
        fill("cleanup", steps_.cleanup());
        if (steps_.left_alone) results.left_alone = steps_.left_alone();
        emit progress(85, QStringLiteral("🔍 Başlangıç öğeleri taranıyor..."));
        fill("startup", steps_.startup());
        emit progress(100, QStringLiteral("✅ Tarama Tamamlandı"));
        // Reached when all four steps have returned. If the drivers step throws after progress 30,
        // the program list already filled is dropped with results, and the receiver gets error and
        // no result.
        emit result(results);
        return;
    } catch (...) {
        failure = current_error_text();
    }
    logger().error("Scan worker error: " + failure, /*with_trace=*/true);
    emit error(QString::fromStdString(failure));
}

// ---------------------------------------------------------------------------

ActionWorker::ActionWorker(ActionFunction action_func_, std::vector<ScanItem> items_, QObject* parent)
    : ActionSignals(parent), action_func(std::move(action_func_)), items(std::move(items_)) {
    register_record_types();
}

// An action that returns an invalid QVariant counts as failed. A "success" entry is judged by
// truth() and not compared with true: 0 fails, while the text "no" succeeds because it is not
// empty.
bool ActionWorker::result_success(const QVariant& result) {
    switch (result.metaType().id()) {
        case QMetaType::Bool:
            return result.toBool();
        case QMetaType::QVariantMap: {
            // Kept in a named copy because the iterator must not outlive the map it points into.
            const QVariantMap map = result.toMap();
            const auto it = map.find(QStringLiteral("success"));
            return it != map.end() && truth(*it);
        }
        case QMetaType::QVariantHash: {
            const QVariantHash hash = result.toHash();
            const auto it = hash.find(QStringLiteral("success"));
            return it != hash.end() && truth(*it);
        }
        default:
            return truth(result);
    }
}

void ActionWorker::run() {
    std::string failure;
    try {
        // With no items the loop is skipped and finished_signal(0, 0) is sent.
        const int total = static_cast<int>(items.size());
        int successes = 0;
        for (int i = 1; i <= total; ++i) {
            const ScanItem& item = items[static_cast<std::size_t>(i - 1)];
            // Names the item in the log if item_name() itself throws.
            std::string name = "item " + std::to_string(i);
            try {
                // Computed in double precision and cut toward zero: 29 of 100 reads 28.
                const int percentage = static_cast<int>(static_cast<double>(i) / static_cast<double>(total) * 100.0);
                name = item_name(item);
                // The name is filled in last, so a "%1" inside it is not taken for a place to put
                // the numbers.
                emit progress(percentage, QStringLiteral("⏳ İşleniyor (%1/%2): %3").arg(i).arg(total).arg(QString::fromStdString(name)));
                const QVariant outcome = action_func(item);
                bool success = false;
                // A result that cannot be judged, such as a type truth() rejects, counts as a
                // failure of this item and gets its own log message, apart from a failure of the
                // action.
                try {
                    success = result_success(outcome);
                } catch (const std::exception& e) {
                    logger().error("Error determining success for " + name + ": " + e.what());
                    success = false;
                }
                if (success) ++successes;
                emit item_done(item, success);
            } catch (...) {
                // A throwing action ends its own item and the loop goes on: if the second of 3
                // items throws and the others succeed, finished_signal carries 2 and 3.
                logger().error("Action failed for " + name + ": " + current_error_text(), /*with_trace=*/true);
                emit item_done(item, false);
            }
        }
        emit finished_signal(successes, total);
        return;
    } catch (...) {
        failure = current_error_text();
    }
    logger().error("Action worker fatal error: " + failure, /*with_trace=*/true);
    emit error(QString::fromStdString(failure));
}

}  // namespace quorlin::threading
