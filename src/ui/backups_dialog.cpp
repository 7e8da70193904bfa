/*
 * Shows the backup sets in a table and lets the user restore or delete the selected one. The calls
 * that read, restore and delete backups run on a background thread through run_job(), one job at a
 * time. It takes a work part for that thread and a done part for the dialog's own thread, and the
 * two pass their result through a shared pointer. The constructor starts the first survey, whose
 * rows carry the name and kind of the backup. Those two, together with whether a job is running,
 * decide which buttons and actions are open.
 */
#include "ui/backups_dialog.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QThread>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <memory>

#include "ui/core_texts.h"
#include "ui/message_box.h"
#include "ui/styles.h"
#include "ui/window_services.h"
#include "utils/i18n.h"
#include "utils/logging.h"

namespace quorlin::ui {

namespace {

// The order is that of the header labels set in the constructor. kColumnCount must stay last,
// since its value serves as the number of columns.
enum Column { kDate, kDescription, kRegistry, kFiles, kTasks, kColumnCount };
// Both roles are stored on the kDate cell of a row, and the selection is read back from that cell.
constexpr int kNameRole = Qt::UserRole;
constexpr int kKindRole = Qt::UserRole + 1;

QString q(const std::string& text) { return QString::fromStdString(text); }
QString tx(const std::string& key, const std::string& default_text) { return q(t(key, default_text)); }

QString color(std::string_view name) {
    const std::string_view value = COLORS[name];
    // A string view need not end in a zero byte, so its size is passed along.
    return QString::fromLatin1(value.data(), static_cast<qsizetype>(value.size()));
}


QString text_field(const nlohmann::ordered_json& metadata, const char* key) {
    // A missing field and one that holds something other than text both give an empty string, so
    // callers need no check of their own.
    const auto it = metadata.find(key);
    return it != metadata.end() && it->is_string() ? q(it->get<std::string>()) : QString();
}

// A count of the metadata, or "?" when the field is missing or not a count.
QString count_field(const nlohmann::ordered_json& metadata, const char* key) {
    const auto it = metadata.find(key);
    // The number 3.0 and the text "3" are not held as integers and show as "?" too.
    if (it == metadata.end() || !it->is_number_integer()) return QStringLiteral("?");
    return QString::number(it->get<long long>());
}

// The creation time as the user reads it: from `datetime`, else from the
// identifier's own stamp, else the stored text as it is.
QString when_made(const nlohmann::ordered_json& metadata, const QString& name) {
    const QString stored = text_field(metadata, "datetime");
    QDateTime when = QDateTime::fromString(stored, Qt::ISODateWithMs);
    // Skips the first seven characters of the name and takes fifteen: eight for the date, an
    // underscore and six for the time. A name that does not fit yields no valid time, and the
    // stored text is shown, which may be empty.
    if (!when.isValid()) when = QDateTime::fromString(name.mid(7, 15), QStringLiteral("yyyyMMdd_HHmmss"));
    return when.isValid() ? when.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) : stored;
}

QString outcome_text(RestoreOutcome::Result result) {
    switch (result) {
        case RestoreOutcome::Result::Restored:
            return tx("backups_outcome_restored", "✅ Restored");
        case RestoreOutcome::Result::Failed:
            return tx("backups_outcome_failed", "❌ Failed");
        case RestoreOutcome::Result::Skipped:
            // Leaves the switch for the return below, which also answers for a value outside the
            // enumeration.
            break;
    }
    return tx("backups_outcome_skipped", "⏭️ Skipped");
}

}  // namespace

