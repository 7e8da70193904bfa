#include "ui/schedule_section.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPointer>
#include <QPushButton>
#include <QThread>
#include <QTimeEdit>
#include <QVBoxLayout>
#include <functional>

#include "ui/core_texts.h"
#include "ui/focused_wheel.h"
#include "utils/i18n.h"
#include "utils/logging.h"

namespace quorlin::ui {

namespace {

constexpr int kNever = -1;

QString tx(const std::string& key, const std::string& english) { return QString::fromStdString(t(key, english)); }

// Runs `ask` on a thread of its own and hands its answer to `told` on the GUI
// thread, unless `context` is gone by then (the dialog was closed).
template <class Answer>
void ask_in_background(QObject* context, std::function<Answer()> ask, std::function<void(const Answer&)> told) {
    QThread* thread = QThread::create([ask = std::move(ask), told = std::move(told), guard = QPointer<QObject>(context)] {
        Answer answer;
        try {
            answer = ask();
        } catch (...) {
            answer.error = current_error_text();
        }
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [guard, told, answer] {
                if (guard) told(answer);
            },
            Qt::QueuedConnection);
    });
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
}

QLocale language_locale() {
    return get_current_language() == "tr" ? QLocale(QLocale::Turkish, QLocale::Turkey) : QLocale(QLocale::English);
}

// "User Temp, Recycle Bin" in the user's language.
QString item_names(const std::vector<std::string>& labels) {
    QStringList names;
    for (const auto& label : labels) names << user_text(label);
    return names.join(QStringLiteral(", "));
}

QString work_words(const ScheduledWork& work) {
    QStringList parts;
    if (work.backup_before) parts << tx("schedule_work_backup", "back up the startup configuration");
    if (work.clean_all) parts << tx("schedule_work_clean_all", "clean every item");
    if (!work.clean.empty()) parts << filled("schedule_work_clean", "clean {items}", {{"items", item_names(work.clean)}});
    if (work.upgrade) parts << tx("schedule_work_upgrade", "upgrade programs");
    return parts.join(QStringLiteral(", "));
}

}  // namespace

QString schedule_when_text(const Schedule& schedule) {
    const QString time = QString::fromStdString(time_text(schedule.at));
    switch (schedule.frequency) {
        case Frequency::Daily:
            return filled("schedule_when_daily", "every day at {time}", {{"time", time}});
        case Frequency::Weekly:
            return filled("schedule_when_weekly", "every {weekday} at {time}",
                          {{"weekday", language_locale().dayName(schedule.weekday)}, {"time", time}});
        case Frequency::Monthly:
            return filled("schedule_when_monthly", "on day {day} of every month at {time}",
                          {{"day", QString::number(schedule.day_of_month)}, {"time", time}});
    }
    return time;
}

