#include "ui/styles.h"

#include <QApplication>
#include <stdexcept>

#include "utils/logging.h"

// The theme's images are compiled into the static UI library, whose resource
// object nothing would link into a program or a test unless this refers to it.
// Outside any namespace, as Q_INIT_RESOURCE requires; registering twice is harmless.
static void register_theme_images() { Q_INIT_RESOURCE(theme); }

namespace quorlin::ui {

namespace {

// ${name} stands for the colour of that name; everything else is copied as is.
constexpr std::string_view kTemplate = R"QSS(/* ==================== Main Window ==================== */
QMainWindow {
    background-color: ${background};
}

/* ==================== Primary Buttons ==================== */
QPushButton {
    background-color: ${crust};
    color: ${blue};
    border: 1px solid ${surface0};
    border-radius: 8px;
    padding: 8px 12px;
    font-size: 12px;
    font-weight: 600;
    min-height: 24px;
}

QPushButton:hover {
    background-color: ${base};
    border-color: ${blue};
}

QPushButton:pressed {
    background-color: ${mantle};
}

QPushButton:disabled {
    background-color: ${surface0};
    color: ${surface2};
    border-color: ${surface0};
}

/* ==================== Action Button ==================== */
QPushButton#actionButton {
    background-color: ${blue};
    color: white;
    border: none;
    font-weight: bold;
}

QPushButton#actionButton:hover {
    background-color: #A8C4FA;
}

QPushButton#actionButton:pressed {
    background-color: #7A9FE8;
}

QPushButton#actionButton:disabled {
    background-color: ${surface0};
    color: ${surface2};
}

/* ==================== Tab Buttons ==================== */
QPushButton#tabButton {
    background-color: transparent;
    color: ${overlay0};
    border: none;
    border-bottom: 2px solid transparent;
    border-radius: 0px;
    padding: 8px 16px;
    font-size: 13px;
    font-weight: 600;
}

QPushButton#tabButton:hover {
    border-bottom: 2px solid ${surface0};
}

QPushButton#tabButton[active="true"] {
    color: ${blue};
    border-bottom: 2px solid ${blue};
    font-weight: bold;
}

/* ==================== Labels ==================== */
QLabel {
    color: ${text};
    background-color: transparent;
}

QLabel#titleLabel {
    color: ${blue};
    font-size: 16px;
    font-weight: bold;
}

QLabel#subtitleLabel {
    color: ${surface2};
    font-size: 11px;
}

QLabel#statusLabel {
    color: ${surface2};
    font-size: 12px;
}

QLabel#countLabel {
    color: ${surface2};
    font-size: 11px;
}

/* ==================== Check Boxes ==================== */
QCheckBox {
    color: ${text};
    spacing: 8px;
    background-color: transparent;
}

QCheckBox::indicator {
    width: 18px;
    height: 18px;
    border: 2px solid ${surface0};
    border-radius: 4px;
    background-color: ${crust};
}

QCheckBox::indicator:hover {
    border-color: ${blue};
}

QCheckBox::indicator:checked {
    background-color: ${blue};
    border-color: ${blue};
    image: url(${checkmark});
}

QCheckBox::indicator:disabled {
    background-color: ${surface0};
    border-color: ${surface0};
}

/* ==================== Progress Bar ==================== */
QProgressBar {
    background-color: ${mantle};
    border: none;
    border-radius: 3px;
    height: 6px;
    text-align: center;
    color: transparent;
}

QProgressBar::chunk {
    background-color: ${blue};
    border-radius: 3px;
}

QProgressBar[error="true"]::chunk {
    background-color: ${red};
}

QProgressBar[success="true"]::chunk {
    background-color: ${green};
}

/* ==================== Scroll Area ==================== */
QScrollArea {
    border: none;
    background-color: transparent;
}

QScrollArea > QWidget > QWidget {
    background-color: transparent;
}

/* ==================== Vertical Scroll Bar ==================== */
QScrollBar:vertical {
    background: ${crust};
    width: 10px;
    border-radius: 5px;
    margin: 0px;
}

QScrollBar::handle:vertical {
    background: ${surface0};
    border-radius: 5px;
    min-height: 20px;
}

QScrollBar::handle:vertical:hover {
    background: ${surface2};
}

QScrollBar::handle:vertical:pressed {
    background: ${overlay0};
}

QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical {
    height: 0px;
}

QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical {
    background: none;
}

/* ==================== Horizontal Scroll Bar ==================== */
QScrollBar:horizontal {
    background: ${crust};
    height: 10px;
    border-radius: 5px;
    margin: 0px;
}

