#include "platform/winget_table.h"

#include <algorithm>
#include <exception>

#include "platform/text.h"

namespace quorlin::platform {

namespace {

// One code point at `at`; a byte that starts no valid sequence stands for
// itself as U+FFFD, so any bytes can be handed in.
struct CodePoint {
    char32_t value;
    std::size_t length;
};

CodePoint code_point_at(std::string_view text, std::size_t at) {
    std::size_t next = at;
    const auto cp = next_code_point(text, next);
    return {cp.value_or(U'\uFFFD'), next - at};
}

// White space of every kind: the ASCII blanks and separators, NEL, the no-break
// and the other Unicode spaces.
bool is_space(char32_t cp) {
    return cp == ' ' || (cp >= 0x09 && cp <= 0x0D) || (cp >= 0x1C && cp <= 0x1F) || cp == 0x85 || cp == 0xA0 ||
           cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
           cp == 0x205F || cp == 0x3000;
}

// Trims white space of any kind at both ends of [begin, end).
std::string strip(std::string_view s, std::size_t begin, std::size_t end) {
    std::size_t b = begin;
    while (b < end) {
        const auto cp = code_point_at(s, b);
        if (!is_space(cp.value)) break;
        b += cp.length;
    }
    std::size_t e = b;
    for (std::size_t i = b; i < end;) {
        const auto cp = code_point_at(s, i);
        i += cp.length;
        if (!is_space(cp.value)) e = std::min(i, end);
    }
    return std::string(s.substr(b, e - b));
}

std::string strip(std::string_view s) { return strip(s, 0, s.size()); }

bool has_space(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const auto cp = code_point_at(s, i);
        if (is_space(cp.value)) return true;
        i += cp.length;
    }
    return false;
}

// The line as the console leaves it: a backspace moves back one character and
// what follows overwrites it, the way winget's spinner draws itself.
std::string as_shown(std::string_view line) {
    if (line.find_first_of("\b\r") == std::string_view::npos) return std::string(line);
    std::vector<std::string_view> cells;
    std::size_t cursor = 0;
    for (std::size_t i = 0; i < line.size();) {
        const auto cp = code_point_at(line, i);
        const std::string_view piece = line.substr(i, cp.length);
        i += cp.length;
        if (cp.value == '\b') {
            if (cursor > 0) --cursor;
        } else if (cp.value == '\r') {
            cursor = 0;
        } else {
            if (cursor < cells.size()) cells[cursor] = piece;
            else cells.push_back(piece);
            ++cursor;
        }
    }
    std::string shown;
    for (const auto cell : cells) shown += cell;
    return shown;
}

// The console column of each code point of a line.
struct ColumnMap {
    std::vector<std::size_t> offsets;  // byte offset of each code point, then the length
    std::vector<std::size_t> columns;  // its console column, then the total width
    std::vector<char32_t> values;
};

ColumnMap map_columns(std::string_view line) {
    ColumnMap m;
    std::size_t col = 0;
    for (std::size_t i = 0; i < line.size();) {
        const auto cp = code_point_at(line, i);
        m.offsets.push_back(i);
        m.columns.push_back(col);
        m.values.push_back(cp.value);
        col += static_cast<std::size_t>(console_width(cp.value));
        i += cp.length;
    }
    m.offsets.push_back(line.size());
    m.columns.push_back(col);
    return m;
}

// The console column where `word` stands alone (between blanks or line ends)
// at or after byte `from`; npos when it does not.
std::size_t find_word(std::string_view line, const ColumnMap& map, std::string_view word, std::size_t& from) {
    for (std::size_t at = line.find(word, from); at != std::string_view::npos; at = line.find(word, at + 1)) {
        const bool left = at == 0 || line[at - 1] == ' ';
        const std::size_t end = at + word.size();
        const bool right = end == line.size() || line[end] == ' ';
        if (!left || !right) continue;
        const auto it = std::lower_bound(map.offsets.begin(), map.offsets.end(), at);
        if (it == map.offsets.end() || *it != at) continue;
        from = end;
        return map.columns[static_cast<std::size_t>(it - map.offsets.begin())];
    }
    return std::string_view::npos;
}

// Whether line `i` heads a table: it stands right above the dashes (in
// whatever language Windows is set to), or, before any table has begun, holds
// the English column names as words. Inside a table only the dashes tell: a
// package may well be named with the header's words.
bool is_header(const std::vector<std::string_view>& lines, std::size_t i, bool header_seen, bool& above_rule) {
    const std::string_view line = lines[i];
    above_rule = !is_winget_rule(line) && !strip(line).empty() && i + 1 < lines.size() && is_winget_rule(lines[i + 1]);
    return above_rule || (!header_seen && winget_columns_by_name(line).has_value());
}

// Cuts a row at the header's column starts. Nothing when a cut does not fall
// on a column boundary (a value running over into the next column, a
// misaligned row): then the row is read by the two-space rule instead.
std::optional<WingetUpgradeRow> cut_at_columns(std::string_view line, const WingetColumns& columns) {
    std::vector<std::size_t> cuts = {columns.id, *columns.version, *columns.available};
    if (columns.source) cuts.push_back(*columns.source);
    std::vector<std::size_t> bytes;  // byte offset of each cut
    const bool ascii =
        std::all_of(line.begin(), line.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii) {
        // One byte, one column: no map needed for the common case.
        for (const std::size_t p : cuts) {
            if (line.size() <= p) {
                bytes.push_back(line.size());
                continue;
            }
            if (p == 0 || line[p - 1] != ' ') return std::nullopt;  // a value runs over the cut
            bytes.push_back(p);
        }
    } else {
        const ColumnMap map = map_columns(line);
        const std::size_t width = map.columns.back();
        for (const std::size_t p : cuts) {
            if (width <= p) {
                bytes.push_back(line.size());
                continue;
            }
            const auto it = std::lower_bound(map.columns.begin(), map.columns.end(), p);
            const auto idx = static_cast<std::size_t>(it - map.columns.begin());
            if (it == map.columns.end() || *it != p) return std::nullopt;      // inside a wide character
            if (idx == 0 || map.values[idx - 1] != ' ') return std::nullopt;  // a value runs over the cut
            bytes.push_back(map.offsets[idx]);
        }
    }
    // Values stand at the start of their column: a field that begins with blanks
    // but holds text belongs to a row that does not follow the header.
    for (std::size_t k = 0; k < 3; ++k) {
        const std::size_t b = bytes[k];
        const std::size_t e = k + 1 < bytes.size() ? bytes[k + 1] : line.size();
        if (b < e && line[b] == ' ' && !strip(line, b, e).empty()) return std::nullopt;
    }
    WingetUpgradeRow row;
    row.name = strip(line, 0, bytes[0]);
    row.id = strip(line, bytes[0], bytes[1]);
    row.version = strip(line, bytes[1], bytes[2]);
    row.available = strip(line, bytes[2], bytes.size() > 3 ? bytes[3] : line.size());
    return row;
}

// Pieces between runs of two or more spaces, each trimmed, empty ones dropped.
std::vector<std::string> split_two_spaces(std::string_view line) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    std::size_t i = 0;
    while (i < line.size()) {
        if (line[i] == ' ' && i + 1 < line.size() && line[i + 1] == ' ') {
            std::string piece = strip(line, start, i);
            if (!piece.empty()) pieces.push_back(std::move(piece));
            while (i < line.size() && line[i] == ' ') ++i;
            start = i;
        } else {
            ++i;
        }
    }
    std::string piece = strip(line, start, line.size());
    if (!piece.empty()) pieces.push_back(std::move(piece));
    return pieces;
}

