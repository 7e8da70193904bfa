/*
 * Binds the four scans to one scanner through a captured pointer, leaving lookup null so that
 * ScanWorker uses t().
 */
#include "ui/worker_signals.h"

#include "core/scanner.h"

namespace quorlin::ui {

ScanSteps ScanSteps::from(SystemScanner& scanner) {
    SystemScanner* s = &scanner;
    return {[s] { return s->scan_program_updates(); }, [s] { return s->scan_driver_updates(); },
            [s] { return s->scan_cleanup_items(); },   [s] { return s->scan_startup_programs(); },
            nullptr};
}

}  // namespace quorlin::ui
