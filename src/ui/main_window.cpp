#include "ui/main_window.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdlib>
#include <stdexcept>

#include "config/settings.h"
#include "core/backup.h"
#include "core/cleaner.h"
#include "core/scanner.h"
#include "core/updater.h"
#include "platform/machine.h"
#include "ui/backups_dialog.h"
#include "ui/cleanup_preview_dialog.h"
#include "ui/stat_card.h"
#include "ui/styles.h"
#include "utils/i18n.h"
#include "ui/icon.h"
#include "utils/logging.h"
#include "utils/telemetry.h"

namespace quorlin::ui {

namespace {

constexpr const char* kScrollAreaStyle =
    "QScrollArea { background-color: #11111B; border: 1px solid #1E1E2E; border-radius: 15px; }";
constexpr const char* kItemCardStyle =
    "QFrame { background-color: #181825; border: 1px solid #1E1E2E; border-radius: 10px; padding: 10px; "
    "margin: 4px; }";
constexpr const char* kInactiveTabStyle = "color: #6C7086;";
constexpr const char* kActiveTabStyle = "color: #89B4FA; font-weight: bold;";
constexpr const char* kMutedStyle = "color: #585B70; font-size: 14px;";
// A card's line telling why it is left out, and the name of such a card.
constexpr const char* kNoteStyle = "color: #F9E2AF; font-size: 11px;";
constexpr const char* kLeftOutNameStyle = "color: #A6ADC8; font-weight: bold;";
constexpr const char* kEmptyListText = "Scan your system to start optimization";

// Which component acts on a tab's items.
enum class Component { Updater, Cleaner };

struct TabEntry {
    Tab tab;
    const char* name;
    const char* initial_text;
    const char* key;
    const char* stat_title;
    const char* color;
    const char* action_text;
    const char* event;  // statistics event of a completed batch; nullptr: none
    Component component;
    const char* section_key;  // the tab's name in a list of failed scans
    const char* section;
    const char* failed_key;  // the empty list's text when its scan failed, before the reason
    const char* failed_text;
    const char* tab_description;  // read by assistive technology
    const char* stat_description;
};

// In the order of Tab.
constexpr std::array<TabEntry, kTabCount> kTabs = {{
    {Tab::Programs, "programs", "💻 SOFTWARE", "tab_software", "SOFTWARE", "#89B4FA", "⚡ UPDATE", "update_completed",
     Component::Updater, "section_software", "Software", "empty_failed_software",
     "Software updates could not be checked:", "Show the program updates", "Program updates found by the last scan"},
    {Tab::Drivers, "drivers", "🔧 DRIVERS", "tab_drivers", "DRIVERS", "#A6E3A1", "🔧 UPDATE", "driver_update_completed",
     Component::Updater, "section_drivers", "Drivers", "empty_failed_drivers", "Driver updates could not be checked:",
     "Show the driver updates", "Driver updates found by the last scan"},
    {Tab::Cleanup, "cleanup", "🧹 CLEANUP", "tab_cleanup", "CLEANUP", "#F38BA8", "🧹 CLEAN", "cleanup_completed",
     Component::Cleaner, "section_cleanup", "Cleanup", "empty_failed_cleanup", "Cleanup items could not be checked:",
     "Show what can be cleaned", "Items that can be cleaned, found by the last scan"},
    {Tab::Startup, "startup", "🚀 STARTUP", "tab_startup", "STARTUP", "#FAB387", "🚫 DISABLE", nullptr,
     Component::Cleaner, "section_startup", "Startup", "empty_failed_startup",
     "Startup programs could not be checked:", "Show the programs started at logon",
     "Programs started at logon, found by the last scan"},
}};

constexpr std::size_t index_of(Tab tab) { return static_cast<std::size_t>(tab); }
const TabEntry& tab_entry(Tab tab) { return kTabs[index_of(tab)]; }

QString without_leading_symbols(const QString& text) {
    qsizetype start = 0;
    while (start < text.size() && !text.at(start).isLetterOrNumber()) ++start;
    return text.mid(start);
}

QString q(const std::string& text) { return QString::fromStdString(text); }
QString tx(const std::string& key) { return q(t(key)); }
QString tx(const std::string& key, const std::string& default_text) { return q(t(key, default_text)); }

QString path_text(const std::filesystem::path& path) {
    const auto u8 = path.u8string();
    return QString::fromUtf8(reinterpret_cast<const char*>(u8.data()), static_cast<qsizetype>(u8.size()));
}

bool is_true(const json& value) { return value.is_boolean() && value.get<bool>(); }

// A setting or map value as the user reads it.
std::string json_text(const json& value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_boolean()) return py_bool(value.get<bool>());
    if (value.is_null()) return "None";
    return value.dump();
}

// Empty texts, zero, false, null and empty containers count as not filled.
bool is_filled(const json& value) {
    if (value.is_null()) return false;
    if (value.is_string()) return !value.get_ref<const std::string&>().empty();
    if (value.is_boolean()) return value.get<bool>();
    if (value.is_number()) return value.get<double>() != 0.0;
    return !value.empty();
}

// The first `count` characters (code points) of a text.
QString first_characters(const std::string& text, qsizetype count) {
    const auto ucs4 = q(text).toUcs4();
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(ucs4.constData()), std::min(count, ucs4.size()));
}

struct CardTexts {
    std::string name;
    std::string description;
};

