#include "ui/worker_signals.h"

#include "core/scanner.h"

namespace quorlin::ui {

ScanSteps ScanSteps::from(SystemScanner& scanner) {
    SystemScanner* s = &scanner;
    return {[s] { return s->get_program_updates(); }, [s] { return s->get_driver_updates(); },
            [s] { return s->get_cleanup_items(); },   [s] { return s->get_startup_programs(); },
            [s] { return s->last_failure(); },        [s] { return s->left_alone(); },
            nullptr};
}

}  // namespace quorlin::ui
