/*
 * Tests the theme in three layers: the colour table, the text of the style sheet built from it,
 * and what Qt paints with that sheet. For the text, parse breaks the sheet into Rule values, which
 * are compared one by one with a list written out by hand. The last test shows a real window,
 * grabs it as an image and measures the ticked box by pixel, which catches a sheet that reads
 * correctly but is not drawn, such as a missing tick image.
 */
#include <QApplication>
#include <QCheckBox>
#include <QImage>
#include <QMainWindow>
#include <QRegularExpression>
#include <QVBoxLayout>
#include <QWidget>
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "support/qt_app.h"
#include "ui/styles.h"

using namespace quorlin::ui;

namespace {

struct Rule {
    std::string selector;
    std::vector<std::string> declarations;
    // Declarations compare as an ordered list, so the same declarations in another order make a
    // different rule.
    bool operator==(const Rule&) const = default;
};

// Text of nothing but blanks gives an empty string, which parse uses to drop empty declarations.
// For "\n  color: red" b is 3 and e is 12, so 10 characters are kept.
std::string trim(const std::string& s) {
    const auto b = s.find_first_not_of(" \n\t");
    if (b == std::string::npos) return {};
    const auto e = s.find_last_not_of(" \n\t");
    return s.substr(b, e - b + 1);
}

// The sheet's rules in order, comments dropped.
std::vector<Rule> parse(const QString& sheet) {
    std::string text = sheet.toStdString();
    for (auto open = text.find("/*"); open != std::string::npos; open = text.find("/*")) {
        const auto close = text.find("*/", open);
        text.erase(open, close + 2 - open);
    }
    std::vector<Rule> rules;
    std::size_t pos = 0;
    while (true) {
        // Everything between the previous '}' and this '{' is the selector. The first '}' after it
        // ends the rule, so the parser handles flat rules only, not nested blocks.
        const auto open = text.find('{', pos);
        if (open == std::string::npos) break;
        const auto close = text.find('}', open);
        Rule rule{trim(text.substr(pos, open - pos)), {}};
        const std::string body = text.substr(open + 1, close - open - 1);
        std::size_t start = 0;
        while (start < body.size()) {
            auto semi = body.find(';', start);
            // The data URL holds a ';' of its own inside url(...).
            const auto paren = body.find("url(", start);
            // In "image: url(data:x;y); width: 1px" the first ';' is at 17, inside the brackets,
            // so the search is repeated from the ')' at 19 and finds the real end at 20. A url(
            // that starts after the ';' belongs to a later declaration and changes nothing.
            if (paren != std::string::npos && paren < semi) semi = body.find(';', body.find(')', paren));
            // The last declaration may lack its ';'. It then runs to the end of the body, and
            // start moves past the end, which stops the loop.
            if (semi == std::string::npos) semi = body.size();
            if (const auto d = trim(body.substr(start, semi - start)); !d.empty()) rule.declarations.push_back(d);
            start = semi + 1;
        }
        rules.push_back(std::move(rule));
        pos = close + 1;
    }
    // pos now stands just after the last '}', or at 0 when no rule was found, so stray text is
    // reported instead of being silently ignored.
    EXPECT_EQ(trim(text.substr(pos)), "") << "text after the last rule";
    return rules;
}

// A second copy, kept apart from CHECKMARK_SVG on purpose of comparison: the two must agree byte
// for byte, line breaks included, so a change to the drawing has to be made in both.
const std::string kCheckmarkSvg =
    "<svg width=\"12\" height=\"10\" viewBox=\"0 0 12 10\" fill=\"none\" xmlns=\"http://www.w3.org/2000/svg\">\n"
    "<path d=\"M10.5 1.5L4 8L1.5 5.5\" stroke=\"white\" stroke-width=\"2\" stroke-linecap=\"round\" "
    "stroke-linejoin=\"round\"/>\n"
    "</svg>\n";

TEST(Colors, TwentySevenUpperCaseColoursInTableOrder) {
    // Fatal on a mismatch, because the fixed positions read below, up to names[25], need a full
    // table.
    ASSERT_EQ(COLORS.size(), 27u);
    std::vector<std::string> names;
    for (const auto& [name, hex] : COLORS) {
        names.emplace_back(name);
        // Exactly six digits are wanted, so a short form such as #FFF fails as well as lower case.
        // The text is built from data and size, so it need not end in a null character.
        EXPECT_TRUE(QRegularExpression("^#[0-9A-F]{6}$").match(QString::fromUtf8(hex.data(), hex.size())).hasMatch())
            << name;
    }
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), 27u) << "duplicate names";
    EXPECT_EQ(names.front(), "rosewater");
    EXPECT_EQ(names[12], "blue");
    EXPECT_EQ(names[25], "crust");
    EXPECT_EQ(names.back(), "background");
    const std::pair<const char*, const char*> samples[] = {
        {"rosewater", "#F5E0DC"}, {"red", "#F38BA8"},  {"green", "#A6E3A1"},   {"peach", "#FAB387"},
        {"blue", "#89B4FA"},      {"text", "#CDD6F4"}, {"surface0", "#313244"}, {"mantle", "#181825"},
        {"crust", "#11111B"},     {"background", "#0B0B10"},
    };
    for (const auto& [name, hex] : samples) EXPECT_EQ(COLORS[name], hex) << name;
    // An unknown name throws from at() instead of yielding some default colour.
    EXPECT_THROW(COLORS.at("purple"), std::out_of_range);
}