CardTexts card_texts(const ScanItem& item) {
    return std::visit(
        [](const auto& record) -> CardTexts {
            using T = std::decay_t<decltype(record)>;
            if constexpr (std::is_same_v<T, DriverItem>) {
                const json& values = record.values;
                if (!values.is_object())
                    throw std::invalid_argument("driver item is not a key-value map: " + values.dump());
                const auto field = [&values](const char* key) -> json {
                    const auto it = values.find(key);
                    return it == values.end() ? json(nullptr) : *it;
                };
                CardTexts texts;
                if (is_filled(field("name")))
                    texts.name = json_text(field("name"));
                else if (is_filled(field("DeviceName")))
                    texts.name = json_text(field("DeviceName"));
                else
                    texts.name = "Unknown";
                if (is_filled(field("description"))) texts.description = json_text(field("description"));
                return texts;
            } else if constexpr (std::is_same_v<T, ProgramUpdate>) {
                return {record.name, "v" + record.current_version + " \u2192 v" + record.new_version};
            } else {
                return {record.name, record.description};
            }
        },
        item);
}

// "Software (winget timed out); Drivers (...)" in tab order, the tabs named in
// the user's language or, for the log, in English.
std::string failure_list(const std::map<std::string, std::string>& failures, bool translated) {
    std::string out;
    for (const TabEntry& tab_def : kTabs) {
        const auto it = failures.find(tab_def.name);
        if (it == failures.end()) continue;
        const std::string section = translated ? t(tab_def.section_key, tab_def.section) : tab_def.section;
        out += (out.empty() ? "" : "; ") + section + " (" + it->second + ")";
    }
    return out;
}

// The checkbox of one list entry: the first one inside a frame (labels are frames too).
QCheckBox* entry_checkbox(QLayoutItem* entry) {
    auto* frame = entry ? qobject_cast<QFrame*>(entry->widget()) : nullptr;
    return frame ? frame->findChild<QCheckBox*>() : nullptr;
}

}  // namespace

std::optional<Tab> tab_named(const std::string& name) {
    for (const auto& tab_def : kTabs)
        if (name == tab_def.name) return tab_def.tab;
    return std::nullopt;
}

std::string name_of(Tab tab) { return tab_entry(tab).name; }

// --- Construction

MainWindow::MainWindow() : QMainWindow(nullptr), machine_(platform::current_machine()) { construct(nullptr); }

MainWindow::MainWindow(const WindowServices& services) : QMainWindow(nullptr), machine_(services.machine) {
    construct(&services);
}

MainWindow::~MainWindow() {
    // A stopped scan ends quickly; an action ends after its current item.
    finish_workers();
    if (scan_worker) scan_worker->wait();
    if (action_worker) action_worker->wait();
}

void MainWindow::construct(const WindowServices* given) {
    register_record_types();
    build_widgets();
    try {
        logger().info("Initializing MainWindow...");
        logger().debug("Loading settings...");
        if (given != nullptr) {
            if (given->settings) settings.emplace(*given->settings);
            if (given->backup_manager) backup_manager = std::make_unique<SharedBackupManager>(*given->backup_manager);
            if (given->telemetry) telemetry = std::make_unique<SharedTelemetry>(*given->telemetry);
        } else {
            // A service that cannot be created leaves the window working on its stand-in.
            try {
                settings.emplace(quorlin::settings());
            } catch (...) {
                logger().warning("Settings unavailable, using built-in values: " + current_error_text());
            }
            try {
                backup_manager = std::make_unique<SharedBackupManager>(quorlin::backup_manager());
            } catch (...) {
                logger().warning("Backup manager unavailable: " + current_error_text());
            }
            try {
                telemetry = std::make_unique<SharedTelemetry>(quorlin::telemetry());
            } catch (...) {
                logger().warning("Usage statistics unavailable: " + current_error_text());
            }
        }
        if (!settings) settings.emplace(built_in_settings());
        if (!backup_manager) backup_manager = std::make_unique<FallbackBackupManager>();
        if (!telemetry) telemetry = std::make_unique<FallbackTelemetry>();

        try {
            if (is_true(settings->get("first_run"))) {
                logger().info("First run detected - showing welcome wizard");
                show_welcome_wizard();
                settings->set("first_run", false);
            }
        } catch (...) {
            logger().error("Error showing welcome wizard: " + current_error_text());
        }

        logger().debug("Tracking app launch event...");
        try {
            telemetry->track_event("app_launch");
        } catch (...) {
            logger().debug("Telemetry error: " + current_error_text());
        }

        logger().debug("Creating core components...");
        if (given == nullptr || given->with_scanner) {
            try {
                scanner = std::make_unique<SystemScanner>(machine_);
            } catch (...) {
                logger().warning("Scanner initialization failed: " + current_error_text());
            }
        }
        if (given == nullptr || given->with_cleaner) {
            try {
                cleaner = std::make_unique<SystemCleaner>(machine_);
            } catch (...) {
                logger().warning("Cleaner initialization failed: " + current_error_text());
            }
        }
        if (given == nullptr || given->with_updater) {
            try {
                updater = std::make_unique<SystemUpdater>(machine_);
            } catch (...) {
                logger().warning("Updater initialization failed: " + current_error_text());
            }
        }
        logger().debug("Core components initialized");

        current_tab = "programs";
        programs = {};
        drivers = {};
        cleanup_items = {};
        startup_items = {};

        logger().info("Initializing UI...");
        init_ui();
        logger().info("MainWindow initialization complete");
    } catch (...) {
        const std::string message = current_error_text();
        logger().error("Error during MainWindow initialization: " + message, /*with_trace=*/true);
        if (!settings) settings.emplace(built_in_settings());
        if (!backup_manager) backup_manager = std::make_unique<FallbackBackupManager>();
        if (!telemetry) telemetry = std::make_unique<FallbackTelemetry>();
        try {
            QMessageBox::critical(this, "Initialization Error",
                                  q("Failed to initialize application:\n" + message + "\n\nCheck logs for details."));
        } catch (...) {
        }
    }
}