QScrollBar::handle:horizontal {
    background: ${surface0};
    border-radius: 5px;
    min-width: 20px;
}

QScrollBar::handle:horizontal:hover {
    background: ${surface2};
}

QScrollBar::add-line:horizontal, QScrollBar::sub-line:horizontal {
    width: 0px;
}

QScrollBar::add-page:horizontal, QScrollBar::sub-page:horizontal {
    background: none;
}

/* ==================== Frames and Cards ==================== */
QFrame {
    background-color: transparent;
    border: none;
}

QFrame#itemCard {
    background-color: ${mantle};
    border: 1px solid ${base};
    border-radius: 10px;
}

QFrame#itemCard:hover {
    border-color: ${surface0};
}

QFrame#statCard {
    background-color: ${crust};
    border: 1px solid ${base};
    border-radius: 12px;
}

QFrame#contentArea {
    background-color: ${crust};
    border: 1px solid ${base};
    border-radius: 15px;
}

/* ==================== Tool Tips ==================== */
QToolTip {
    background-color: ${surface0};
    color: ${text};
    border: 1px solid ${surface1};
    border-radius: 4px;
    padding: 4px 8px;
    font-size: 11px;
}

/* ==================== Menus ==================== */
QMenu {
    background-color: ${crust};
    border: 1px solid ${surface0};
    border-radius: 8px;
    padding: 4px;
}

QMenu::item {
    background-color: transparent;
    color: ${text};
    padding: 6px 16px;
    border-radius: 4px;
}

QMenu::item:selected {
    background-color: ${surface0};
}

QMenu::item:disabled {
    color: ${surface2};
}

/* ==================== Custom Properties ==================== */
*[category="programs"] {
    accent-color: ${blue};
}

*[category="drivers"] {
    accent-color: ${green};
}

*[category="cleanup"] {
    accent-color: ${red};
}

*[category="startup"] {
    accent-color: ${peach};
}
)QSS";

// The main window's own widgets, by the object names and properties it gives them.
constexpr std::string_view kWindowTemplate = R"QSS(
/* ==================== Main Window Parts ==================== */
QLabel#title_label {
    color: ${blue};
    font-size: 16px;
    font-weight: bold;
}

QPushButton[tab_shown="false"] {
    color: ${overlay1};
}

QPushButton[tab_shown="true"] {
    color: ${blue};
    font-weight: bold;
}

/* Dark text on the blue button: white on it reads at 2 : 1 only. */
QPushButton#actionButton:enabled {
    color: ${crust};
}

QListView#item_list {
    background-color: ${crust};
    border: 1px solid ${base};
    border-radius: 15px;
}

QLabel#empty_label {
    color: ${overlay1};
    font-size: 14px;
}

QLabel#status_label {
    color: ${overlay1};
    font-size: 12px;
}

QLabel#selected_count_label {
    color: ${overlay1};
    font-size: 11px;
}

quorlin--ui--StatCard, quorlin--ui--StatCard QLabel {
    background-color: ${crust};
    border: 1px solid ${base};
    border-radius: 12px;
    padding: 10px;
}

QLabel#stat_title {
    font-size: 10px;
    font-weight: bold;
}

QLabel#stat_title[accent="blue"] { color: ${blue}; }
QLabel#stat_title[accent="green"] { color: ${green}; }
QLabel#stat_title[accent="red"] { color: ${red}; }
QLabel#stat_title[accent="peach"] { color: ${peach}; }

QLabel#stat_value {
    color: white;
    font-size: 22px;
    font-weight: bold;
}
)QSS";

// Rules the window's sheet leaves out because it styles a main window only:
// top-level dialogs and message boxes would keep the platform's light grey
// under the sheet's light text, and its radio buttons draw their dot in that
// text colour on white. Given to the whole application after the window's rules.
constexpr std::string_view kDialogTemplate = R"QSS(
/* ==================== Dialogs and Message Boxes ==================== */
QDialog {
    background-color: ${base};
}

QRadioButton {
    color: ${text};
    spacing: 8px;
    background-color: transparent;
}

QRadioButton::indicator {
    width: 18px;
    height: 18px;
    border: 2px solid ${overlay1};
    border-radius: 11px;
    background-color: ${crust};
}

QRadioButton::indicator:hover {
    border-color: ${blue};
}