TEST(StyleSheet, HoldsEveryRuleInOrderWithItsColoursWrittenIn) {
    // Order is part of the check because Qt lets the later of two equally specific rules win. A
    // button held down under the mouse matches both :hover and :pressed; :pressed comes second, so
    // its #181825 replaces #1E1E2E. The colours are literals, not lookups in COLORS, so a changed
    // table entry shows up here too.
    const std::vector<Rule> expected = {
        {"QMainWindow", {"background-color: #0B0B10"}},
        {"QPushButton",
         {"background-color: #11111B", "color: #89B4FA", "border: 1px solid #313244", "border-radius: 8px",
          "padding: 8px 12px", "font-size: 12px", "font-weight: 600", "min-height: 24px"}},
        {"QPushButton:hover", {"background-color: #1E1E2E", "border-color: #89B4FA"}},
        {"QPushButton:pressed", {"background-color: #181825"}},
        {"QPushButton:disabled", {"background-color: #313244", "color: #585B70", "border-color: #313244"}},
        {"QPushButton#actionButton",
         {"background-color: #89B4FA", "color: white", "border: none", "font-weight: bold"}},
        {"QPushButton#actionButton:hover", {"background-color: #A8C4FA"}},
        {"QPushButton#actionButton:pressed", {"background-color: #7A9FE8"}},
        {"QPushButton#actionButton:disabled", {"background-color: #313244", "color: #585B70"}},
        {"QPushButton#tabButton",
         {"background-color: transparent", "color: #6C7086", "border: none", "border-bottom: 2px solid transparent",
          "border-radius: 0px", "padding: 8px 16px", "font-size: 13px", "font-weight: 600"}},
        {"QPushButton#tabButton:hover", {"border-bottom: 2px solid #313244"}},
        {"QPushButton#tabButton[active=\"true\"]",
         {"color: #89B4FA", "border-bottom: 2px solid #89B4FA", "font-weight: bold"}},
        {"QLabel", {"color: #CDD6F4", "background-color: transparent"}},
        {"QLabel#titleLabel", {"color: #89B4FA", "font-size: 16px", "font-weight: bold"}},
        {"QLabel#subtitleLabel", {"color: #585B70", "font-size: 11px"}},
        {"QLabel#statusLabel", {"color: #585B70", "font-size: 12px"}},
        {"QLabel#countLabel", {"color: #585B70", "font-size: 11px"}},
        {"QCheckBox", {"color: #CDD6F4", "spacing: 8px", "background-color: transparent"}},
        {"QCheckBox::indicator",
         {"width: 18px", "height: 18px", "border: 2px solid #313244", "border-radius: 4px",
          "background-color: #11111B"}},
        {"QCheckBox::indicator:hover", {"border-color: #89B4FA"}},
        {"QCheckBox::indicator:checked",
         {"background-color: #89B4FA", "border-color: #89B4FA", "image: url(:/theme/checkmark.png)"}},
        {"QCheckBox::indicator:disabled", {"background-color: #313244", "border-color: #313244"}},
        {"QProgressBar",
         {"background-color: #181825", "border: none", "border-radius: 3px", "height: 6px", "text-align: center",
          "color: transparent"}},
        {"QProgressBar::chunk", {"background-color: #89B4FA", "border-radius: 3px"}},
        {"QProgressBar[error=\"true\"]::chunk", {"background-color: #F38BA8"}},
        {"QProgressBar[success=\"true\"]::chunk", {"background-color: #A6E3A1"}},
        {"QScrollArea", {"border: none", "background-color: transparent"}},
        {"QScrollArea > QWidget > QWidget", {"background-color: transparent"}},
        {"QScrollBar:vertical", {"background: #11111B", "width: 10px", "border-radius: 5px", "margin: 0px"}},
        {"QScrollBar::handle:vertical", {"background: #313244", "border-radius: 5px", "min-height: 20px"}},
        {"QScrollBar::handle:vertical:hover", {"background: #585B70"}},
        {"QScrollBar::handle:vertical:pressed", {"background: #6C7086"}},
        {"QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical", {"height: 0px"}},
        {"QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical", {"background: none"}},
        {"QScrollBar:horizontal", {"background: #11111B", "height: 10px", "border-radius: 5px", "margin: 0px"}},
        {"QScrollBar::handle:horizontal", {"background: #313244", "border-radius: 5px", "min-width: 20px"}},
        {"QScrollBar::handle:horizontal:hover", {"background: #585B70"}},
        {"QScrollBar::add-line:horizontal, QScrollBar::sub-line:horizontal", {"width: 0px"}},
        {"QScrollBar::add-page:horizontal, QScrollBar::sub-page:horizontal", {"background: none"}},
        {"QFrame", {"background-color: transparent", "border: none"}},
        {"QFrame#itemCard", {"background-color: #181825", "border: 1px solid #1E1E2E", "border-radius: 10px"}},
        {"QFrame#itemCard:hover", {"border-color: #313244"}},
        {"QFrame#statCard", {"background-color: #11111B", "border: 1px solid #1E1E2E", "border-radius: 12px"}},
        {"QFrame#contentArea", {"background-color: #11111B", "border: 1px solid #1E1E2E", "border-radius: 15px"}},
        {"QToolTip",
         {"background-color: #313244", "color: #CDD6F4", "border: 1px solid #45475A", "border-radius: 4px",
          "padding: 4px 8px", "font-size: 11px"}},
        {"QMenu", {"background-color: #11111B", "border: 1px solid #313244", "border-radius: 8px", "padding: 4px"}},
        {"QMenu::item",
         {"background-color: transparent", "color: #CDD6F4", "padding: 6px 16px", "border-radius: 4px"}},
        {"QMenu::item:selected", {"background-color: #313244"}},
        {"QMenu::item:disabled", {"color: #585B70"}},
        {"*[category=\"programs\"]", {"accent-color: #89B4FA"}},
        {"*[category=\"drivers\"]", {"accent-color: #A6E3A1"}},
        {"*[category=\"cleanup\"]", {"accent-color: #F38BA8"}},
        {"*[category=\"startup\"]", {"accent-color: #FAB387"}},
    };
    const auto rules = parse(CATPPUCCIN_MOCHA);
    // Fatal on a mismatch, since the loop below indexes both lists with the same i.
    ASSERT_EQ(rules.size(), expected.size());
    // Rule has no printer of its own, so the index in the message is what identifies the failing
    // rule.
    for (std::size_t i = 0; i < rules.size(); ++i) EXPECT_EQ(rules[i], expected[i]) << "rule " << i;
}