void MainWindow::build_widgets() {
    // The sheet goes on before the children exist, so each is styled once
    // when first shown rather than restyled here as well.
    try {
        setStyleSheet(CATPPUCCIN_MOCHA);
    } catch (...) {
        logger().warning("Could not apply stylesheet: " + current_error_text());
    }
    auto* central = new QWidget(this);
    central->setObjectName("central_widget");
    setCentralWidget(central);
    auto* main_layout = new QVBoxLayout(central);
    main_layout->setSpacing(20);
    main_layout->setContentsMargins(20, 20, 20, 20);

    // Title row
    auto* title_row = new QHBoxLayout();
    title_label_ = new QLabel(central);
    title_label_->setObjectName("title_label");
    title_label_->setStyleSheet("color: #89B4FA; font-size: 16px; font-weight: bold;");
    title_row->addWidget(title_label_);
    title_row->addStretch();
    lang_button_ = new QPushButton(central);
    lang_button_->setObjectName("lang_button");
    lang_button_->setMaximumWidth(80);
    title_row->addWidget(lang_button_, 0, Qt::AlignRight);
    // No cap on the two worded buttons: their width follows the language and
    // the system's font, and a cap cut "⚙️ Ayarlar" with Windows' fonts.
    backups_button_ = new QPushButton(tx("backups", "💾 Backups"), central);
    backups_button_->setObjectName("backups_button");
    backups_button_->setAccessibleName(without_leading_symbols(backups_button_->text()));
    title_row->addWidget(backups_button_, 0, Qt::AlignRight);
    settings_button_ = new QPushButton(central);
    settings_button_->setObjectName("settings_button");
    title_row->addWidget(settings_button_, 0, Qt::AlignRight);
    main_layout->addLayout(title_row);
    connect(lang_button_, &QPushButton::clicked, this, [this] { show_language_dialog(); });
    connect(settings_button_, &QPushButton::clicked, this, [this] { show_settings_dialog(); });
    connect(backups_button_, &QPushButton::clicked, this, [this] { show_backups_dialog(); });

    // Counters and tab buttons, one per tab
    auto* counters = new QGridLayout();
    auto* tab_row = new QHBoxLayout();
    tab_row->addStretch();
    for (const TabEntry& tab_def : kTabs) {
        const std::size_t i = index_of(tab_def.tab);
        auto* card = new StatCard(tab_def.stat_title, "0", tab_def.color, central);
        card->setObjectName(QString("stat_") + tab_def.name);
        counters->addWidget(card, 0, static_cast<int>(i));
        stat_cards_[i] = card;

        auto* button = new QPushButton(tab_def.initial_text, central);
        button->setObjectName(QString("tab_") + tab_def.name);
        button->setMinimumWidth(120);
        tab_row->addWidget(button);
        connect(button, &QPushButton::clicked, this, [this, tab = tab_def.tab] { switch_tab(tab); });
        tab_buttons_[i] = button;
    }
    tab_row->addStretch();
    main_layout->addLayout(counters);
    main_layout->addLayout(tab_row);

    // Item list
    scroll_area_ = new QScrollArea(central);
    scroll_area_->setObjectName("scroll_area");
    scroll_area_->setWidgetResizable(true);
    scroll_area_->setStyleSheet(kScrollAreaStyle);
    // The cards' check boxes take the focus; the area itself would be one more stop.
    scroll_area_->setFocusPolicy(Qt::NoFocus);
    items_widget_ = new QWidget();
    items_widget_->setObjectName("items_widget");
    items_layout_ = new QVBoxLayout(items_widget_);
    items_layout_->setAlignment(Qt::AlignTop);
    scroll_area_->setWidget(items_widget_);
    main_layout->addWidget(scroll_area_, 1);
    // Built and translated, but the list shows its own fixed message.
    empty_label_ = new QLabel(this);
    empty_label_->setObjectName("empty_label");
    empty_label_->setAlignment(Qt::AlignCenter);
    empty_label_->setStyleSheet(kMutedStyle);
    empty_label_->hide();

    status_label_ = new QLabel(central);
    status_label_->setObjectName("status_label");
    status_label_->setStyleSheet("color: #585B70; font-size: 12px;");
    status_label_->setAlignment(Qt::AlignCenter);
    // A scan's problems can name long reasons: they wrap rather than run off the window.
    status_label_->setWordWrap(true);
    main_layout->addWidget(status_label_);

    progress_bar_ = new QProgressBar(central);
    progress_bar_->setObjectName("progress_bar");
    progress_bar_->setMaximum(100);
    progress_bar_->setValue(0);
    main_layout->addWidget(progress_bar_);

    // Bottom row
    auto* bottom_row = new QHBoxLayout();
    select_all_checkbox_ = new QCheckBox(central);
    select_all_checkbox_->setObjectName("select_all_checkbox");
    connect(select_all_checkbox_, &QCheckBox::clicked, this, [this] { toggle_select_all(); });
    bottom_row->addWidget(select_all_checkbox_);
    selected_count_label_ = new QLabel(central);
    selected_count_label_->setObjectName("selected_count_label");
    selected_count_label_->setStyleSheet("color: #585B70; font-size: 11px;");
    bottom_row->addWidget(selected_count_label_);
    bottom_row->addStretch();
    scan_button_ = new QPushButton(central);
    scan_button_->setObjectName("scan_button");
    scan_button_->setMinimumWidth(140);
    connect(scan_button_, &QPushButton::clicked, this, [this] { start_scan(); });
    bottom_row->addWidget(scan_button_);
    action_button_ = new QPushButton(central);
    action_button_->setObjectName("actionButton");  // the style sheet styles it by this name
    action_button_->setMinimumWidth(140);
    action_button_->setEnabled(false);
    connect(action_button_, &QPushButton::clicked, this, [this] { start_action(); });
    bottom_row->addWidget(action_button_);
    main_layout->addLayout(bottom_row);
}