// The service is held by reference and used from the job thread, so it must outlive the dialog.
// The first survey is started at the very end, because run_job() writes to the status label and
// the buttons, which must exist by then.
BackupsDialog::BackupsDialog(BackupService& backups, QWidget* parent) : QDialog(parent), backups_(backups) {
    setObjectName(QStringLiteral("backups_dialog"));
    setWindowTitle(tx("backups_title", "Backups"));
    setMinimumSize(760, 480);
    setStyleSheet(list_dialog_style());

    auto* layout = new QVBoxLayout(this);
    auto* header = new QLabel(tx("backups_header", "💾 Backup sets of the startup configuration"), this);
    header->setStyleSheet(QStringLiteral("color: %1; font-size: 14px; font-weight: bold;").arg(color("blue")));
    layout->addWidget(header);

    list = new QTreeWidget(this);
    list->setObjectName(QStringLiteral("backups_list"));
    list->setColumnCount(kColumnCount);
    list->setHeaderLabels({tx("backups_col_date", "Date and time"), tx("backups_col_description", "Description"),
                           tx("backups_col_registry", "Registry"), tx("backups_col_files", "Startup files"),
                           tx("backups_col_tasks", "Tasks")});
    list->setRootIsDecorated(false);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setAllColumnsShowFocus(true);
    list->header()->setStretchLastSection(false);
    list->header()->setSectionResizeMode(kDescription, QHeaderView::Stretch);
    for (const int column : {kDate, kRegistry, kFiles, kTasks})
        list->header()->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    // What the buttons allow depends on the kind of the selected row, so they are set anew when
    // the selection changes.
    connect(list, &QTreeWidget::itemSelectionChanged, this, [this] { update_buttons(); });
    layout->addWidget(list, 3);

    report_view = new QPlainTextEdit(this);
    report_view->setObjectName(QStringLiteral("restore_report"));
    report_view->setReadOnly(true);
    report_view->setPlaceholderText(tx("backups_report_placeholder", "What a restore wrote back is shown here."));
    layout->addWidget(report_view, 2);

    status_label = new QLabel(this);
    status_label->setObjectName(QStringLiteral("backups_status"));
    status_label->setWordWrap(true);
    layout->addWidget(status_label);

    auto* buttons = new QHBoxLayout();
    restore_button = new QPushButton(tx("backups_restore", "↩️ Restore"), this);
    restore_button->setObjectName(QStringLiteral("restore_button"));
    connect(restore_button, &QPushButton::clicked, this, [this] { restore_selected(); });
    buttons->addWidget(restore_button);
    delete_button = new QPushButton(tx("backups_delete", "🗑️ Delete"), this);
    delete_button->setObjectName(QStringLiteral("delete_button"));
    connect(delete_button, &QPushButton::clicked, this, [this] { delete_selected(); });
    buttons->addWidget(delete_button);
    buttons->addStretch();
    close_button = new QPushButton(tx("backups_close", "Close"), this);
    close_button->setObjectName(QStringLiteral("close_button"));
    // Closing does not interrupt a running job; the destructor waits for it.
    connect(close_button, &QPushButton::clicked, this, &QDialog::accept);
    buttons->addWidget(close_button);
    layout->addLayout(buttons);

    refresh();
}

// A running job works with this dialog's members, so destruction blocks until it has ended. Its
// finish handler has not run while job_ is still set, which is why the thread object is deleted
// here. The handler's queued call is dropped with the dialog, so the done part is not called.
BackupsDialog::~BackupsDialog() {
    if (job_ == nullptr) return;
    job_->wait();
    delete job_;
}

// Callers test busy() first, because job_ has room for one thread and a second call would lose the
// first. `work` runs on the new thread and must not touch widgets; `done` runs on the dialog's
// thread. If `work` throws, `done` is still called, so it has to cope with results left at their
// starting values.
void BackupsDialog::run_job(const QString& status, std::function<void()> work, std::function<void()> done) {
    status_label->setText(status);
    job_ = QThread::create([work = std::move(work)] {
        // An exception must not leave the thread's function, so it ends here as a line in the log.
        try {
            work();
        } catch (...) {
            logger().error("Backups dialog job failed: " + current_error_text());
        }
    });
    // Comes after job_ is set, so that the buttons are switched off for the length of the job.
    update_buttons();
    // Connected before start(), so that even a very short job cannot finish unnoticed. The dialog
    // as context brings the handler to its own thread. job_ is cleared before done(), so that a
    // receiver of the signals sent there may begin the next job, and job_finished comes last, when
    // list and status are up to date.
    connect(job_, &QThread::finished, this, [this, done = std::move(done)] {
        // Deleted later and not at once, because finished is emitted while the thread is still
        // winding up.
        job_->deleteLater();
        job_ = nullptr;
        done();
        update_buttons();
        emit job_finished();
    });
    job_->start();
}

void BackupsDialog::refresh() {
    // A refresh asked for during a job is dropped, not queued.
    if (busy()) return;
    // Shared by both lambdas because this method returns before either has run. The thread writes
    // it and the dialog reads it after finished, so the two do not meet and no lock is needed.
    auto survey = std::make_shared<BackupSurvey>();
    run_job(
        tx("backups_loading", "⏳ Reading backups..."), [this, survey] { *survey = backups_.survey_backups(); },
        [this, survey] { show_survey(*survey); });
}

