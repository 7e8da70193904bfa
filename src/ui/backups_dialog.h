#pragma once
// The Backups dialog: the backup sets of the startup configuration, newest
// first, with Restore and Delete for the one selected. Reading, restoring and
// deleting run on a worker thread; the dialog only shows their outcome.

#include <QDialog>
#include <QString>
#include <functional>

#include "core/backup.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QThread;
class QTreeWidget;

namespace quorlin::ui {

class BackupService;

// Its widgets carry object names ("backups_list", "restore_button",
// "delete_button", "close_button", "backups_status", "restore_report") by
// which tests find them. The service must outlive the dialog.
class BackupsDialog : public QDialog {
    Q_OBJECT
public:
    // Starts reading the sets at once.
    explicit BackupsDialog(BackupService& backups, QWidget* parent = nullptr);
    // Waits for a job still running: it touches only the service.
    ~BackupsDialog() override;

    // A read, restore or delete is under way; the buttons wait for it.
    bool busy() const { return job_ != nullptr; }
    // Reads the sets again.
    void refresh();

    QTreeWidget* list = nullptr;
    QPushButton* restore_button = nullptr;
    QPushButton* delete_button = nullptr;
    QPushButton* close_button = nullptr;
    QLabel* status_label = nullptr;
    QPlainTextEdit* report_view = nullptr;

signals:
    // A restore wrote at least one entry back.
    void restored(const QString& backup_id);
    // A restore has ended: `complete` when every entry the set holds came back.
    void restore_ended(const QString& backup_id, bool complete);
    // The job under way has ended and its outcome is shown.
    void job_finished();

private:
    // `work` runs on a worker thread; `done` then runs on the GUI thread.
    void run_job(const QString& status, std::function<void()> work, std::function<void()> done);
    void show_survey(const BackupSurvey& survey);
    void show_report(const QString& backup_id, const RestoreReport& report);
    void update_buttons();
    void restore_selected();
    void delete_selected();
    // The selected entry's name and kind; nothing selected: an empty name.
    QString selected_name() const;
    BackupEntry::Kind selected_kind() const;

    BackupService& backups_;
    QThread* job_ = nullptr;
};

}  // namespace quorlin::ui
