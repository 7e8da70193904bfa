#pragma once
// The window's dark theme: a table of named colours and the style sheet made
// from it.

#include <QColor>
#include <QString>
#include <array>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace quorlin::ui {

// Named colours in a fixed order; lookup by name throws std::out_of_range for
// a name the table does not hold.
class ColorTable {
public:
    using Entry = std::pair<std::string_view, std::string_view>;
    static constexpr std::size_t kSize = 27;

    constexpr explicit ColorTable(const std::array<Entry, kSize>& entries) : entries_(entries) {}

    constexpr std::string_view at(std::string_view name) const {
        for (const auto& [key, value] : entries_)
            if (key == name) return value;
        throw std::out_of_range("unknown colour: " + std::string(name));
    }
    constexpr std::string_view operator[](std::string_view name) const { return at(name); }
    constexpr bool contains(std::string_view name) const {
        for (const auto& entry : entries_)
            if (entry.first == name) return true;
        return false;
    }
    constexpr std::size_t size() const { return entries_.size(); }
    constexpr auto begin() const { return entries_.begin(); }
    constexpr auto end() const { return entries_.end(); }

private:
    std::array<Entry, kSize> entries_;
};

// The Catppuccin Mocha palette plus one darker "background".
inline constexpr ColorTable COLORS{{{
    {"rosewater", "#F5E0DC"},
    {"flamingo", "#F2CDCD"},
    {"pink", "#F5C2E7"},
    {"mauve", "#CBA6F7"},
    {"red", "#F38BA8"},
    {"maroon", "#EBA0AC"},
    {"peach", "#FAB387"},
    {"yellow", "#F9E2AF"},
    {"green", "#A6E3A1"},
    {"teal", "#94E2D5"},
    {"sky", "#89DCEB"},
    {"sapphire", "#74C7EC"},
    {"blue", "#89B4FA"},
    {"lavender", "#B4BEFE"},
    {"text", "#CDD6F4"},
    {"subtext1", "#BAC2DE"},
    {"subtext0", "#A6ADC8"},
    {"overlay2", "#9399B2"},
    {"overlay1", "#7F849C"},
    {"overlay0", "#6C7086"},
    {"surface2", "#585B70"},
    {"surface1", "#45475A"},
    {"surface0", "#313244"},
    {"base", "#1E1E2E"},
    {"mantle", "#181825"},
    {"crust", "#11111B"},
    {"background", "#0B0B10"},
}}};

// The SVG text of the check mark on a ticked check box (three lines): the
// drawing the shipped images are rendered from.
extern const std::string CHECKMARK_SVG;
// Where the sheet finds the check mark. Style sheets draw no data: URLs and an
// SVG would need Qt's SVG plugin, so the tick is compiled into the program as a
// PNG ("checkmark.png", 12 x 10, with "checkmark@2x.png" for high-density
// screens, which Qt picks by itself).
inline constexpr std::string_view CHECKMARK_RESOURCE = ":/theme/checkmark.png";

// The style sheet in use, made once at load time from COLORS.
extern const QString CATPPUCCIN_MOCHA;
// Placeholders: a comment only, applied nowhere.
extern const QString CATPPUCCIN_LATTE;
extern const QString CATPPUCCIN_FRAPPE;

// What the main window wears: CATPPUCCIN_MOCHA followed by the rules for its
// own widgets, by object name and property (its title, tabs, counters, list
// and status texts), so that no widget carries colours of its own.
extern const QString WINDOW_STYLE_SHEET;

// A colour of COLORS by name, for what the window paints itself (the list's
// cards); "white" is the sheet's own word for names and figures.
QColor theme_color(std::string_view name);

// The theme styles the main window's widgets; a dialog's list and text pane
// need their own rules.
QString list_dialog_style();

// What the application as a whole wears: WINDOW_STYLE_SHEET followed by the
// rules for top-level dialogs and message boxes (a dark background, themed
// radio buttons), which the window's own sheet leaves to the platform.
extern const QString APPLICATION_STYLE_SHEET;

// The style-sheet template with the colours written in; exposed so a caller
// can build the sheet from another table of the same names.
QString build_style_sheet(const ColorTable& colors);

// Sets APPLICATION_STYLE_SHEET on the running QApplication, so that every
// dialog and message box is themed, whatever its parent and however early it
// opens (the welcome wizard comes before the main window has its sheet).
// Failures are logged, never thrown: an unthemed program still works.
void apply_application_theme();

}  // namespace quorlin::ui