void MainWindow::init_ui() {
    setWindowTitle("Quorlin Optimizer Pro");
    setMinimumSize(800, 700);

    try {
        const auto icon_path = get_or_create_icon();
        if (icon_path) {
            setWindowIcon(QIcon(path_text(*icon_path)));
            logger().debug("Application icon set: " + path_text(*icon_path).toStdString());
        } else {
            logger().warning("Could not create application icon");
        }
    } catch (...) {
        logger().warning("Error setting icon: " + current_error_text());
    }

    resize(900, 780);

    // Texts in the order the lookups have always been made (each can log).
    title_label_->setText(tx("title"));
    lang_button_->setText(q(json_text(settings->get("language", "en"))).toUpper());
    settings_button_->setText(tx("settings"));
    empty_label_->setText(tx("empty_state"));
    status_label_->setText(tx("status_ready"));
    select_all_checkbox_->setText(tx("select_all"));
    selected_count_label_->setText("0 " + tx("items_selected"));
    scan_button_->setText(tx("scan_system"));
    action_button_->setText(tx("action_button"));

    switch_tab(Tab::Programs);

    try {
        apply_translations();
    } catch (...) {
        logger().warning("Initial translation apply failed: " + current_error_text());
    }
}

// --- The list

const std::vector<ScanItem>& MainWindow::list_for(Tab tab) const {
    switch (tab) {
        case Tab::Programs:
            return programs;
        case Tab::Drivers:
            return drivers;
        case Tab::Cleanup:
            return cleanup_items;
        case Tab::Startup:
            break;
    }
    return startup_items;
}

std::vector<ScanItem>& MainWindow::mutable_list_for(Tab tab) {
    return const_cast<std::vector<ScanItem>&>(list_for(tab));
}

void MainWindow::switch_tab(Tab tab) { switch_tab(name_of(tab)); }

void MainWindow::switch_tab(const std::string& tab_name) {
    try {
        logger().info("Switching to tab: " + tab_name);
        current_tab = tab_name;
        select_all_checkbox_->setChecked(false);  // no clicked signal: handler not run

        for (QPushButton* button : tab_buttons_) button->setStyleSheet(kInactiveTabStyle);

        const std::optional<Tab> tab = tab_named(tab_name);
        if (!tab) return;
        tab_buttons_[index_of(*tab)]->setStyleSheet(kActiveTabStyle);
        action_button_->setText(tab_entry(*tab).action_text);
        const std::vector<ScanItem>& items = list_for(*tab);
        logger().debug("Tab " + tab_name + ": " + std::to_string(items.size()) + " items to display");
        show_items(items);
        // A tab opens at the top of its own list, wherever the last one was left.
        scroll_area_->verticalScrollBar()->setValue(0);
    } catch (...) {
        const std::string message = current_error_text();
        logger().error("Error switching to tab " + tab_name + ": " + message, /*with_trace=*/true);
        status_label_->setText(q("Error: " + message));
    }
}

void MainWindow::show_items(const std::vector<ScanItem>& items) {
    try {
        while (QLayoutItem* entry = items_layout_->takeAt(0)) {
            if (QWidget* widget = entry->widget()) {
                widget->hide();
                widget->deleteLater();
            }
            delete entry;
        }

        if (items.empty()) {
            // The tab shown is the one whose list this is.
            const std::optional<Tab> tab = tab_named(current_tab);
            const auto failed = tab ? scan_failures.find(name_of(*tab)) : scan_failures.end();
            const QString text = failed == scan_failures.end()
                                     ? "⚡\n" + tx("empty_state", kEmptyListText)
                                     : "⚠️\n" + tx(tab_entry(*tab).failed_key, tab_entry(*tab).failed_text) + " " +
                                           q(failed->second);
            auto* message = new QLabel(text, items_widget_);
            message->setObjectName("empty_message");
            message->setAlignment(Qt::AlignCenter);
            message->setStyleSheet(kMutedStyle);
            items_layout_->addWidget(message);
            if (current_tab == name_of(Tab::Cleanup)) add_left_alone_cards();
            update_selected_count();
            return;
        }

        // New cards would join the focus chain after the bottom row: Tab walks
        // from the tab buttons through the list to the bottom row instead.
        QWidget* previous = tab_buttons_.back();
        for (std::size_t index = 0; index < items.size(); ++index) {
            try {
                QFrame* card = create_item_widget(items[index]);
                items_layout_->addWidget(card);
                if (auto* checkbox = card->findChild<QCheckBox*>()) {
                    QWidget::setTabOrder(previous, checkbox);
                    previous = checkbox;
                }
            } catch (...) {
                logger().error("Error creating widget for item " + std::to_string(index) + ": " + current_error_text());
            }
        }
        QWidget::setTabOrder(previous, select_all_checkbox_);
        if (current_tab == name_of(Tab::Cleanup)) add_left_alone_cards();
        update_selected_count();
    } catch (...) {
        const std::string message = current_error_text();
        logger().error("Error in show_items: " + message, /*with_trace=*/true);
        status_label_->setText(q("Error displaying items: " + message));
    }
}

