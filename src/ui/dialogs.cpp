#include "ui/dialogs.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGuiApplication>
#include <QListWidget>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <stdexcept>

#include "ui/core_texts.h"
#include "ui/focused_wheel.h"
#include "ui/message_box.h"
#include "ui/schedule_section.h"
#include "utils/i18n.h"
#include "utils/logging.h"

namespace quorlin::ui {

namespace {

QString tx(const std::string& key, const std::string& english) { return QString::fromStdString(t(key, english)); }

// A row of a list of stored things: what it shows, and what it stands for.
struct ListRow {
    QString text;
    std::string key;
};

struct RemovableList {
    QListWidget* list;
    QPushButton* remove;
};

// A titled list of what the store holds, with a "Remove" for the chosen row;
// `remove` takes the row's key away (and tells a failure), and the list is
// read from the store again.
RemovableList add_removable_list(QVBoxLayout* layout, const QString& title, const QString& empty_text,
                                 const char* list_name, const char* button_name,
                                 const std::function<std::vector<ListRow>()>& rows,
                                 const std::function<void(const std::string&)>& remove) {
    QWidget* content = layout->parentWidget();
    layout->addWidget(new QLabel(title, content));
    RemovableList made{new QListWidget(content), new QPushButton(tx("button_remove_exclusion", "Remove"), content)};
    made.list->setObjectName(QString::fromLatin1(list_name));
    made.list->setAccessibleName(title);
    made.list->setMaximumHeight(110);
    made.remove->setObjectName(QString::fromLatin1(button_name));
    const auto refill = [made, empty_text, rows] {
        made.list->clear();
        for (const ListRow& row : rows()) {
            auto* item = new QListWidgetItem(row.text, made.list);
            item->setData(Qt::UserRole, QString::fromStdString(row.key));
        }
        if (made.list->count() == 0) {
            made.list->addItem(empty_text);
            made.list->item(0)->setFlags(Qt::NoItemFlags);
        }
        made.remove->setEnabled(false);
    };
    refill();
    QObject::connect(made.list, &QListWidget::currentRowChanged, made.remove, [made](int row) {
        const QListWidgetItem* item = made.list->item(row);
        made.remove->setEnabled(item != nullptr && (item->flags() & Qt::ItemIsSelectable));
    });
    QObject::connect(made.remove, &QPushButton::clicked, made.list, [made, refill, remove] {
        const QListWidgetItem* item = made.list->currentItem();
        if (item == nullptr || !(item->flags() & Qt::ItemIsSelectable)) return;
        remove(item->data(Qt::UserRole).toString().toStdString());
        refill();
    });
    layout->addWidget(made.list);
    layout->addWidget(made.remove, 0, Qt::AlignLeft);
    return made;
}

std::string as_text(const json& value) {
    return value.is_string() ? value.get<std::string>() : value.dump();
}

constexpr const char* kNotSavedText = "Your change could not be saved: {reason}\n\nThe setting stays as it was.";

QString title_from_locale() { return QString::fromStdString(t("settings")); }

// The backup setting's box, with what it covers: the label names the cleanup only.
QCheckBox* make_backup_checkbox(const SettingsAccess& settings, QWidget* parent) {
    auto* box = make_setting_checkbox(tx("setting_backup", "Automatic backup before cleanup"), "backup_before_clean",
                                      settings, parent);
    box->setToolTip(tx("setting_backup_tooltip",
                       "A backup of the startup configuration is made before a cleanup and before startup items are "
                       "disabled."));
    return box;
}

}  // namespace

CleanupRules stored_cleanup_rules(const SettingsAccess& settings) {
    return cleanup_rules_from(settings.get(kExclusionsKey, json::array()), settings.get(kKeepHoursKey, 0));
}

PackageRules stored_package_rules(const SettingsAccess& settings) {
    return package_rules_from(settings.get(kIgnoredProgramsKey, json::array()),
                              settings.get(kSkippedVersionsKey, json::object()));
}

bool store_package_rules(const SettingsAccess& settings, const PackageRules& rules) {
    const PackageRules stored = stored_package_rules(settings);
    if (stored.ignored != rules.ignored && !settings.set(kIgnoredProgramsKey, ignored_json(rules))) return false;
    return stored.skipped == rules.skipped || settings.set(kSkippedVersionsKey, skipped_json(rules));
}

void tell_not_saved(QWidget* parent, const std::string& failure, const QString& title) {
    warning(parent, title.isEmpty() ? QString::fromStdString(t("settings")) : title,
            QString::fromStdString(t("setting_not_saved", kNotSavedText))
                .replace(QStringLiteral("{reason}"),
                         failure.empty() ? tx("reason_unknown", "unknown error") : QString::fromStdString(failure)));
}

SettingsAccess::SettingsAccess(Settings& store)
    : getter_([&store](const std::string& key, const json& def) { return store.get(key, def); }) {
    setter_ = [&store, failure = failure_](const std::string& key, const json& value) {
        const bool saved = store.set(key, value);
        *failure = saved ? std::string() : store.last_save_error();
        return saved;
    };
}

SettingsAccess::SettingsAccess(Getter getter, Setter setter)
    : getter_(std::move(getter)), setter_(std::move(setter)) {
    if (!getter_ || !setter_) throw std::invalid_argument("SettingsAccess needs both a getter and a setter");
}

json SettingsAccess::get(const std::string& key, const json& default_value) const {
    return getter_(key, default_value);
}

bool SettingsAccess::set(const std::string& key, const json& value) const { return setter_(key, value); }

QCheckBox* make_setting_checkbox(const QString& text, const std::string& key, const SettingsAccess& settings,
                                 QWidget* parent) {
    auto* box = new QCheckBox(text, parent);
    box->setObjectName(QString::fromStdString(key));
    box->setChecked(setting_is_on(settings.get(key)));
    // Connected after the initial state so that opening a dialog saves nothing.
    QObject::connect(box, &QCheckBox::toggled, box, [box, settings, key](bool checked) {
        // An exception must not cross Qt's event loop.
        bool saved = false;
        std::string failure;
        try {
            saved = settings.set(key, checked);
            if (!saved) failure = settings.last_failure();
        } catch (...) {
            failure = current_error_text();
        }
        if (saved) return;
        if (!failure.empty()) logger().error("❌ Could not save setting " + key + ": " + failure);
        try {
            // A store that keeps values for this session only holds the change.
            const bool stored = setting_is_on(settings.get(key));
            if (stored == checked) return;
            {
                const QSignalBlocker quiet(box);
                box->setChecked(stored);
            }
            tell_not_saved(box->window(), failure);
        } catch (...) {
            logger().error("❌ Could not show why setting " + key + " was not saved: " + current_error_text());
        }
    });
    return box;
}

WelcomeWizard::WelcomeWizard(const SettingsAccess& settings, QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("welcomeWizard"));
    setWindowTitle(tx("wizard_title", "Quorlin Optimizer Pro - Welcome"));
    setMinimumWidth(400);

