#include "ui/styles.h"

#include <QByteArray>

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

std::string make_checkmark_data_url(const std::string& svg) {
    const QByteArray encoded = QByteArray::fromStdString(svg).toBase64();
    return "data:image/svg+xml;base64," + encoded.toStdString();
}

}  // namespace

const std::string CHECKMARK_SVG =
    "<svg width=\"12\" height=\"10\" viewBox=\"0 0 12 10\" fill=\"none\" xmlns=\"http://www.w3.org/2000/svg\">\n"
    "<path d=\"M10.5 1.5L4 8L1.5 5.5\" stroke=\"white\" stroke-width=\"2\" stroke-linecap=\"round\" "
    "stroke-linejoin=\"round\"/>\n"
    "</svg>\n";

const std::string CHECKMARK_DATA_URL = make_checkmark_data_url(CHECKMARK_SVG);

QString build_style_sheet(const ColorTable& colors) {
    std::string out;
    out.reserve(kTemplate.size() + 1024);
    std::size_t pos = 0;
    while (pos < kTemplate.size()) {
        const std::size_t open = kTemplate.find("${", pos);
        if (open == std::string_view::npos) {
            out.append(kTemplate.substr(pos));
            break;
        }
        out.append(kTemplate.substr(pos, open - pos));
        const std::size_t close = kTemplate.find('}', open);
        const std::string_view name = kTemplate.substr(open + 2, close - open - 2);
        if (name == "checkmark")
            out.append(CHECKMARK_DATA_URL);
        else
            out.append(colors.at(name));
        pos = close + 1;
    }
    return QString::fromStdString(out);
}

const QString CATPPUCCIN_MOCHA = build_style_sheet(COLORS);
const QString CATPPUCCIN_LATTE = QStringLiteral("/* Light theme - to be implemented */");
const QString CATPPUCCIN_FRAPPE = QStringLiteral("/* Darker variant - to be implemented */");

}  // namespace quorlin::ui