// Replaces all rows, so the earlier selection is gone; run_job() sets the buttons anew after its
// done part. Rows are added in the order of the survey.
void BackupsDialog::show_survey(const BackupSurvey& survey) {
    list->clear();
    for (const BackupEntry& entry : survey.entries) {
        const QString name = q(entry.name);
        auto* item = new QTreeWidgetItem(list);
        // The name is kept as data because the visible text of a complete row is the date, while
        // restoring and deleting need the exact identifier.
        item->setData(kDate, kNameRole, name);
        item->setData(kDate, kKindRole, static_cast<int>(entry.kind));
        item->setToolTip(kDate, name);
        switch (entry.kind) {
            case BackupEntry::Kind::Set: {
                // Relies on an entry of kind Set carrying its metadata.
                const auto& metadata = *entry.metadata;
                item->setText(kDate, when_made(metadata, name));
                item->setText(kDescription, user_text(text_field(metadata, "description").toStdString()) +
                                                (is_incomplete(metadata)
                                                     ? " " + tx("backups_incomplete", "⚠️ incomplete: not everything was saved")
                                                     : QString()));
                item->setText(kRegistry, count_field(metadata, "registry_items"));
                item->setText(kFiles, count_field(metadata, "folder_items"));
                item->setText(kTasks, count_field(metadata, "task_items"));
                break;
            }
            case BackupEntry::Kind::Damaged:
            case BackupEntry::Kind::Skipped: {
                const bool damaged = entry.kind == BackupEntry::Kind::Damaged;
                // Without usable metadata the raw name takes the place of the date, the reason
                // that of the description, and the count columns stay empty.
                item->setText(kDate, name);
                item->setText(kDescription, (damaged ? tx("backups_damaged", "⚠️ Damaged:")
                                                     : tx("backups_skipped", "⛔ Skipped:")) +
                                                " " + user_text(entry.reason));
                item->setForeground(kDescription, QColor(color(damaged ? "peach" : "overlay1")));
                break;
            }
        }
        for (const int column : {kRegistry, kFiles, kTasks}) item->setTextAlignment(column, Qt::AlignCenter);
    }
    // The error is tested before the empty list, so that a failed reading is not presented as
    // having no backups. Entries that were read nevertheless stay in the list.
    if (survey.error) {
        status_label->setText(tx("backups_list_failed", "❌ Backups could not be read:") + " " + q(*survey.error));
    } else if (survey.entries.empty()) {
        status_label->setText(tx("backups_none", "No backup sets yet."));
    } else {
        status_label->setText(tx("backups_select", "Select a backup set to restore or delete it."));
    }
}

QString BackupsDialog::selected_name() const {
    const auto selected = list->selectedItems();
    // The list allows a single selection, so the front item is the selected one; an empty name
    // means none.
    return selected.isEmpty() ? QString() : selected.front()->data(kDate, kNameRole).toString();
}

BackupEntry::Kind BackupsDialog::selected_kind() const {
    const auto selected = list->selectedItems();
    // With no selection the answer is the kind that can be neither restored nor deleted, so a
    // caller that forgets to check the name still does nothing.
    if (selected.isEmpty()) return BackupEntry::Kind::Skipped;
    return static_cast<BackupEntry::Kind>(selected.front()->data(kDate, kKindRole).toInt());
}

void BackupsDialog::update_buttons() {
    const bool selected = !selected_name().isEmpty();
    const BackupEntry::Kind kind = selected_kind();
    restore_button->setEnabled(!busy() && selected && kind == BackupEntry::Kind::Set);
    // A damaged set can go; a link or a stray file is not ours to delete.
    delete_button->setEnabled(!busy() && selected && kind != BackupEntry::Kind::Skipped);
}

void BackupsDialog::restore_selected() {
    const QString name = selected_name();
    // The same conditions as for the button, tested again so that the method holds on its own when
    // called some other way.
    if (busy() || name.isEmpty() || selected_kind() != BackupEntry::Kind::Set) return;
    // The name is put in after the translation lookup, so a translated sentence can place {id}
    // where its grammar needs it.
    const auto answer = question(
        this, tx("backups_confirm_restore_title", "Restore Backup"),
        tx("backups_confirm_restore",
           "Write back the startup entries saved in {id}? Registry Run values and Startup-folder files are put back; "
           "entries added since stay.")
            .replace(QStringLiteral("{id}"), name),
        QMessageBox::Yes | QMessageBox::No);
    // Any answer other than Yes, closing the box included, leaves everything as it is.
    if (answer != QMessageBox::Yes) return;
    // Stays a default report if restore_backup() throws; the done part then shows that one.
    auto report = std::make_shared<RestoreReport>();
    const std::string id = name.toStdString();
    run_job(
        tx("backups_restoring", "⏳ Restoring..."), [this, report, id] { *report = backups_.restore_backup(id); },
        [this, report, name] {
            show_report(name, *report);
            // Sent after each restore job, successful or not, with the report's own verdict. The
            // restored signal below needs at least one entry written back, so a partly failed
            // restore with 1 restored and 4 failed sends both.
            emit restore_ended(name, report->restored);
            if (report->count(RestoreOutcome::Result::Restored) > 0) emit restored(name);
        });
}