QFrame* MainWindow::create_item_widget(const ScanItem& item) {
    try {
        auto card = std::make_unique<QFrame>();
        card->setObjectName("item_card");
        card->setStyleSheet(kItemCardStyle);
        auto* row = new QHBoxLayout(card.get());

        auto* checkbox = new QCheckBox(card.get());
        checkbox->setObjectName("item_checkbox");
        checkbox->setProperty("_item", QVariant::fromValue(item));
        connect(checkbox, &QCheckBox::stateChanged, this, [this] { update_selected_count(); });
        row->addWidget(checkbox);

        const CardTexts texts = card_texts(item);
        checkbox->setAccessibleName(q(texts.name));
        checkbox->setAccessibleDescription(q(texts.description));
        auto* text_column = new QVBoxLayout();
        auto* name_label = new QLabel(q(texts.name), card.get());
        name_label->setObjectName("item_name");
        name_label->setStyleSheet("color: white; font-weight: bold;");
        auto* description_label = new QLabel(q(texts.description), card.get());
        description_label->setObjectName("item_description");
        description_label->setStyleSheet("color: #585B70; font-size: 11px;");
        description_label->setWordWrap(true);
        text_column->addWidget(name_label);
        text_column->addWidget(description_label);
        // An entry listed for what it is, but that the action would not do
        // for: a startup entry Windows already keeps from starting (not
        // counted either), a program whose identifier winget cut short.
        // Select all leaves it; a hand may still tick it.
        QString note;
        const char* note_name = "";
        if (const auto* startup = std::get_if<StartupItem>(&item); startup && startup->turned_off_by_windows) {
            note = tx("startup_turned_off", "⏸️ Turned off in Windows (Task Manager): does not start at logon");
            note_name = "item_turned_off";
        } else if (const auto* program = std::get_if<ProgramUpdate>(&item); program && !program->not_upgradable.empty()) {
            note = tx("program_not_upgradable", "⚠️ Cannot be upgraded:") + " " + q(program->not_upgradable);
            note_name = "item_not_upgradable";
        }
        if (!note.isEmpty()) {
            auto* mark = new QLabel(note, card.get());
            mark->setObjectName(note_name);
            mark->setStyleSheet(kNoteStyle);
            mark->setWordWrap(true);
            text_column->addWidget(mark);
            name_label->setStyleSheet(kLeftOutNameStyle);
            checkbox->setProperty("_left_out", true);
            checkbox->setAccessibleDescription(q(texts.description) + " - " + mark->text());
        }
        row->addLayout(text_column, 1);
        if (const auto* cleanup = std::get_if<CleanupItem>(&item)) {
            // A look before cleaning: its own window, so the list stays usable.
            auto* preview_button = new QPushButton(tx("preview_button", "🔍 Preview"), card.get());
            preview_button->setObjectName("preview_button");
            preview_button->setAccessibleName(tx("preview_title", "Cleanup preview") + " " + q(texts.name));
            connect(preview_button, &QPushButton::clicked, this, [this, item = *cleanup] {
                auto* dialog = new CleanupPreviewDialog(machine_, item, this);
                dialog->setAttribute(Qt::WA_DeleteOnClose);
                dialog->show();
            });
            row->addWidget(preview_button);
        }
        return card.release();
    } catch (...) {
        const std::string message = current_error_text();
        logger().error("create_item_widget failed: " + message, /*with_trace=*/true);
        auto* card = new QFrame();
        card->setObjectName("item_card");
        auto* row = new QHBoxLayout(card);
        auto* checkbox = new QCheckBox(card);
        checkbox->setObjectName("item_checkbox");
        checkbox->setProperty("_item", QVariant::fromValue(item));
        row->addWidget(checkbox);
        checkbox->setAccessibleName(q(item_display(item)));
        auto* label = new QLabel("Error: " + first_characters(message, 50), card);
        label->setObjectName("item_error");
        row->addWidget(label);
        return card;
    }
}

// After the cleanup list: what the scan found and will not clean, with why.
// Nothing to tick: a clean refuses these folders.
void MainWindow::add_left_alone_cards() {
    for (const LeftAloneFolder& folder : left_alone_folders) {
        auto* card = new QFrame(items_widget_);
        card->setObjectName("left_alone_card");
        card->setStyleSheet(kItemCardStyle);
        auto* column = new QVBoxLayout(card);
        auto* name = new QLabel("\U0001F517 " + q(folder.label), card);
        name->setObjectName("left_alone_name");
        name->setStyleSheet(kLeftOutNameStyle);
        auto* why = new QLabel(tx("cleanup_left_alone", "A link or junction to another place: left alone, never cleaned") +
                                   "\n" + q(folder.path),
                               card);
        why->setObjectName("left_alone_reason");
        why->setStyleSheet(kNoteStyle);
        why->setWordWrap(true);
        column->addWidget(name);
        column->addWidget(why);
        card->setAccessibleName(q(folder.label));
        card->setAccessibleDescription(why->text());
        items_layout_->addWidget(card);
    }
}

void MainWindow::toggle_select_all() {
    const bool checked = select_all_checkbox_->isChecked();
    for (int i = 0; i < items_layout_->count(); ++i)
        if (QCheckBox* checkbox = entry_checkbox(items_layout_->itemAt(i)))
            checkbox->setChecked(checked && !checkbox->property("_left_out").toBool());
}

void MainWindow::update_selected_count() {
    int count = 0;
    for (int i = 0; i < items_layout_->count(); ++i) {
        QCheckBox* checkbox = entry_checkbox(items_layout_->itemAt(i));
        if (checkbox && checkbox->isChecked()) ++count;
    }
    selected_count_label_->setText(QString::number(count) + " " + tx("items_selected", "items selected"));
    // A running scan or action keeps the button off whatever is ticked.
    action_button_->setEnabled(count > 0 && !busy());
}

void MainWindow::apply_translations() {
    try {
        const std::string code = json_text(settings->get("language", "en"));
        logger().info("Applying translations (current lang: " + code + ")");
        title_label_->setText(tx("title"));
        settings_button_->setText(tx("settings"));
        backups_button_->setText(tx("backups", "💾 Backups"));
        backups_button_->setAccessibleName(without_leading_symbols(backups_button_->text()));
        lang_button_->setText(q(code).toUpper());
        scan_button_->setText(tx("scan_system"));
        select_all_checkbox_->setText(tx("select_all"));
        for (const TabEntry& tab_def : kTabs) tab_buttons_[index_of(tab_def.tab)]->setText(tx(tab_def.key));
        update_accessible_texts();
        status_label_->setText(tx("status_ready", "Ready"));
        empty_label_->setText(tx("empty_state"));
        action_button_->setText(tx("action_button"));
        update_selected_count();
        logger().info("✓ Translations applied successfully");
    } catch (...) {
        logger().error("apply_translations error: " + current_error_text(), /*with_trace=*/true);
    }
}

