#include "ui/main_window.h"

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
#include <QVBoxLayout>
#include <algorithm>
#include <array>
#include <stdexcept>

#include "config/settings.h"
#include "core/backup.h"
#include "core/cleaner.h"
#include "core/scanner.h"
#include "core/updater.h"
#include "platform/machine.h"
#include "utils/i18n.h"
#include "utils/logging.h"
#include "utils/telemetry.h"

#if __has_include("ui/dialogs.h")
#include "ui/dialogs.h"
#define QUORLIN_WINDOW_HAS_DIALOGS 1
#endif
#if __has_include("ui/styles.h")
#include "ui/styles.h"
#define QUORLIN_WINDOW_HAS_STYLES 1
#endif
#if __has_include("utils/icon.h")
#include "utils/icon.h"
#define QUORLIN_WINDOW_HAS_ICON 1
#endif

namespace quorlin::ui {

namespace {

constexpr const char* kScrollAreaStyle =
    "QScrollArea { background-color: #11111B; border: 1px solid #1E1E2E; border-radius: 15px; }";
constexpr const char* kStatCardStyle =
    "QFrame { background-color: #11111B; border: 1px solid #1E1E2E; border-radius: 12px; padding: 10px; }";
constexpr const char* kItemCardStyle =
    "QFrame { background-color: #181825; border: 1px solid #1E1E2E; border-radius: 10px; padding: 10px; "
    "margin: 4px; }";
constexpr const char* kInactiveTabStyle = "color: #6C7086;";
constexpr const char* kActiveTabStyle = "color: #89B4FA; font-weight: bold;";
constexpr const char* kMutedStyle = "color: #585B70; font-size: 14px;";

struct TabSpec {
    const char* name;
    const char* initial_text;
    const char* key;
    const char* stat_title;
    const char* color;
    const char* action_text;
    const char* event;  // statistics event of a completed batch; nullptr: none
};

constexpr std::array<TabSpec, 4> kTabs = {{
    {"programs", "💻 SOFTWARE", "tab_software", "SOFTWARE", "#89B4FA", "⚡ UPDATE", "update_completed"},
    {"drivers", "🔧 DRIVERS", "tab_drivers", "DRIVERS", "#A6E3A1", "🔧 UPDATE", "driver_update_completed"},
    {"cleanup", "🧹 CLEANUP", "tab_cleanup", "CLEANUP", "#F38BA8", "🧹 CLEAN", "cleanup_completed"},
    {"startup", "🚀 STARTUP", "tab_startup", "STARTUP", "#FAB387", "🚫 DISABLE", nullptr},
}};

const TabSpec* find_tab(const std::string& name) {
    for (const auto& tab_def : kTabs)
        if (name == tab_def.name) return &tab_def;
    return nullptr;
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

// The checkbox of one list entry: the first one inside a frame (labels are frames too).
QCheckBox* entry_checkbox(QLayoutItem* entry) {
    auto* frame = entry ? qobject_cast<QFrame*>(entry->widget()) : nullptr;
    return frame ? frame->findChild<QCheckBox*>() : nullptr;
}

class SharedSettings : public SettingsService {
public:
    explicit SharedSettings(Settings& store) : store_(store) {}
    json get(const std::string& key, const json& default_value) const override { return store_.get(key, default_value); }
    bool set(const std::string& key, const json& value) override { return store_.set(key, value); }

private:
    Settings& store_;
};

class SharedBackupManager : public BackupService {
public:
    explicit SharedBackupManager(BackupManager& manager) : manager_(manager) {}
    std::optional<std::string> create_backup(const std::string& description) override {
        return manager_.create_backup(description);
    }

private:
    BackupManager& manager_;
};

class SharedTelemetry : public TelemetryService {
public:
    explicit SharedTelemetry(Telemetry& telemetry) : telemetry_(telemetry) {}
    bool track_event(const std::string& event, const std::optional<json>& data) override {
        return telemetry_.track_event(event, data);
    }
    json get_stats_summary() override { return telemetry_.get_stats_summary(); }

private:
    Telemetry& telemetry_;
};

}  // namespace

// --- Stand-ins

FallbackSettings::FallbackSettings()
    : values(json{{"first_run", false},
                  {"backup_before_clean", false},
                  {"confirm_recycle_bin", true},
                  {"auto_check_updates", false},
                  {"enable_driver_updates", false}}) {}

json FallbackSettings::get(const std::string& key, const json& default_value) const {
    const auto it = values.find(key);
    return it == values.end() ? default_value : *it;
}

bool FallbackSettings::set(const std::string& key, const json& value) {
    values[key] = value;
    return false;  // nothing was saved
}

std::optional<std::string> FallbackBackupManager::create_backup(const std::string&) { return std::nullopt; }
std::vector<json> FallbackBackupManager::list_backups() { return {}; }
bool FallbackBackupManager::restore_backup(const std::string&) { return false; }

bool FallbackTelemetry::track_event(const std::string&, const std::optional<json>&) { return false; }
json FallbackTelemetry::get_stats_summary() { return json::object(); }

// --- StatCard

StatCard::StatCard(const QString& title, const QString& value, const QString& color, QWidget* parent)
    : QFrame(parent) {
    setFrameShape(QFrame::StyledPanel);
    setStyleSheet(kStatCardStyle);
    auto* layout = new QVBoxLayout(this);
    title_label = new QLabel(title, this);
    title_label->setObjectName("stat_title");
    title_label->setStyleSheet(QString("color: %1; font-size: 10px; font-weight: bold;").arg(color));
    title_label->setAlignment(Qt::AlignCenter);
    value_label = new QLabel(value, this);
    value_label->setObjectName("stat_value");
    value_label->setStyleSheet("color: white; font-size: 22px; font-weight: bold;");
    value_label->setAlignment(Qt::AlignCenter);
    layout->addWidget(title_label);
    layout->addWidget(value_label);
}

void StatCard::set_value(const QString& text) { value_label->setText(text); }

// --- Construction

MainWindow::MainWindow() : QMainWindow(nullptr), machine_(platform::current_machine()) { construct(nullptr); }

MainWindow::MainWindow(const WindowServices& services) : QMainWindow(nullptr), machine_(services.machine) {
    construct(&services);
}

MainWindow::~MainWindow() { finish_workers(); }

void MainWindow::construct(const WindowServices* given) {
    register_record_types();
    try {
        logger().info("Initializing MainWindow...");
        logger().debug("Loading settings...");
        if (given != nullptr) {
            if (given->settings) settings = std::make_unique<SharedSettings>(*given->settings);
            if (given->backup_manager) backup_manager = std::make_unique<SharedBackupManager>(*given->backup_manager);
            if (given->telemetry) telemetry = std::make_unique<SharedTelemetry>(*given->telemetry);
        } else {
            // A service that cannot be created leaves the window working on its stand-in.
            try {
                settings = std::make_unique<SharedSettings>(quorlin::settings());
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
        if (!settings) settings = std::make_unique<FallbackSettings>();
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
        if (!settings) settings = std::make_unique<FallbackSettings>();
        if (!backup_manager) backup_manager = std::make_unique<FallbackBackupManager>();
        if (!telemetry) telemetry = std::make_unique<FallbackTelemetry>();
        try {
            QMessageBox::critical(this, "Initialization Error",
                                  q("Failed to initialize application:\n" + message + "\n\nCheck logs for details."));
        } catch (...) {
        }
    }
}

void MainWindow::init_ui() {
    setWindowTitle("Quorlin Optimizer Pro");
    setMinimumSize(800, 700);

    try {
#ifdef QUORLIN_WINDOW_HAS_ICON
        const auto icon_path = get_or_create_icon();
        if (icon_path) {
            setWindowIcon(QIcon(path_text(*icon_path)));
            logger().debug("Application icon set: " + path_text(*icon_path).toStdString());
        } else {
            logger().warning("Could not create application icon");
        }
#else
        logger().warning("Could not create application icon");
#endif
    } catch (...) {
        logger().warning("Error setting icon: " + current_error_text());
    }

    resize(900, 780);

    try {
#ifdef QUORLIN_WINDOW_HAS_STYLES
        setStyleSheet(CATPPUCCIN_MOCHA);
#endif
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
    title_label = new QLabel(tx("title"), central);
    title_label->setObjectName("title_label");
    title_label->setStyleSheet("color: #89B4FA; font-size: 16px; font-weight: bold;");
    title_row->addWidget(title_label);
    title_row->addStretch();
    lang_button = new QPushButton(q(json_text(settings->get("language", "en"))).toUpper(), central);
    lang_button->setObjectName("lang_button");
    lang_button->setMaximumWidth(80);
    title_row->addWidget(lang_button, 0, Qt::AlignRight);
    settings_button = new QPushButton(tx("settings"), central);
    settings_button->setObjectName("settings_button");
    settings_button->setMaximumWidth(100);
    title_row->addWidget(settings_button, 0, Qt::AlignRight);
    main_layout->addLayout(title_row);
    connect(lang_button, &QPushButton::clicked, this, [this] { show_language_dialog(); });
    connect(settings_button, &QPushButton::clicked, this, [this] { show_settings_dialog(); });

    // Counters and tab buttons, one per tab
    const std::array<StatCard**, 4> cards = {&stat_programs, &stat_drivers, &stat_cleanup, &stat_startup};
    const std::array<QPushButton**, 4> buttons = {&tab_programs, &tab_drivers, &tab_cleanup, &tab_startup};
    auto* counters = new QGridLayout();
    auto* tab_row = new QHBoxLayout();
    tab_row->addStretch();
    for (std::size_t i = 0; i < kTabs.size(); ++i) {
        const TabSpec& tab_def = kTabs[i];
        auto* card = new StatCard(tab_def.stat_title, "0", tab_def.color, central);
        card->setObjectName(QString("stat_") + tab_def.name);
        counters->addWidget(card, 0, static_cast<int>(i));
        *cards[i] = card;

        auto* button = new QPushButton(tab_def.initial_text, central);
        button->setObjectName(QString("tab_") + tab_def.name);
        button->setMinimumWidth(120);
        tab_row->addWidget(button);
        const std::string name = tab_def.name;
        connect(button, &QPushButton::clicked, this, [this, name] { switch_tab(name); });
        *buttons[i] = button;
    }
    tab_row->addStretch();
    main_layout->addLayout(counters);
    main_layout->addLayout(tab_row);

    // Item list
    scroll_area = new QScrollArea(central);
    scroll_area->setObjectName("scroll_area");
    scroll_area->setWidgetResizable(true);
    scroll_area->setStyleSheet(kScrollAreaStyle);
    items_widget = new QWidget();
    items_widget->setObjectName("items_widget");
    items_layout = new QVBoxLayout(items_widget);
    items_layout->setAlignment(Qt::AlignTop);
    scroll_area->setWidget(items_widget);
    main_layout->addWidget(scroll_area, 1);
    // Built and translated, but the list shows its own fixed message.
    empty_label = new QLabel(tx("empty_state"), this);
    empty_label->setObjectName("empty_label");
    empty_label->setAlignment(Qt::AlignCenter);
    empty_label->setStyleSheet(kMutedStyle);
    empty_label->hide();

    status_label = new QLabel(tx("status_ready"), central);
    status_label->setObjectName("status_label");
    status_label->setStyleSheet("color: #585B70; font-size: 12px;");
    status_label->setAlignment(Qt::AlignCenter);
    main_layout->addWidget(status_label);

    progress_bar = new QProgressBar(central);
    progress_bar->setObjectName("progress_bar");
    progress_bar->setMaximum(100);
    progress_bar->setValue(0);
    main_layout->addWidget(progress_bar);

    // Bottom row
    auto* bottom_row = new QHBoxLayout();
    select_all_checkbox = new QCheckBox(tx("select_all"), central);
    select_all_checkbox->setObjectName("select_all_checkbox");
    connect(select_all_checkbox, &QCheckBox::clicked, this, [this] { toggle_select_all(); });
    bottom_row->addWidget(select_all_checkbox);
    selected_count_label = new QLabel("0 " + tx("items_selected"), central);
    selected_count_label->setObjectName("selected_count_label");
    selected_count_label->setStyleSheet("color: #585B70; font-size: 11px;");
    bottom_row->addWidget(selected_count_label);
    bottom_row->addStretch();
    scan_button = new QPushButton(tx("scan_system"), central);
    scan_button->setObjectName("scan_button");
    scan_button->setMinimumWidth(140);
    connect(scan_button, &QPushButton::clicked, this, [this] { start_scan(); });
    bottom_row->addWidget(scan_button);
    action_button = new QPushButton(tx("action_button"), central);
    action_button->setObjectName("actionButton");  // the style sheet styles it by this name
    action_button->setMinimumWidth(140);
    action_button->setEnabled(false);
    connect(action_button, &QPushButton::clicked, this, [this] { start_action(); });
    bottom_row->addWidget(action_button);
    main_layout->addLayout(bottom_row);

    switch_tab("programs");

    try {
        apply_translations();
    } catch (...) {
        logger().warning("Initial translation apply failed: " + current_error_text());
    }
}

// --- The list

const std::vector<ScanItem>* MainWindow::list_for(const std::string& tab) const {
    if (tab == "programs") return &programs;
    if (tab == "drivers") return &drivers;
    if (tab == "cleanup") return &cleanup_items;
    if (tab == "startup") return &startup_items;
    return nullptr;
}

std::vector<ScanItem>* MainWindow::mutable_list_for(const std::string& tab) {
    return const_cast<std::vector<ScanItem>*>(list_for(tab));
}

void MainWindow::switch_tab(const std::string& tab_name) {
    try {
        logger().info("Switching to tab: " + tab_name);
        current_tab = tab_name;
        if (select_all_checkbox) select_all_checkbox->setChecked(false);  // no clicked signal: handler not run

        for (QPushButton* button : {tab_programs, tab_drivers, tab_cleanup, tab_startup})
            if (button) button->setStyleSheet(kInactiveTabStyle);

        const TabSpec* tab_def = find_tab(tab_name);
        if (tab_def == nullptr) return;
        const std::array<QPushButton*, 4> buttons = {tab_programs, tab_drivers, tab_cleanup, tab_startup};
        QPushButton* active = buttons[static_cast<std::size_t>(tab_def - kTabs.data())];
        if (active) active->setStyleSheet(kActiveTabStyle);
        if (action_button) action_button->setText(tab_def->action_text);
        const std::vector<ScanItem>& items = *list_for(tab_name);
        logger().debug("Tab " + tab_name + ": " + std::to_string(items.size()) + " items to display");
        show_items(items);
    } catch (...) {
        const std::string message = current_error_text();
        logger().error("Error switching to tab " + tab_name + ": " + message, /*with_trace=*/true);
        set_status(q("Error: " + message));
    }
}

void MainWindow::show_items(const std::vector<ScanItem>& items) {
    try {
        if (!items_layout) throw std::runtime_error("the item list is not built");
        while (QLayoutItem* entry = items_layout->takeAt(0)) {
            if (QWidget* widget = entry->widget()) {
                widget->hide();
                widget->deleteLater();
            }
            delete entry;
        }

        if (items.empty()) {
            auto* message = new QLabel("⚡\nScan your system to start optimization", items_widget);
            message->setObjectName("empty_message");
            message->setAlignment(Qt::AlignCenter);
            message->setStyleSheet(kMutedStyle);
            items_layout->addWidget(message);
            update_selected_count();
            return;
        }

        for (std::size_t index = 0; index < items.size(); ++index) {
            try {
                items_layout->addWidget(create_item_widget(items[index]));
            } catch (...) {
                logger().error("Error creating widget for item " + std::to_string(index) + ": " + current_error_text());
            }
        }
        update_selected_count();
    } catch (...) {
        const std::string message = current_error_text();
        logger().error("Error in show_items: " + message, /*with_trace=*/true);
        set_status(q("Error displaying items: " + message));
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
        row->addLayout(text_column, 1);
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
        auto* label = new QLabel("Error: " + first_characters(message, 50), card);
        label->setObjectName("item_error");
        row->addWidget(label);
        return card;
    }
}

void MainWindow::toggle_select_all() {
    if (!items_layout || !select_all_checkbox) return;
    const bool checked = select_all_checkbox->isChecked();
    for (int i = 0; i < items_layout->count(); ++i)
        if (QCheckBox* checkbox = entry_checkbox(items_layout->itemAt(i))) checkbox->setChecked(checked);
}

void MainWindow::update_selected_count() {
    if (!items_layout) return;
    int count = 0;
    for (int i = 0; i < items_layout->count(); ++i) {
        QCheckBox* checkbox = entry_checkbox(items_layout->itemAt(i));
        if (checkbox && checkbox->isChecked()) ++count;
    }
    if (selected_count_label)
        selected_count_label->setText(QString::number(count) + " " + tx("items_selected", "items selected"));
    // A running scan or action keeps the button off whatever is ticked.
    set_enabled(action_button, count > 0 && !busy());
}

void MainWindow::apply_translations() {
    try {
        const std::string code = json_text(settings->get("language", "en"));
        logger().info("Applying translations (current lang: " + code + ")");
        if (title_label) title_label->setText(tx("title"));
        if (settings_button) settings_button->setText(tx("settings"));
        if (lang_button) lang_button->setText(q(code).toUpper());
        if (scan_button) scan_button->setText(tx("scan_system"));
        if (select_all_checkbox) select_all_checkbox->setText(tx("select_all"));
        if (tab_programs) tab_programs->setText(tx("tab_software"));
        if (tab_drivers) tab_drivers->setText(tx("tab_drivers"));
        if (tab_cleanup) tab_cleanup->setText(tx("tab_cleanup"));
        if (tab_startup) tab_startup->setText(tx("tab_startup"));
        set_status(tx("status_ready", "Ready"));
        if (empty_label) empty_label->setText(tx("empty_state"));
        if (action_button) action_button->setText(tx("action_button"));
        update_selected_count();
        logger().info("✓ Translations applied successfully");
    } catch (...) {
        logger().error("apply_translations error: " + current_error_text(), /*with_trace=*/true);
    }
}

// --- Dialogs

void MainWindow::show_welcome_wizard() {
#ifdef QUORLIN_WINDOW_HAS_DIALOGS
    SettingsService* service = settings.get();
    quorlin::ui::show_welcome_wizard(
        this, SettingsAccess([service](const std::string& key, const json& value) { return service->get(key, value); },
                             [service](const std::string& key, const json& value) { return service->set(key, value); }));
#endif
}

void MainWindow::show_language_dialog() {
#ifdef QUORLIN_WINDOW_HAS_DIALOGS
    SettingsService* service = settings.get();
    quorlin::ui::show_language_dialog(
        this,
        SettingsAccess([service](const std::string& key, const json& value) { return service->get(key, value); },
                       [service](const std::string& key, const json& value) { return service->set(key, value); }),
        [this] { apply_translations(); });
#endif
}

void MainWindow::show_settings_dialog() {
#ifdef QUORLIN_WINDOW_HAS_DIALOGS
    SettingsService* service = settings.get();
    quorlin::ui::show_settings_dialog(
        this, SettingsAccess([service](const std::string& key, const json& value) { return service->get(key, value); },
                             [service](const std::string& key, const json& value) { return service->set(key, value); }));
#endif
}

// --- Scan flow

std::unique_ptr<ScanWorker> MainWindow::make_scan_worker() { return std::make_unique<ScanWorker>(scanner.get()); }

void MainWindow::start_scan() {
    if (!scanner) {
        set_status("⚠️ Scanner not available - install dependencies");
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
        set_enabled(scan_button, false);
        set_enabled(action_button, false);
        set_progress(0);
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
    set_status(message);
    set_progress(percent);
}

void MainWindow::on_scan_complete(const quorlin::ScanResults& results) {
    try {
        programs = results.programs;
        drivers = results.drivers;
        cleanup_items = results.cleanup;
        startup_items = results.startup;
        update_counters();
        switch_tab(current_tab);
        set_status(tx("status_scan_complete", "✅ Scan complete!"));
        logger().info("Scan completed successfully");
    } catch (...) {
        const std::string message = current_error_text();
        logger().error("Error handling scan results: " + message);
        set_status(tx("status_error_processing", "⚠️ Error processing results:") + " " + q(message));
    }
    scan_running_ = false;
    set_enabled(scan_button, true);
    set_progress(0);
}

void MainWindow::on_scan_error(const QString& error) {
    scan_running_ = false;
    set_status(tx("status_scan_error", "❌ Scan error:") + " " + error);
    set_progress(0);
    set_enabled(scan_button, true);
    logger().error("Scan error: " + error.toStdString());
    QMessageBox::warning(this, tx("error_scan_title", "Scan Error"),
                         tx("error_scan_message", "An error occurred during scanning:") + "\n" + error);
}

// --- Action flow

bool MainWindow::has_component(const std::string& tab) const {
    if (tab == "programs" || tab == "drivers") return updater != nullptr;
    if (tab == "cleanup" || tab == "startup") return cleaner != nullptr;
    return false;
}

ActionFunction MainWindow::action_for(const std::string& tab) {
    if ((tab == "programs" || tab == "drivers") && !updater) return {};
    if ((tab == "cleanup" || tab == "startup") && !cleaner) return {};
    if (tab == "programs") {
        SystemUpdater* component = updater.get();
        return [component](const ScanItem& item) { return component->update_program(std::get<ProgramUpdate>(item)); };
    }
    if (tab == "drivers") {
        SystemUpdater* component = updater.get();
        return [component](const ScanItem& item) {
            if (const auto* entry = std::get_if<DriverItem>(&item)) return component->update_driver(*entry);
            if (const auto* record = std::get_if<DriverUpdate>(&item)) return component->update_driver(*record);
            throw std::invalid_argument("not a driver update: " + item_display(item));
        };
    }
    if (tab == "cleanup") {
        SystemCleaner* component = cleaner.get();
        return [component](const ScanItem& item) { return component->clean_item(std::get<CleanupItem>(item)); };
    }
    if (tab == "startup") {
        SystemCleaner* component = cleaner.get();
        return [component](const ScanItem& item) {
            return component->disable_startup_item(std::get<StartupItem>(item));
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
    const std::string tab = current_tab;
    try {
        if (!has_component(tab)) {
            const QString upper = q(tab).toUpper();
            set_status("⚠️ " + upper + " feature not available");
            logger().error(q(tab).toLower().toStdString() + " component is not available");
            QMessageBox::warning(this, "Feature Not Available",
                                 upper + " feature is not available. Please check dependencies.");
            return;
        }

        std::vector<ScanItem> selected;
        if (items_layout) {
            for (int i = 0; i < items_layout->count(); ++i) {
                QCheckBox* checkbox = entry_checkbox(items_layout->itemAt(i));
                if (!checkbox || !checkbox->isChecked()) continue;
                const QVariant carried = checkbox->property("_item");
                if (carried.canConvert<ScanItem>()) selected.push_back(carried.value<ScanItem>());
            }
        }
        if (selected.empty()) {
            set_status(tx("status_select_item", "⚠️ Please select at least one item!"));
            return;
        }

        if (tab == "drivers" && !is_true(settings->get("enable_driver_updates"))) {
            const auto answer = QMessageBox::question(
                this, tx("dialog_driver_updates", "Driver Updates"),
                tx("message_driver_warning",
                   "Driver updates can make direct system changes and may cause stability issues on some systems. "
                   "Do you want to enable driver updates?"),
                QMessageBox::Yes | QMessageBox::No);
            if (answer != QMessageBox::Yes) {
                set_status(tx("status_driver_canceled", "❌ Action canceled - driver updates disabled"));
                return;
            }
            settings->set("enable_driver_updates", true);
        }

        if (tab == "cleanup" && is_true(settings->get("backup_before_clean"))) {
            set_status(tx("status_creating_backup", "💾 Creating backup..."));
            if (status_label) status_label->repaint();  // the backup blocks the event loop
            bool failed_outright = false;
            std::optional<std::string> backup_id;
            try {
                backup_id = backup_manager->create_backup("Before cleanup");
            } catch (...) {
                failed_outright = true;
                logger().error("Backup error: " + current_error_text());
            }
            if (backup_id) {
                set_status(tx("status_backup_created", "✅ Backup created:") + " " + q(*backup_id));
            } else if (!failed_outright) {
                const auto answer =
                    QMessageBox::question(this, tx("dialog_backup_failed", "Backup Failed"),
                                          tx("message_backup_failed", "Backup failed. Continue anyway?"),
                                          QMessageBox::Yes | QMessageBox::No);
                if (answer != QMessageBox::Yes) {
                    set_status(tx("status_action_canceled", "❌ Action canceled"));
                    return;
                }
            }
        }

        ActionFunction action = action_for(tab);
        if (!action) {
            set_status(tx("status_action_not_available", "❌ Action not available"));
            return;
        }

        set_enabled(scan_button, false);
        set_enabled(action_button, false);
        set_progress(0);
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
        set_status(q("❌ Action error: " + message));
        set_progress(0);
        set_enabled(scan_button, true);
    }
}

void MainWindow::on_action_progress(int percent, const QString& message) {
    // The message first, so that whoever watches the bar reads the matching text.
    set_status(message);
    set_progress(percent);
}

void MainWindow::on_item_done(const quorlin::ScanItem& item, bool success) {
    if (!success) return;
    std::vector<ScanItem>* list = mutable_list_for(action_tab_);
    if (list == nullptr) return;
    std::vector<ScanItem> kept;
    kept.reserve(list->size());
    for (const auto& entry : *list)
        if (!(entry == item)) kept.push_back(entry);
    *list = std::move(kept);
}

void MainWindow::on_action_complete(int success, int total) {
    const std::string tab = action_tab_;
    try {
        set_status(tx("status_complete", "✅ Complete:") + " " + QString("%1/%2 successful").arg(success).arg(total));
        set_progress(100);
        const TabSpec* tab_def = find_tab(tab);
        if (tab_def != nullptr && tab_def->event != nullptr) {
            try {
                telemetry->track_event(tab_def->event, json{{"success", success}, {"total", total}});
            } catch (...) {
                logger().debug("Telemetry error: " + current_error_text());
            }
        }
        update_counters();
        switch_tab(tab);
        logger().info("Action completed: " + std::to_string(success) + "/" + std::to_string(total) + " successful");
        const QString counts = QString("%1 out of %2 items processed.").arg(success).arg(total);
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
    set_enabled(scan_button, true);
    set_progress(0);
}

void MainWindow::on_action_error(const QString& error) {
    action_running_ = false;
    set_status("❌ Action error: " + error);
    set_progress(0);
    set_enabled(scan_button, true);
    logger().error("Action error: " + error.toStdString());
    QMessageBox::warning(this, "Action Error", "An error occurred:\n" + error);
}

// --- Helpers

void MainWindow::update_counters() {
    const std::array<std::pair<StatCard*, const std::vector<ScanItem>*>, 4> counters = {{
        {stat_programs, &programs},
        {stat_drivers, &drivers},
        {stat_cleanup, &cleanup_items},
        {stat_startup, &startup_items},
    }};
    for (const auto& [card, list] : counters)
        if (card) card->set_value(QString::number(list->size()));
}

void MainWindow::set_status(const QString& text) {
    if (status_label) status_label->setText(text);
}

void MainWindow::set_progress(int value) {
    if (progress_bar) progress_bar->setValue(value);
}

void MainWindow::set_enabled(QWidget* widget, bool enabled) {
    if (widget) widget->setEnabled(enabled);
}

void MainWindow::finish_workers() {
    if (scan_worker) {
        QObject::disconnect(scan_worker.get(), nullptr, this, nullptr);
        scan_worker->wait();
    }
    if (action_worker) {
        QObject::disconnect(action_worker.get(), nullptr, this, nullptr);
        if (action_worker->isRunning()) {
            action_worker->requestInterruption();
            if (updater) updater->request_stop();
        }
        action_worker->wait();
        if (updater) updater->reset_stop();
    }
    // What the workers posted before they ended is no longer wanted.
    QCoreApplication::removePostedEvents(this, QEvent::MetaCall);
    scan_running_ = false;
    action_running_ = false;
}

void MainWindow::closeEvent(QCloseEvent* event) {
    finish_workers();
    set_enabled(scan_button, true);
    set_progress(0);
    QMainWindow::closeEvent(event);
}

}  // namespace quorlin::ui