TEST(StyleSheet, EveryGroupHasABannerAndNoPlaceholderIsLeft) {
    const QString& sheet = CATPPUCCIN_MOCHA;
    EXPECT_FALSE(sheet.contains("${"));
    EXPECT_EQ(sheet.count("/*"), 14);
    // Looks for '#' and a run of hex digits with at least one lower-case letter, ending at a word
    // boundary. "#89b4FA" would match. A selector such as "#actionButton" does not: its run "#ac"
    // is followed by 't', which is no boundary.
    EXPECT_FALSE(QRegularExpression("#[0-9A-Fa-f]*[a-f][0-9A-Fa-f]*\\b").match(sheet).hasMatch())
        << "a colour in lower case";
    // A sheet built from another table of the same names follows that table.
    std::array<ColorTable::Entry, ColorTable::kSize> entries{};
    std::size_t i = 0;
    // Only background is replaced and the order is kept, so the QMainWindow rule must show #123456
    // in the new sheet.
    for (const auto& [name, hex] : COLORS) entries[i++] = {name, name == "background" ? "#123456" : hex};
    const QString other = build_style_sheet(ColorTable(entries));
    EXPECT_TRUE(other.contains("QMainWindow {\n    background-color: #123456;\n}"));
    // Building another sheet leaves the shared one as it was.
    EXPECT_TRUE(sheet.contains("QMainWindow {\n    background-color: #0B0B10;\n}"));
}

// Qt draws no data: URL in a sheet: the tick comes from the program's own
// resources, drawn from the three-line SVG.
TEST(StyleSheet, CheckMarkIsTheCompiledInImageOfTheThreeLineSvg) {
    EXPECT_EQ(CHECKMARK_SVG, kCheckmarkSvg);
    EXPECT_EQ(CHECKMARK_RESOURCE, ":/theme/checkmark.png");
    EXPECT_TRUE(CATPPUCCIN_MOCHA.contains("image: url(:/theme/checkmark.png);"));
    EXPECT_FALSE(CATPPUCCIN_MOCHA.contains("data:"));
    // A null image means the resource is missing or cannot be decoded. Whether the tick really
    // appears on the box is measured in QtPaintsTheThemedWindowAndTickedBox.
    EXPECT_FALSE(QImage(":/theme/checkmark.png").isNull());
}