// --- Dialogs

void MainWindow::show_welcome_wizard() { quorlin::ui::show_welcome_wizard(this, *settings); }

void MainWindow::show_language_dialog() {
    quorlin::ui::show_language_dialog(this, *settings, [this] { apply_translations(); });
}

void MainWindow::show_settings_dialog() { quorlin::ui::show_settings_dialog(this, *settings); }

void MainWindow::show_backups_dialog() {
    // A restore racing a disable or a cleanup would leave either one's outcome in doubt.
    if (busy()) {
        status_label_->setText(tx("backups_busy", "⏳ Wait for the running task to finish"));
        return;
    }
    try {
        auto* dialog = new BackupsDialog(*backup_manager, this);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        // Entries written back show up in the STARTUP tab only after a scan.
        connect(dialog, &BackupsDialog::restored, this, [this] {
            if (scanner && !busy()) start_scan();
        });
        dialog->open();  // window-modal, without a nested event loop
    } catch (...) {
        logger().error("Error showing backups dialog: " + current_error_text());
    }
}

// --- Scan flow

std::unique_ptr<ScanWorker> MainWindow::make_scan_worker() { return std::make_unique<ScanWorker>(scanner.get()); }

void MainWindow::start_scan() {
    if (!scanner) {
        status_label_->setText("⚠️ Scanner not available - install dependencies");
        logger().error("Scanner is not available");
        QMessageBox::warning(this, "Scanner Not Available", "System scanner is not available. Please check dependencies.");
        return;
    }
    if (scan_running_ || (scan_worker && scan_worker->isRunning())) {
        logger().warning("Scan already in progress");
        return;
    }
    if (action_running_ || (action_worker && action_worker->isRunning())) {
        logger().warning("Action in progress - scan not started");
        return;
    }
    try {
        scan_button_->setEnabled(false);
        action_button_->setEnabled(false);
        progress_bar_->setValue(0);
        scan_running_ = true;
        scan_worker = make_scan_worker();
        connect(scan_worker.get(), &ScanWorker::progress, this, &MainWindow::on_scan_progress);
        connect(scan_worker.get(), &ScanWorker::result, this, &MainWindow::on_scan_complete);
        connect(scan_worker.get(), &ScanWorker::error, this, &MainWindow::on_scan_error);
        scan_worker->start();
    } catch (...) {
        scan_running_ = false;
        on_scan_error(q(current_error_text()));
    }
}

void MainWindow::on_scan_progress(int percent, const QString& message) {
    // The message first, so that whoever watches the bar reads the matching text.
    status_label_->setText(message);
    progress_bar_->setValue(percent);
}

void MainWindow::on_scan_complete(const quorlin::ScanResults& results) {
    try {
        programs = results.programs;
        drivers = results.drivers;
        cleanup_items = results.cleanup;
        startup_items = results.startup;
        scan_failures = results.failures;
        left_alone_folders = results.left_alone;
        update_counters();
        switch_tab(current_tab);
        if (scan_failures.empty()) {
            status_label_->setText(tx("status_scan_complete", "✅ Scan complete!"));
            logger().info("Scan completed successfully");
        } else {
            status_label_->setText(tx("status_scan_problems", "⚠️ Scan finished with problems:") + " " +
                                   q(failure_list(scan_failures, true)));
            logger().warning("⚠️ Scan finished with problems: " + failure_list(scan_failures, false));
        }
    } catch (...) {
        const std::string message = current_error_text();
        logger().error("Error handling scan results: " + message);
        status_label_->setText(tx("status_error_processing", "⚠️ Error processing results:") + " " + q(message));
    }
    scan_running_ = false;
    scan_button_->setEnabled(true);
    progress_bar_->setValue(0);
}

void MainWindow::on_scan_error(const QString& error) {
    scan_running_ = false;
    status_label_->setText(tx("status_scan_error", "❌ Scan error:") + " " + error);
    progress_bar_->setValue(0);
    scan_button_->setEnabled(true);
    logger().error("Scan error: " + error.toStdString());
    QMessageBox::warning(this, tx("error_scan_title", "Scan Error"),
                         tx("error_scan_message", "An error occurred during scanning:") + "\n" + error);
}

// --- Action flow

bool MainWindow::has_component(Tab tab) const {
    return tab_entry(tab).component == Component::Updater ? updater != nullptr : cleaner != nullptr;
}

ActionFunction MainWindow::action_for(Tab tab) {
    if (!has_component(tab)) return {};
    SystemUpdater* updating = updater.get();
    SystemCleaner* cleaning = cleaner.get();
    switch (tab) {
        case Tab::Programs:
            return [updating](const ScanItem& item) { return updating->update_program(std::get<ProgramUpdate>(item)); };
        case Tab::Drivers:
            return [updating](const ScanItem& item) {
                if (const auto* entry = std::get_if<DriverItem>(&item)) return updating->update_driver(*entry);
                if (const auto* record = std::get_if<DriverUpdate>(&item)) return updating->update_driver(*record);
                throw std::invalid_argument("not a driver update: " + item_display(item));
            };
        case Tab::Cleanup:
            return [cleaning](const ScanItem& item) { return cleaning->clean_item(std::get<CleanupItem>(item)); };
        case Tab::Startup:
            return [cleaning](const ScanItem& item) {
                return cleaning->disable_startup_item(std::get<StartupItem>(item));
            };
    }
    return {};
}