// Builds the text and the three counts in one pass, with the general problems listed ahead of the
// single records. The counts come from the records, while the choice of the closing message starts
// from report.restored.
void BackupsDialog::show_report(const QString& backup_id, const RestoreReport& report) {
    int restored = 0;
    int failed = 0;
    int skipped = 0;
    QStringList lines;
    for (const std::string& problem : report.problems) lines << "❌ " + user_text(problem);
    for (const RestoreOutcome& outcome : report.records) {
        const QString section = outcome.section == RestoreOutcome::Section::Registry
                                    ? tx("backups_col_registry", "Registry")
                                    : tx("backups_col_files", "Startup files");
        QString line = outcome_text(outcome.result) + "  " + section + " - " + q(outcome.record);
        if (!outcome.reason.empty()) line += ": " + user_text(outcome.reason);
        lines << line;
        switch (outcome.result) {
            case RestoreOutcome::Result::Restored:
                ++restored;
                break;
            case RestoreOutcome::Result::Failed:
                ++failed;
                break;
            case RestoreOutcome::Result::Skipped:
                ++skipped;
                break;
        }
    }
    report_view->setPlainText(backup_id + "\n" + lines.join('\n'));
    // The flag decides first, so a finished restore may well report 0 restored. Without it the
    // count decides: 2 restored and 1 failed reads as incomplete, and 0 restored as nothing
    // restored.
    if (report.restored) {
        status_label->setText(tx("backups_restore_done", "✅ Restore finished: {restored} restored, {failed} failed, "
                                                         "{skipped} skipped")
                                  .replace(QStringLiteral("{restored}"), QString::number(restored))
                                  .replace(QStringLiteral("{failed}"), QString::number(failed))
                                  .replace(QStringLiteral("{skipped}"), QString::number(skipped)));
    } else if (restored > 0) {
        status_label->setText(tx("backups_restore_partial", "⚠️ Restore incomplete: {restored} restored, {failed} not restored")
                                  .replace(QStringLiteral("{restored}"), QString::number(restored))
                                  .replace(QStringLiteral("{failed}"), QString::number(failed)));
    } else {
        status_label->setText(tx("backups_restore_nothing", "⚠️ Nothing was restored"));
    }
}

void BackupsDialog::delete_selected() {
    const QString name = selected_name();
    // Wider than the test for restoring: a damaged set passes here, and a skipped entry does not.
    if (busy() || name.isEmpty() || selected_kind() == BackupEntry::Kind::Skipped) return;
    const auto answer = question(
        this, tx("backups_confirm_delete_title", "Delete Backup"),
        tx("backups_confirm_delete", "Delete the backup set {id}? This cannot be undone.")
            .replace(QStringLiteral("{id}"), name),
        QMessageBox::Yes | QMessageBox::No);
    if (answer != QMessageBox::Yes) return;
    auto deleted = std::make_shared<BackupSurvey>();
    // Starts as false, so a deletion that throws is reported as failed.
    auto ok = std::make_shared<bool>(false);
    // The conversion is made here, so the job owns a plain copy of the identifier and does not
    // depend on the selection.
    const std::string id = name.toStdString();
    // Deletion and the new survey share one job, so the list is read again after the deletion
    // whatever its outcome, without starting a second job.
    run_job(
        tx("backups_deleting", "⏳ Deleting..."),
        [this, ok, deleted, id] {
            *ok = backups_.delete_backup(id);
            *deleted = backups_.survey_backups();
        },
        [this, ok, deleted, name] {
            // Must come before the next line, because show_survey() writes its own text to the
            // status label and would cover the outcome of the deletion.
            show_survey(*deleted);
            status_label->setText(*ok ? tx("backups_deleted", "✅ Deleted {id}").replace(QStringLiteral("{id}"), name)
                                      : tx("backups_delete_failed", "❌ {id} could not be deleted (see the log)")
                                            .replace(QStringLiteral("{id}"), name));
        });
}

}  // namespace quorlin::ui