    auto* layout = new QVBoxLayout(this);

    auto* intro = new QLabel(tx("wizard_intro",
                                "✦ Quorlin OPTIMIZER PRO\n\n"
                                "Welcome to system optimization!\n\n"
                                "This tool can:\n"
                                "• 💻 Manage software updates\n"
                                "• 🔧 Manage driver updates\n"
                                "• 🧹 Clean system files\n"
                                "• 🚀 Manage startup items\n\n"
                                "It's recommended to create a system backup first."),
                             this);
    intro->setObjectName(QStringLiteral("welcomeText"));
    intro->setWordWrap(true);
    layout->addWidget(intro);

    layout->addWidget(new QLabel(tx("wizard_initial_settings", "Initial Settings:"), this));

    backup_checkbox = make_backup_checkbox(settings, this);
    layout->addWidget(backup_checkbox);
    updates_checkbox =
        make_setting_checkbox(tx("wizard_check_updates", "Check for updates"), "auto_check_updates", settings, this);
    layout->addWidget(updates_checkbox);

    layout->addStretch();

    auto* row = new QHBoxLayout();
    row->addStretch();
    start_button = new QPushButton(tx("wizard_start", "Get Started"), this);
    start_button->setObjectName(QStringLiteral("getStartedButton"));
    connect(start_button, &QPushButton::clicked, this, &QDialog::accept);
    row->addWidget(start_button);
    layout->addLayout(row);
}

