#pragma once
// The settings dialog's scheduled maintenance: how often and when, what the
// run does, and a button that registers (or removes) the program's task in
// the Task Scheduler. Unlike the dialog's check boxes nothing is saved as it
// changes: a task is registered only when the user asks, and what the Task
// Scheduler holds is read back and shown. Both go to the Task Scheduler on a
// thread of their own, so the dialog never waits on it.

#include <QWidget>
#include <memory>
#include <string>
#include <vector>

#include "core/schedule.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QTimeEdit;

namespace quorlin::ui {

class ScheduleSection : public QWidget {
    Q_OBJECT
public:
    // Reads the task at once. The scheduler outlives the section while it is asked.
    ScheduleSection(std::shared_ptr<Scheduler> scheduler, QWidget* parent = nullptr);

    bool busy() const { return busy_; }
    // The work as the boxes say; what a save registers.
    ScheduledWork chosen_work() const;

    QComboBox* frequency_combo = nullptr;  // never, daily, weekly, monthly
    QTimeEdit* time_edit = nullptr;
    QCheckBox* clean_checkbox = nullptr;    // every cleanup item
    QCheckBox* upgrade_checkbox = nullptr;  // every program offered
    QCheckBox* backup_checkbox = nullptr;   // a backup set first
    QPushButton* save_button = nullptr;
    QLabel* status_label = nullptr;

signals:
    // A read or a save has ended and the status says how.
    void settled();

private:
    void read();
    void save();
    // Set the boxes to what the Task Scheduler holds; answer the status to show.
    QString show_query(const ScheduleQuery& query);
    QString show_schedule(const Schedule& schedule);
    void set_busy(bool busy, const QString& status);
    // A read or a save has ended: the button works again and `status` says how.
    void finish(const QString& status);

    std::shared_ptr<Scheduler> scheduler_;
    std::vector<std::string> named_clean_;  // the items a task read back cleans, when it names them
    bool busy_ = false;
};

// "every Tuesday at 12:00" in the user's language.
QString schedule_when_text(const Schedule& schedule);

}  // namespace quorlin::ui