TEST(StyleSheet, PlaceholdersHoldOnlyTheirComment) {
    // A sheet holding only a comment has no rules and styles nothing. The match is exact, so
    // giving either theme real rules means changing its line here.
    EXPECT_EQ(CATPPUCCIN_LATTE, "/* Light theme - to be implemented */");
    EXPECT_EQ(CATPPUCCIN_FRAPPE, "/* Darker variant - to be implemented */");
}

// Qt takes the sheet: the window paints its background colour and a ticked
// box a blue indicator with rounded corners.
TEST(StyleSheet, QtPaintsTheThemedWindowAndTickedBox) {
    QMainWindow window;
    // The window owns central and, through it, the layout and the box, so nothing has to be
    // deleted by hand.
    auto* central = new QWidget(&window);
    auto* layout = new QVBoxLayout(central);
    auto* box = new QCheckBox(central);
    box->setChecked(true);
    layout->addWidget(box);
    // The stretch takes the spare height and keeps the box at the top, which leaves the lower
    // right corner bare for the background probe.
    layout->addStretch();
    window.setCentralWidget(central);
    window.setStyleSheet(CATPPUCCIN_MOCHA);
    window.resize(200, 120);
    window.show();
    // Lets Qt handle the pending show, layout and paint events before the window is grabbed.
    QApplication::processEvents();

    const QImage shot = window.grab().toImage();
    // Three pixels in from the lower right corner, clear of the box. name() gives lower-case hex,
    // hence toUpper().
    EXPECT_EQ(shot.pixelColor(shot.width() - 3, shot.height() - 3).name(QColor::HexRgb).toUpper(), "#0B0B10");

    // The ticked indicator: an 18 px blue square plus its 2 px border, all
    // blue, with corners rounded off.
    const QImage indicator = box->grab().toImage();
    const QColor blue("#89B4FA");
    // Collects exact blue only. Blended pixels at the rounded corners do not count, but the
    // straight edges still stretch the box to its full extent.
    QRect square;
    for (int y = 0; y < indicator.height(); ++y)
        for (int x = 0; x < indicator.width(); ++x)
            if (indicator.pixelColor(x, y) == blue) square |= QRect(x, y, 1, 1);
    ASSERT_FALSE(square.isEmpty());
    // 18 plus 2 on each side makes 22. A grab is measured in device pixels, so the figure holds at
    // a device pixel ratio of 1.
    EXPECT_EQ(square.width(), 22);
    EXPECT_EQ(square.height(), 22);
    // Blue beside the tick, which takes the middle.
    EXPECT_EQ(indicator.pixelColor(square.left() + 3, square.center().y()), blue);
    for (const QPoint corner : {square.topLeft(), square.topRight(), square.bottomLeft(), square.bottomRight()})
        EXPECT_NE(indicator.pixelColor(corner), blue) << corner.x() << "," << corner.y();

    // And the white tick on it, about 12 x 10 pixels in the middle of the square.
    QRect tick;
    // Near white is enough, as the edges of the tick blend into the blue. The blue itself cannot
    // pass: its red is 0x89 and its green 0xB4, both below 0xE0. Staying inside the square leaves
    // out whatever lies around it.
    for (int y = square.top(); y <= square.bottom(); ++y)
        for (int x = square.left(); x <= square.right(); ++x)
            if (const QColor c = indicator.pixelColor(x, y); c.red() >= 0xE0 && c.green() >= 0xE0 && c.blue() >= 0xE0)
                tick |= QRect(x, y, 1, 1);
    ASSERT_FALSE(tick.isEmpty()) << "a plain blue square: the tick is not drawn";
    // The path spans 9 x 6.5 units and its stroke of 2 adds one unit on each side, making about 11
    // x 8.5. The lower limits leave room for blended edges that miss the threshold, and the upper
    // ones are the size of the SVG.
    EXPECT_GE(tick.width(), 8);
    EXPECT_LE(tick.width(), 12);
    EXPECT_GE(tick.height(), 6);
    EXPECT_LE(tick.height(), 10);
    // Two pixels of slack cover the whole-number rounding of center() and a tick that does not
    // fill its image evenly.
    EXPECT_LE(std::abs(tick.center().x() - square.center().x()), 2);
    EXPECT_LE(std::abs(tick.center().y() - square.center().y()), 2);
}

}  // namespace