LanguageDialog::LanguageDialog(const SettingsAccess& settings, QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("languageDialog"));
    setWindowTitle(tx("language_title", "Language"));
    setMinimumWidth(300);

    auto* layout = new QVBoxLayout(this);

    english_radio = new QRadioButton(QStringLiteral("English"), this);
    english_radio->setObjectName(QStringLiteral("englishRadio"));
    turkish_radio = new QRadioButton(QStringLiteral("Türkçe"), this);
    turkish_radio->setObjectName(QStringLiteral("turkishRadio"));
    group = new QButtonGroup(this);
    group->setExclusive(true);
    group->addButton(english_radio);
    group->addButton(turkish_radio);

    const json current = settings.get("language", "en");
    logger().info("Current language: " + as_text(current));
    if (current.is_string() && current.get<std::string>() == "tr")
        turkish_radio->setChecked(true);
    else
        english_radio->setChecked(true);

    layout->addWidget(english_radio);
    layout->addWidget(turkish_radio);
    layout->addStretch();
    ok_button = new QPushButton(tx("button_ok", "OK"), this);
    ok_button->setObjectName(QStringLiteral("okButton"));
    connect(ok_button, &QPushButton::clicked, this, &QDialog::accept);
    layout->addWidget(ok_button);
}

std::string LanguageDialog::selected_code() const { return turkish_radio->isChecked() ? "tr" : "en"; }

SettingsDialog::SettingsDialog(const SettingsAccess& settings, QWidget* parent, platform::Machine& machine)
    : QDialog(parent) {
    setObjectName(QStringLiteral("settingsDialog"));
    setWindowTitle(title_from_locale());
    setMinimumSize(480, 400);

    scroll_area = new QScrollArea(this);
    scroll_area->setWidgetResizable(true);

    auto* content = new QWidget();
    auto* layout = new QVBoxLayout(content);

    auto* header = new QLabel(tx("settings_header", "⚙️ Application Settings"), content);
    header->setObjectName(QStringLiteral("settingsHeader"));
    layout->addWidget(header);

    layout->addWidget(new QLabel(tx("settings_cleanup_section", "\nCleanup Settings:"), content));
    backup_checkbox = make_backup_checkbox(settings, content);
    layout->addWidget(backup_checkbox);
    confirm_checkbox =
        make_setting_checkbox(tx("setting_confirm", "Confirm before cleanup"), "confirm_recycle_bin", settings, content);
    layout->addWidget(confirm_checkbox);

    // Kept out of every clean: an age, and what was excluded from a preview.
    auto* age_row = new QHBoxLayout();
    auto* age_label = new QLabel(tx("setting_keep_hours", "Keep files changed in the last N hours:"), content);
    keep_hours_combo = new FocusedWheel<QComboBox>(content);
    keep_hours_combo->setObjectName(QStringLiteral("keep_hours_combo"));
    age_label->setBuddy(keep_hours_combo);
    const int stored_hours = stored_cleanup_rules(settings).keep_hours;
    for (const int hours : kKeepHourChoices)
        keep_hours_combo->addItem(hours == 0 ? tx("keep_hours_off", "0 (keep none for its age)") : QString::number(hours),
                                  hours);
    if (keep_hours_combo->findData(stored_hours) < 0) keep_hours_combo->addItem(QString::number(stored_hours), stored_hours);
    keep_hours_combo->setCurrentIndex(keep_hours_combo->findData(stored_hours));
    connect(keep_hours_combo, &QComboBox::currentIndexChanged, this, [this, settings](int index) {
        const int hours = keep_hours_combo->itemData(index).toInt();
        if (settings.set(kKeepHoursKey, hours)) return;
        // Not saved: the list shows what the store holds.
        tell_not_saved(this, settings.last_failure());
        const QSignalBlocker quiet(keep_hours_combo);
        keep_hours_combo->setCurrentIndex(keep_hours_combo->findData(
            stored_cleanup_rules(settings).keep_hours));
    });
    age_row->addWidget(age_label);
    age_row->addWidget(keep_hours_combo);
    age_row->addStretch();
    layout->addLayout(age_row);

    const auto exclusions = add_removable_list(
        layout, tx("settings_exclusions", "Never cleaned (chosen in a preview):"),
        tx("settings_no_exclusions", "Nothing is excluded."), "exclusion_list", "remove_exclusion_button",
        [settings] {
            std::vector<ListRow> rows;
            for (const std::string& path : stored_cleanup_rules(settings).exclusions)
                rows.push_back({QString::fromStdString(path), path});
            return rows;
        },
        [this, settings](const std::string& path) {
            json kept = json::array();
            for (const std::string& other : stored_cleanup_rules(settings).exclusions)
                if (other != path) kept.push_back(other);
            if (!settings.set(kExclusionsKey, kept)) tell_not_saved(this, settings.last_failure());
        });
    exclusion_list = exclusions.list;
    remove_exclusion_button = exclusions.remove;

    layout->addWidget(new QLabel(tx("settings_update_section", "\nUpdate Settings:"), content));
    updates_checkbox = make_setting_checkbox(tx("setting_auto_updates", "Automatically check for updates"),
                                             "auto_check_updates", settings, content);
    layout->addWidget(updates_checkbox);
    driver_checkbox = make_setting_checkbox(tx("setting_driver_updates", "Enable driver updates (advanced)"),
                                            "enable_driver_updates", settings, content);
    layout->addWidget(driver_checkbox);

    // Offered again when taken off this list.
    const auto left_alone = add_removable_list(
        layout, tx("settings_left_alone", "Programs left alone (not offered for upgrade):"),
        tx("settings_none_left_alone", "No program is left alone."), "left_alone_list", "remove_left_alone_button",
        [settings] {
            std::vector<ListRow> rows;
            const PackageRules rules = stored_package_rules(settings);
            for (const std::string& id : rules.ignored)
                rows.push_back({filled("settings_program_ignored", "{id}: ignored", {{"id", QString::fromStdString(id)}}), id});
            for (const SkippedVersion& skipped : rules.skipped)
                rows.push_back({filled("settings_program_skipped", "{id}: version {version} skipped",
                                       {{"id", QString::fromStdString(skipped.id)},
                                        {"version", QString::fromStdString(skipped.version)}}),
                                skipped.id});
            return rows;
        },
        [this, settings](const std::string& id) {
            PackageRules rules = stored_package_rules(settings);
            if (rules.forget(id) && !store_package_rules(settings, rules)) tell_not_saved(this, settings.last_failure());
        });
    left_alone_list = left_alone.list;
    remove_left_alone_button = left_alone.remove;

    layout->addWidget(new QLabel(tx("settings_schedule_section", "\nScheduled maintenance:"), content));
    schedule_section = new ScheduleSection(std::make_shared<Scheduler>(machine), content);
    layout->addWidget(schedule_section);

    layout->addStretch();
    close_button = new QPushButton(tx("button_close", "Close"), content);
    close_button->setObjectName(QStringLiteral("closeButton"));
    connect(close_button, &QPushButton::clicked, this, &QDialog::accept);
    layout->addWidget(close_button);

    scroll_area->setWidget(content);

    auto* outer = new QVBoxLayout(this);
    outer->addWidget(scroll_area);

    // Opens showing all it holds where the screen has room; below that the
    // scroll area takes over.
    const QMargins margins = outer->contentsMargins();
    const int frame = 2 * scroll_area->frameWidth();
    QSize wanted = content->sizeHint() + QSize(margins.left() + margins.right() + frame,
                                               margins.top() + margins.bottom() + frame);
    if (const QScreen* screen = parent != nullptr ? parent->screen() : QGuiApplication::primaryScreen())
        wanted = wanted.boundedTo(screen->availableGeometry().size() * 9 / 10);
    resize(wanted.expandedTo(minimumSize()));
}