void MainWindow::start_action() {
    if (action_running_ || (action_worker && action_worker->isRunning())) {
        logger().warning("Action already in progress");
        return;
    }
    if (scan_running_ || (scan_worker && scan_worker->isRunning())) {
        logger().warning("Scan in progress - action not started");
        return;
    }
    const std::string tab_name = current_tab;
    const std::optional<Tab> tab = tab_named(tab_name);
    try {
        if (!tab || !has_component(*tab)) {
            const QString upper = q(tab_name).toUpper();
            status_label_->setText("⚠️ " + upper + " feature not available");
            logger().error(q(tab_name).toLower().toStdString() + " component is not available");
            QMessageBox::warning(this, "Feature Not Available",
                                 upper + " feature is not available. Please check dependencies.");
            return;
        }

        std::vector<ScanItem> selected;
        for (int i = 0; i < items_layout_->count(); ++i) {
            QCheckBox* checkbox = entry_checkbox(items_layout_->itemAt(i));
            if (!checkbox || !checkbox->isChecked()) continue;
            const QVariant carried = checkbox->property("_item");
            if (carried.canConvert<ScanItem>()) selected.push_back(carried.value<ScanItem>());
        }
        if (selected.empty()) {
            status_label_->setText(tx("status_select_item", "⚠️ Please select at least one item!"));
            return;
        }

        if (*tab == Tab::Drivers && !is_true(settings->get("enable_driver_updates"))) {
            const auto answer = QMessageBox::question(
                this, tx("dialog_driver_updates", "Driver Updates"),
                tx("message_driver_warning",
                   "Driver updates can make direct system changes and may cause stability issues on some systems. "
                   "Do you want to enable driver updates?"),
                QMessageBox::Yes | QMessageBox::No);
            if (answer != QMessageBox::Yes) {
                status_label_->setText(tx("status_driver_canceled", "❌ Action canceled - driver updates disabled"));
                return;
            }
            settings->set("enable_driver_updates", true);
        }

        // The setting keeps its name; it guards both the cleanup and the disable.
        action_backup_id_.reset();
        if ((*tab == Tab::Cleanup || *tab == Tab::Startup) && is_true(settings->get("backup_before_clean"))) {
            if (!backup_first(*tab == Tab::Cleanup ? "Before cleanup" : "Before disabling startup items")) return;
        }

        ActionFunction action = action_for(*tab);
        if (!action) {
            status_label_->setText(tx("status_action_not_available", "❌ Action not available"));
            return;
        }

        scan_button_->setEnabled(false);
        action_button_->setEnabled(false);
        progress_bar_->setValue(0);
        action_running_ = true;
        action_tab_ = tab;
        action_worker = std::make_unique<ActionWorker>(std::move(action), std::move(selected));
        connect(action_worker.get(), &ActionWorker::progress, this, &MainWindow::on_action_progress);
        connect(action_worker.get(), &ActionWorker::item_done, this, &MainWindow::on_item_done);
        connect(action_worker.get(), &ActionWorker::finished_signal, this, &MainWindow::on_action_complete);
        connect(action_worker.get(), &ActionWorker::error, this, &MainWindow::on_action_error);
        action_worker->start();
    } catch (...) {
        const std::string message = current_error_text();
        logger().error("Error starting action: " + message, /*with_trace=*/true);
        action_running_ = false;
        status_label_->setText(q("❌ Action error: " + message));
        progress_bar_->setValue(0);
        scan_button_->setEnabled(true);
    }
}

bool MainWindow::backup_first(const std::string& description) {
    status_label_->setText(tx("status_creating_backup", "💾 Creating backup..."));
    status_label_->repaint();  // the backup blocks the event loop
    std::optional<std::string> backup_id;
    try {
        backup_id = backup_manager->create_backup(description);
    } catch (...) {
        // Failing outright is a failed backup too: the user decides.
        logger().error("Backup error: " + current_error_text());
    }
    if (backup_id) {
        status_label_->setText(tx("status_backup_created", "✅ Backup created:") + " " + q(*backup_id));
        action_backup_id_ = backup_id;
    } else {
        const auto answer = QMessageBox::question(this, tx("dialog_backup_failed", "Backup Failed"),
                                                  tx("message_backup_failed", "Backup failed. Continue anyway?"),
                                                  QMessageBox::Yes | QMessageBox::No);
        if (answer != QMessageBox::Yes) {
            status_label_->setText(tx("status_action_canceled", "❌ Action canceled"));
            return false;
        }
    }
    return true;
}

void MainWindow::on_action_progress(int percent, const QString& message) {
    // The message first, so that whoever watches the bar reads the matching text.
    status_label_->setText(message);
    progress_bar_->setValue(percent);
}

void MainWindow::on_item_done(const quorlin::ScanItem& item, bool success) {
    if (!success || !action_tab_) return;
    std::vector<ScanItem>& list = mutable_list_for(*action_tab_);
    std::vector<ScanItem> kept;
    kept.reserve(list.size());
    for (const auto& entry : list)
        if (!(entry == item)) kept.push_back(entry);
    list = std::move(kept);
}

void MainWindow::on_action_complete(int success, int total) {
    const std::optional<Tab> tab = action_tab_;
    try {
        status_label_->setText(tx("status_complete", "✅ Complete:") + " " +
                               QString("%1/%2 successful").arg(success).arg(total));
        progress_bar_->setValue(100);
        if (tab && tab_entry(*tab).event != nullptr) {
            try {
                telemetry->track_event(tab_entry(*tab).event, json{{"success", success}, {"total", total}});
            } catch (...) {
                logger().debug("Telemetry error: " + current_error_text());
            }
        }
        update_counters();
        // Without a started action there is no tab to go back to: no tab's name.
        if (tab)
            switch_tab(*tab);
        else
            switch_tab(std::string());
        logger().info("Action completed: " + std::to_string(success) + "/" + std::to_string(total) + " successful");
        QString counts = QString("%1 out of %2 items processed.").arg(success).arg(total);
        // A disable is undone from the Backups window: name the set to take.
        if (tab == Tab::Startup && action_backup_id_)
            counts += "\n\n" + tx("summary_restore_point", "Restore point: {id} (Backups)")
                                    .replace(QStringLiteral("{id}"), q(*action_backup_id_));
        // A batch with failures is not reported as a success.
        if (success == total) {
            QMessageBox::information(this, "Action Complete", "Operation completed successfully!\n\n" + counts);
        } else {
            QMessageBox::warning(this, "Action Complete", "Operation completed with errors.\n\n" + counts);
        }
    } catch (...) {
        logger().error("Error handling action completion: " + current_error_text());
    }
    action_running_ = false;
    scan_button_->setEnabled(true);
    progress_bar_->setValue(0);
}