ScheduleSection::ScheduleSection(std::shared_ptr<Scheduler> scheduler, QWidget* parent)
    : QWidget(parent), scheduler_(std::move(scheduler)) {
    setObjectName(QStringLiteral("schedule_section"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);

    auto* when_row = new QHBoxLayout();
    auto* run_label = new QLabel(tx("schedule_run", "Run:"), this);
    frequency_combo = new FocusedWheel<QComboBox>(this);
    frequency_combo->setObjectName(QStringLiteral("schedule_frequency_combo"));
    run_label->setBuddy(frequency_combo);
    frequency_combo->addItem(tx("schedule_never", "Never"), kNever);
    frequency_combo->addItem(tx("schedule_daily", "Daily"), static_cast<int>(Frequency::Daily));
    frequency_combo->addItem(tx("schedule_weekly", "Weekly"), static_cast<int>(Frequency::Weekly));
    frequency_combo->addItem(tx("schedule_monthly", "Monthly"), static_cast<int>(Frequency::Monthly));
    auto* at_label = new QLabel(tx("schedule_at", "at"), this);
    time_edit = new FocusedWheel<QTimeEdit>(this);
    time_edit->setTime(QTime(12, 0));
    time_edit->setObjectName(QStringLiteral("schedule_time_edit"));
    time_edit->setDisplayFormat(QStringLiteral("HH:mm"));
    // Typed, or stepped with the arrow keys: the theme's dark field leaves no room for readable arrow buttons.
    time_edit->setButtonSymbols(QAbstractSpinBox::NoButtons);
    at_label->setBuddy(time_edit);
    when_row->addWidget(run_label);
    when_row->addWidget(frequency_combo);
    when_row->addWidget(at_label);
    when_row->addWidget(time_edit);
    when_row->addStretch();
    layout->addLayout(when_row);

    const auto box = [&](const char* name, const QString& text) {
        auto* b = new QCheckBox(text, this);
        b->setObjectName(QString::fromLatin1(name));
        layout->addWidget(b);
        return b;
    };
    clean_checkbox = box("schedule_clean_checkbox", tx("schedule_clean", "Clean every item (when the computer is idle)"));
    upgrade_checkbox = box("schedule_upgrade_checkbox", tx("schedule_upgrade", "Upgrade programs"));
    backup_checkbox = box("schedule_backup_checkbox", tx("schedule_backup", "Back up the startup configuration first"));

    auto* save_row = new QHBoxLayout();
    save_button = new QPushButton(tx("schedule_save", "Save schedule"), this);
    save_button->setObjectName(QStringLiteral("schedule_save_button"));
    save_row->addWidget(save_button);
    save_row->addStretch();
    layout->addLayout(save_row);

    status_label = new QLabel(this);
    status_label->setObjectName(QStringLiteral("schedule_status"));
    status_label->setWordWrap(true);
    status_label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(status_label);

    connect(save_button, &QPushButton::clicked, this, &ScheduleSection::save);
    read();
}

ScheduledWork ScheduleSection::chosen_work() const {
    ScheduledWork work;
    if (clean_checkbox->isChecked()) {
        work.clean = named_clean_;
        work.clean_all = named_clean_.empty();
    }
    work.upgrade = upgrade_checkbox->isChecked();
    work.backup_before = backup_checkbox->isChecked();
    return work;
}

void ScheduleSection::set_busy(bool busy, const QString& status) {
    busy_ = busy;
    save_button->setEnabled(!busy);
    status_label->setText(status);
}

void ScheduleSection::read() {
    set_busy(true, tx("schedule_reading", "Reading the schedule…"));
    const std::shared_ptr<Scheduler> scheduler = scheduler_;
    ask_in_background<ScheduleQuery>(
        this, [scheduler] { return scheduler->current(); },
        [this](const ScheduleQuery& query) { finish(show_query(query)); });
}

void ScheduleSection::finish(const QString& status) {
    set_busy(false, status);
    emit settled();
}

QString ScheduleSection::show_query(const ScheduleQuery& query) {
    switch (query.result) {
        case ScheduleQuery::Result::Found:
            return show_schedule(query.task->schedule);
        case ScheduleQuery::Result::None:
            frequency_combo->setCurrentIndex(frequency_combo->findData(kNever));
            return tx("schedule_none", "Nothing is scheduled.");
        case ScheduleQuery::Result::Unreadable:
        case ScheduleQuery::Result::Failed:
            break;
    }
    return filled("schedule_unreadable", "❌ The scheduled task cannot be read: {error}", {{"error", user_text(query.error)}});
}

QString ScheduleSection::show_schedule(const Schedule& schedule) {
    frequency_combo->setCurrentIndex(frequency_combo->findData(static_cast<int>(schedule.frequency)));
    time_edit->setTime(QTime(schedule.at.hour, schedule.at.minute));
    clean_checkbox->setChecked(schedule.work.cleans());
    // Items named on the command line stay named when the dialog saves again.
    named_clean_ = schedule.work.clean;
    if (!named_clean_.empty())
        clean_checkbox->setText(filled("schedule_clean_named", "Clean {items} (when the computer is idle)",
                                       {{"items", item_names(named_clean_)}}));
    upgrade_checkbox->setChecked(schedule.work.upgrade);
    backup_checkbox->setChecked(schedule.work.backup_before);
    return filled("schedule_current", "✅ Scheduled {when}: {work}. It runs on mains power only.",
                  {{"when", schedule_when_text(schedule)}, {"work", work_words(schedule.work)}});
}

void ScheduleSection::save() {
    if (busy_) return;
    const std::shared_ptr<Scheduler> scheduler = scheduler_;
    const int frequency = frequency_combo->currentData().toInt();
    if (frequency == kNever) {
        set_busy(true, tx("schedule_saving", "Saving the schedule…"));
        ask_in_background<ScheduleOutcome>(
            this, [scheduler] { return scheduler->unschedule(); },
            [this](const ScheduleOutcome& outcome) {
                const bool gone =
                    outcome.result == ScheduleOutcome::Result::Done || outcome.result == ScheduleOutcome::Result::None;
                finish(gone ? tx("schedule_removed", "Nothing is scheduled: the task was removed.")
                            : filled("schedule_remove_failed", "❌ The schedule could not be removed: {error}",
                                     {{"error", user_text(outcome.error)}}));
            });
        return;
    }
    const ScheduledWork work = chosen_work();
    if (work_problem(work)) {
        finish(tx("schedule_choose_work", "❌ Choose what the schedule does: clean, upgrade, or both."));
        return;
    }
    const QTime at = time_edit->time();
    const Schedule schedule = plan_schedule(static_cast<Frequency>(frequency), TimeOfDay{at.hour(), at.minute()}, work,
                                            QDateTime::currentDateTime());
    set_busy(true, tx("schedule_saving", "Saving the schedule…"));
    ask_in_background<ScheduleOutcome>(
        this, [scheduler, schedule] { return scheduler->schedule(schedule); },
        [this, schedule](const ScheduleOutcome& outcome) {
            switch (outcome.result) {
                case ScheduleOutcome::Result::Done:
                    finish(show_schedule(schedule));
                    return;
                case ScheduleOutcome::Result::NeedsAdmin:
                    finish(tx("schedule_needs_admin",
                              "❌ Nothing was scheduled: this work needs administrator rights (the system's folders, "
                              "machine-wide installers). Start the program as administrator."));
                    return;
                case ScheduleOutcome::Result::NotInstalled:
                    finish(tx("schedule_not_installed",
                              "❌ Nothing was scheduled: this work runs with administrator rights, and this copy of "
                              "the program is not installed under Program Files, where only administrators can "
                              "change it. Install the program, or choose work that needs no such rights."));
                    return;
                case ScheduleOutcome::Result::None:
                case ScheduleOutcome::Result::Failed:
                    break;
            }
            finish(filled("schedule_failed", "❌ Nothing was scheduled: {error}", {{"error", user_text(outcome.error)}}));
        });
}

}  // namespace quorlin::ui
