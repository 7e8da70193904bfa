#pragma once
// winget's tables, read and written in one place: the scanner and the package
// upgrader read what winget prints, and the simulated winget prints the same
// shape, so both sides count columns with the one console_width table.
// Standard C++ only; texts are UTF-8 (invalid bytes count one column each).
//
// The shape: a header line, a line of dashes under it, then one row per
// package, each column padded with blanks to the widest value in console
// columns (a wide character counts two). winget writes the header in the
// Windows display language ("Name  ID  Version  Verfügbar  Quelle" on a German
// system), so a header is known by the dashes under it as well as by the
// English column names.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorlin::platform {

// Where a table's columns begin, in console columns; the name column begins at 0.
struct WingetColumns {
    std::size_t id = 0;
    std::optional<std::size_t> version;
    std::optional<std::size_t> available;
    std::optional<std::size_t> source;
};

// The line of dashes under a header: nothing but '-' once the console's
// progress noise (backspaces over a spinner) is applied; blanks may follow,
// none may lead (the spinner's own "   - " frame is no rule).
bool is_winget_rule(std::string_view line);

// A header read by its English column names: "Name", "Id", "Version" and
// "Available" as words, in this order, then "Source" if it follows. Nothing
// when one of the four is missing.
std::optional<WingetColumns> winget_columns_by_name(std::string_view header);

// A header in any language read by where its words begin: name, identifier,
// version, available version and source, in this order. A header with more
// than five words (a column name of two words) takes its last word as the
// source. Nothing when it has fewer than two words.
std::optional<WingetColumns> winget_columns_by_position(std::string_view header);

// The blank-delimited word that begins exactly at console column `column` of
// `line`; nothing when none does (the column falls inside a word or a blank).
std::optional<std::string> word_at_column(std::string_view line, std::size_t column);

// winget cuts a value that does not fit its column and ends it with "…": such
// an identifier names no package, and as a query it matches others.
inline constexpr std::string_view kWingetCutMark = "\xE2\x80\xA6";
inline bool is_cut_winget_value(std::string_view value) { return value.ends_with(kWingetCutMark); }

// One row of the upgrade listing.
struct WingetUpgradeRow {
    std::string name, id, version, available;

    bool operator==(const WingetUpgradeRow&) const = default;
};

// Reads `winget upgrade`'s listing (every table in it, e.g. the second one of
// packages that need explicit targeting). Lines before the first header are
// passed over; inside a table only a line above the dashes starts another,
// and only a line of nothing but dashes is a rule, so a package named with
// the header's words or with dashes is a row like any other. A row is cut at
// its header's column starts when its values stand there, otherwise at runs
// of two or more spaces; a row without four
// values, or whose identifier is empty or holds a blank, gives nothing. A
// failure while reading one line is handed to `on_line_error` (line, reason)
// and the next line is read.
std::vector<WingetUpgradeRow> read_winget_upgrades(
    std::string_view output,
    const std::function<void(const std::string& line, const std::string& error)>& on_line_error = {});

// Whether winget said it found no package ("No installed package found ...",
// "No package found ..."): on a line of its own, spinner drawn over, before
// any table. A package named with those words, in a row, says nothing.
bool winget_found_no_package(std::string_view output);

// A table as winget prints it: the header, a line of dashes as wide as the
// table, the rows; each column but the last padded to its widest value (in
// console columns) and one blank between columns; lines end in CR LF.
std::string format_winget_table(const std::vector<std::string>& header,
                                const std::vector<std::vector<std::string>>& rows);

}  // namespace quorlin::platform