void MainWindow::on_action_error(const QString& error) {
    action_running_ = false;
    status_label_->setText("❌ Action error: " + error);
    progress_bar_->setValue(0);
    scan_button_->setEnabled(true);
    logger().error("Action error: " + error.toStdString());
    QMessageBox::warning(this, "Action Error", "An error occurred:\n" + error);
}

// --- Helpers

void MainWindow::update_counters() {
    for (const TabEntry& tab_def : kTabs) {
        const auto& items = list_for(tab_def.tab);
        // What Windows itself keeps from starting is not a program that starts.
        const auto counted = std::count_if(items.begin(), items.end(), [](const ScanItem& item) {
            const auto* startup = std::get_if<StartupItem>(&item);
            return startup == nullptr || !startup->turned_off_by_windows;
        });
        stat_cards_[index_of(tab_def.tab)]->set_value(QString::number(counted));
    }
    update_accessible_texts();
}

void MainWindow::update_accessible_texts() {
    lang_button_->setAccessibleName(tx("a11y_language", "Language"));
    for (const TabEntry& tab_def : kTabs) {
        const std::size_t i = index_of(tab_def.tab);
        const std::string name = tab_def.name;
        // Read aloud, a leading symbol is noise: the tab's words name it.
        const QString label = without_leading_symbols(tab_buttons_[i]->text());
        tab_buttons_[i]->setAccessibleName(label);
        tab_buttons_[i]->setAccessibleDescription(tx("a11y_tab_" + name, tab_def.tab_description));
        StatCard* card = stat_cards_[i];
        card->setAccessibleName(label + ": " + card->value_label->text());
        card->setAccessibleDescription(tx("a11y_stat_" + name, tab_def.stat_description));
    }
}

bool MainWindow::finish_workers() {
    if (scan_worker) {
        QObject::disconnect(scan_worker.get(), nullptr, this, nullptr);
        if (scan_worker->isRunning()) {
            scan_worker->requestInterruption();
            if (scanner) scanner->request_stop();
        }
    }
    if (action_worker) {
        QObject::disconnect(action_worker.get(), nullptr, this, nullptr);
        if (action_worker->isRunning()) {
            action_worker->requestInterruption();
            if (updater) updater->request_stop();
        }
    }
    // What the workers have posted is no longer wanted.
    QCoreApplication::removePostedEvents(this, QEvent::MetaCall);
    scan_running_ = false;
    action_running_ = false;
    // Connected after the purge, so that an end already posted is not lost; a
    // worker that ended meanwhile is seen by workers_running below.
    if (scan_worker) connect(scan_worker.get(), &QThread::finished, this, &MainWindow::worker_ended);
    if (action_worker) connect(action_worker.get(), &QThread::finished, this, &MainWindow::worker_ended);
    return workers_running();
}

bool MainWindow::workers_running() const {
    return (scan_worker && scan_worker->isRunning()) || (action_worker && action_worker->isRunning());
}

void MainWindow::worker_ended() {
    if (workers_running()) return;
    if (close_grace_timer_) close_grace_timer_->stop();
    if (scanner) scanner->reset_stop();
    if (updater) updater->reset_stop();
    if (!closing_) return;
    // A hidden window's close does not make Qt quit: the last window does it itself.
    const bool quit = last_window();
    if (close() && quit) QCoreApplication::quit();
}

bool MainWindow::last_window() const {
    if (!QGuiApplication::quitOnLastWindowClosed() || !testAttribute(Qt::WA_QuitOnClose)) return false;
    // Qt's own rule: owned windows, tooltips and popups keep no application alive.
    for (const QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget == this || !widget->isVisible() || widget->parentWidget() != nullptr) continue;
        const Qt::WindowType type = widget->windowType();
        if (type == Qt::ToolTip || type == Qt::Popup || !widget->testAttribute(Qt::WA_QuitOnClose)) continue;
        return false;
    }
    return true;
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (finish_workers()) {
        hide();
        event->ignore();
        if (!closing_) logger().info("Window closed - waiting for the running task to stop");
        closing_ = true;
        // Only a scan is ever given up; an action's current item always finishes.
        if (scan_worker && scan_worker->isRunning()) {
            if (!close_grace_timer_) {
                close_grace_timer_ = new QTimer(this);
                close_grace_timer_->setSingleShot(true);
                connect(close_grace_timer_, &QTimer::timeout, this, [this] {
                    if (!closing_ || !scan_worker || !scan_worker->isRunning()) return;
                    logger().warning("Scan still running after the window closed - ending the process");
                    abandon_scan();
                });
            }
            if (!close_grace_timer_->isActive()) close_grace_timer_->start(close_grace);
        }
        return;
    }
    closing_ = false;
    if (close_grace_timer_) close_grace_timer_->stop();
    scan_button_->setEnabled(true);
    progress_bar_->setValue(0);
    QMainWindow::closeEvent(event);
}

void MainWindow::abandon_scan() { std::_Exit(EXIT_SUCCESS); }

}  // namespace quorlin::ui