std::optional<WingetUpgradeRow> split_row(std::string_view line) {
    auto pieces = split_two_spaces(line);
    if (pieces.size() < 4) return std::nullopt;
    return WingetUpgradeRow{std::move(pieces[0]), std::move(pieces[1]), std::move(pieces[2]), std::move(pieces[3])};
}

}  // namespace

bool is_winget_rule(std::string_view line) {
    const std::string shown = as_shown(line);
    const std::size_t end = shown.find_last_not_of(" \t");
    if (end == std::string::npos) return false;
    return std::all_of(shown.begin(), shown.begin() + static_cast<std::ptrdiff_t>(end) + 1,
                       [](char c) { return c == '-'; });
}

std::optional<WingetColumns> winget_columns_by_name(std::string_view header) {
    const std::string line = as_shown(header);
    const ColumnMap map = map_columns(line);
    std::size_t from = 0;
    WingetColumns c;
    const std::size_t name = find_word(line, map, "Name", from);
    if (name == std::string::npos) return std::nullopt;
    c.id = find_word(line, map, "Id", from);
    if (c.id == std::string::npos) return std::nullopt;
    const std::size_t version = find_word(line, map, "Version", from);
    if (version == std::string::npos) return std::nullopt;
    const std::size_t available = find_word(line, map, "Available", from);
    if (available == std::string::npos) return std::nullopt;
    c.version = version;
    c.available = available;
    if (const std::size_t source = find_word(line, map, "Source", from); source != std::string::npos) c.source = source;
    return c;
}