QRadioButton::indicator:checked {
    border-color: ${blue};
    background-color: qradialgradient(cx: 0.5, cy: 0.5, radius: 0.5, fx: 0.5, fy: 0.5, stop: 0 ${blue}, stop: 0.5 ${blue}, stop: 0.56 ${crust}, stop: 1 ${crust});
}

QLabel#welcomeText {
    color: white;
    font-size: 12px;
}

QComboBox, QTimeEdit {
    background-color: ${crust};
    color: ${text};
    border: 1px solid ${surface1};
    border-radius: 6px;
    padding: 4px 8px;
    min-width: 90px;
    selection-background-color: ${surface0};
    selection-color: ${text};
}

QComboBox:hover, QComboBox:focus, QTimeEdit:hover, QTimeEdit:focus {
    border-color: ${blue};
}

QComboBox QAbstractItemView {
    background-color: ${mantle};
    color: ${text};
    border: 1px solid ${surface1};
    selection-background-color: ${surface0};
    selection-color: ${text};
}

QListWidget {
    background-color: ${mantle};
    color: ${text};
    border: 1px solid ${surface0};
    border-radius: 6px;
}

QListWidget::item:selected {
    background-color: ${surface0};
    color: ${text};
}

QLabel#settingsHeader {
    color: ${blue};
    font-size: 14px;
    font-weight: bold;
}
)QSS";

// Writes the colour of each ${name} (and the check mark's place for
// ${checkmark}) into `text`; a name the table lacks throws std::out_of_range.
std::string fill_in(std::string_view text, const ColorTable& colors) {
    std::string out;
    out.reserve(text.size() + 1024);
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t open = text.find("${", pos);
        if (open == std::string_view::npos) {
            out.append(text.substr(pos));
            break;
        }
        out.append(text.substr(pos, open - pos));
        const std::size_t close = text.find('}', open);
        const std::string_view name = text.substr(open + 2, close - open - 2);
        if (name == "checkmark")
            out.append(CHECKMARK_RESOURCE);
        else
            out.append(colors.at(name));
        pos = close + 1;
    }
    return out;
}

}  // namespace

const std::string CHECKMARK_SVG =
    "<svg width=\"12\" height=\"10\" viewBox=\"0 0 12 10\" fill=\"none\" xmlns=\"http://www.w3.org/2000/svg\">\n"
    "<path d=\"M10.5 1.5L4 8L1.5 5.5\" stroke=\"white\" stroke-width=\"2\" stroke-linecap=\"round\" "
    "stroke-linejoin=\"round\"/>\n"
    "</svg>\n";

QString build_style_sheet(const ColorTable& colors) {
    // Every sheet names the check mark: its image must be there when Qt looks.
    register_theme_images();
    return QString::fromStdString(fill_in(kTemplate, colors));
}

const QString CATPPUCCIN_MOCHA = build_style_sheet(COLORS);
const QString CATPPUCCIN_LATTE = QStringLiteral("/* Light theme - to be implemented */");
const QString CATPPUCCIN_FRAPPE = QStringLiteral("/* Darker variant - to be implemented */");

const QString WINDOW_STYLE_SHEET = CATPPUCCIN_MOCHA + QString::fromStdString(fill_in(kWindowTemplate, COLORS));

QColor theme_color(std::string_view name) {
    if (name == "white") return QColor(Qt::white);
    const std::string_view value = COLORS.at(name);
    return QColor(QLatin1StringView(value.data(), static_cast<qsizetype>(value.size())));
}

QString list_dialog_style() {
    const auto color = [](std::string_view name) { return theme_color(name).name(); };
    return QStringLiteral(
               "QTreeView, QPlainTextEdit { background-color: %1; color: %2; border: 1px solid %3; "
               "border-radius: 8px; padding: 4px; }"
               "QTreeView::item { padding: 4px; }"
               "QTreeView::item:selected { background-color: %4; color: %2; }"
               "QHeaderView::section { background-color: %5; color: %6; border: none; padding: 6px; }")
        .arg(color("crust"), color("text"), color("surface0"), color("surface1"), color("mantle"),
             color("subtext1"));
}

const QString APPLICATION_STYLE_SHEET = WINDOW_STYLE_SHEET + QString::fromStdString(fill_in(kDialogTemplate, COLORS));

void apply_application_theme() {
    try {
        auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
        if (app == nullptr) throw std::logic_error("no QApplication is running");
        app->setStyleSheet(APPLICATION_STYLE_SHEET);
    } catch (...) {
        logger().warning("Could not apply the application style sheet: " + current_error_text());
    }
}

}  // namespace quorlin::ui
