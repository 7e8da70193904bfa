#pragma once
// A look at what cleaning one cleanup card would remove, before it is removed:
// counts, total size, the largest files and the links met, and what the
// user's rules keep. Computed on a worker thread, so the window never waits;
// the dialog says "computing" until then. A listed file, or any file or
// folder picked inside the cleaned folder, can be kept out of every clean
// from here; the look is then taken again.

#include <QDialog>
#include <QString>
#include <atomic>
#include <cstdint>
#include <memory>

#include "core/cleanup_preview.h"
#include "core/records.h"
#include "ui/dialogs.h"

class QLabel;
class QPushButton;
class QListWidget;
class QThread;
class QTreeWidget;

namespace quorlin {
namespace platform {
class Machine;
}
}  // namespace quorlin

namespace quorlin::ui {

// "3 days", "5 hours", "just now": how long ago `modified` was at `now`, in the
// interface language.
QString age_text(std::int64_t modified, std::int64_t now);

// "8.5 MB" and "1,234" as the preview writes them, in the user's locale.
QString size_text(std::uint64_t bytes);
QString count_text(std::uint64_t count);

class CleanupPreviewDialog : public QDialog {
    Q_OBJECT
public:
    // Starts the worker at once; the rules are read from `settings`, and an
    // exclusion made here is stored there.
    CleanupPreviewDialog(platform::Machine& machine, const CleanupItem& item, const SettingsAccess& settings,
                         QWidget* parent = nullptr);
    // Asks the worker to stop and waits for it: no thread outlives the dialog.
    ~CleanupPreviewDialog() override;

    bool computing() const { return computing_; }
    const CleanupPreview& preview() const { return preview_; }

    // Keeps `path` (the machine's own form) out of every clean, when it lies
    // inside the cleaned folder, and looks again; says why not otherwise.
    void keep(const std::string& path);

signals:
    void preview_shown();

private:
    void start_look();
    void show_preview();
    void pick_and_keep(bool folder);

    platform::Machine& machine_;
    SettingsAccess settings_;
    CleanupItem item_;
    CleanupPreview preview_;  // written by the worker, read once it has ended
    std::atomic<bool> cancel_{false};
    bool computing_ = true;
    QThread* worker_ = nullptr;
    QLabel* status_label_ = nullptr;
    QLabel* figures_label_ = nullptr;
    QLabel* largest_label_ = nullptr;
    QTreeWidget* largest_list_ = nullptr;
    QLabel* links_label_ = nullptr;
    QListWidget* links_list_ = nullptr;
    QLabel* kept_label_ = nullptr;
    QPushButton* keep_selected_button_ = nullptr;
};

}  // namespace quorlin::ui