std::optional<WingetColumns> winget_columns_by_position(std::string_view header) {
    const std::string line = as_shown(header);
    std::vector<std::size_t> starts;
    std::size_t column = 0;
    bool after_blank = true;
    for (std::size_t i = 0; i < line.size();) {
        const auto cp = code_point_at(line, i);
        i += cp.length;
        const bool blank = is_space(cp.value);
        if (!blank && after_blank) starts.push_back(column);
        after_blank = blank;
        column += static_cast<std::size_t>(console_width(cp.value));
    }
    if (starts.size() < 2) return std::nullopt;
    WingetColumns c;
    c.id = starts[1];
    if (starts.size() > 2) c.version = starts[2];
    if (starts.size() > 3) c.available = starts[3];
    if (starts.size() > 4) c.source = starts.back();
    return c;
}

std::optional<std::string> word_at_column(std::string_view line, std::size_t column) {
    std::size_t at = 0;  // console column of byte `i`
    std::size_t i = 0;
    bool after_blank = true;
    while (i < line.size() && at < column) {
        const auto cp = code_point_at(line, i);
        at += static_cast<std::size_t>(console_width(cp.value));
        after_blank = is_space(cp.value);
        i += cp.length;
    }
    if (at != column || i >= line.size() || !after_blank) return std::nullopt;
    std::size_t end = i;
    while (end < line.size()) {
        const auto cp = code_point_at(line, end);
        if (is_space(cp.value)) break;
        end += cp.length;
    }
    if (end == i) return std::nullopt;
    return std::string(line.substr(i, end - i));
}

std::vector<WingetUpgradeRow> read_winget_upgrades(
    std::string_view output,
    const std::function<void(const std::string& line, const std::string& error)>& on_line_error) {
    std::vector<WingetUpgradeRow> rows;
    const std::vector<std::string_view> lines = split_lines(output);
    bool header_seen = false;
    std::optional<WingetColumns> columns;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        try {
            bool above_rule = false;
            if (is_header(lines, i, header_seen, above_rule)) {
                header_seen = true;
                columns = winget_columns_by_name(line);
                if (!columns && above_rule) columns = winget_columns_by_position(line);
                continue;
            }
            // A name may be all dashes; only a line of nothing else is a rule.
            if (!header_seen || is_winget_rule(line) || strip(line).empty()) continue;
            std::optional<WingetUpgradeRow> row;
            if (columns && columns->version && columns->available) row = cut_at_columns(line, *columns);
            if (!row) row = split_row(line);
            if (!row || row->id.empty() || has_space(row->id) || row->version.empty() || row->available.empty())
                continue;
            rows.push_back(std::move(*row));
        } catch (const std::exception& e) {
            if (on_line_error) on_line_error(std::string(line), e.what());
        }
    }
    return rows;
}

bool winget_found_no_package(std::string_view output) {
    const std::vector<std::string_view> lines = split_lines(output);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        bool above_rule = false;
        if (is_header(lines, i, false, above_rule)) return false;
        const std::string shown = strip(as_shown(lines[i]));
        if (shown.starts_with("No installed package found") || shown.starts_with("No package found")) return true;
    }
    return false;
}

std::string format_winget_table(const std::vector<std::string>& header,
                                const std::vector<std::vector<std::string>>& rows) {
    std::vector<std::size_t> widths;
    for (const auto& h : header) widths.push_back(console_width(h));
    for (const auto& row : rows)
        for (std::size_t c = 0; c < row.size() && c < widths.size(); ++c)
            widths[c] = std::max(widths[c], console_width(row[c]));
    auto line = [&](const std::vector<std::string>& cells) {
        std::string out;
        for (std::size_t c = 0; c < cells.size(); ++c) {
            if (c + 1 < cells.size()) {
                const std::size_t w = console_width(cells[c]);
                out += cells[c];
                if (c < widths.size() && w < widths[c]) out.append(widths[c] - w, ' ');
                out += ' ';
            } else {
                out += cells[c];
            }
        }
        return out + "\r\n";
    };
    std::size_t total = 0;
    for (const auto w : widths) total += w;
    if (!widths.empty()) total += widths.size() - 1;
    std::string out = line(header) + std::string(total, '-') + "\r\n";
    for (const auto& row : rows) out += line(row);
    return out;
}

}  // namespace quorlin::platform