void show_welcome_wizard(QWidget* parent, const SettingsAccess& settings) {
    try {
        WelcomeWizard wizard(settings, parent);
        // Closing by the title bar or Escape counts the same as "Get Started".
        wizard.exec();
    } catch (...) {
        logger().error("Error showing welcome wizard: " + current_error_text());
    }
}

void show_language_dialog(QWidget* parent, const SettingsAccess& settings,
                          const std::function<void()>& apply_translations) {
    const auto apply = [&] {
        if (apply_translations) apply_translations();
    };
    try {
        logger().info("Opening language dialog...");
        LanguageDialog dialog(settings, parent);
        logger().info("Language dialog shown, waiting for user input...");
        if (dialog.exec() != QDialog::Accepted) {
            logger().info("Language dialog cancelled");
            return;
        }

        const std::string code = dialog.selected_code();
        logger().info("User selected language: " + code);
        settings.set("language", code);

        try {
            set_language(code);
            apply();
            logger().info("Applied new language: " + code);
        } catch (...) {
            logger().error("Failed to apply language: " + current_error_text());
        }

        // Applied a second time in every case, so a first pass that failed
        // halfway still leaves the texts in the chosen language.
        set_language(code);
        apply();
        logger().info("✓ Language changed to " + code);
    } catch (...) {
        logger().error("Error in show_language_dialog: " + current_error_text(), /*with_trace=*/true);
    }
}

void show_settings_dialog(QWidget* parent, const SettingsAccess& settings, platform::Machine& machine) {
    try {
        SettingsDialog dialog(settings, parent, machine);
        dialog.exec();
    } catch (...) {
        logger().error("Error showing settings dialog: " + current_error_text());
    }
}

}  // namespace quorlin::ui
