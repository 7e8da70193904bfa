#include "core/scanner.h"

#include <array>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <system_error>

#include "platform/tree_walk.h"
#include "utils/logging.h"

namespace fs = std::filesystem;

namespace quorlin {

namespace {

// ---------------------------------------------------------------------------
// Text: UTF-8 read leniently (a byte that starts no valid sequence stands for
// itself as U+FFFD), so any bytes can be handed in.

struct CodePoint {
    std::uint32_t value;
    std::size_t length;
};

CodePoint decode_at(const std::string& s, std::size_t i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) return {c, 1};
    std::size_t len = 0;
    std::uint32_t cp = 0;
    if ((c & 0xE0) == 0xC0) {
        len = 2;
        cp = c & 0x1Fu;
    } else if ((c & 0xF0) == 0xE0) {
        len = 3;
        cp = c & 0x0Fu;
    } else if ((c & 0xF8) == 0xF0) {
        len = 4;
        cp = c & 0x07u;
    } else {
        return {0xFFFD, 1};
    }
    if (i + len > s.size()) return {0xFFFD, 1};
    for (std::size_t k = 1; k < len; ++k) {
        const auto cc = static_cast<unsigned char>(s[i + k]);
        if ((cc & 0xC0) != 0x80) return {0xFFFD, 1};
        cp = (cp << 6) | (cc & 0x3Fu);
    }
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF))
        return {0xFFFD, 1};
    return {cp, len};
}

bool is_space(std::uint32_t cp) {
    return cp == ' ' || (cp >= 0x09 && cp <= 0x0D) || (cp >= 0x1C && cp <= 0x1F) || cp == 0x85 || cp == 0xA0 ||
           cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
           cp == 0x205F || cp == 0x3000;
}

// Trims white space of any kind at both ends.
std::string strip(const std::string& s, std::size_t begin, std::size_t end) {
    std::size_t b = begin;
    while (b < end) {
        const auto cp = decode_at(s, b);
        if (!is_space(cp.value)) break;
        b += cp.length;
    }
    std::size_t e = b;
    for (std::size_t i = b; i < end;) {
        const auto cp = decode_at(s, i);
        i += cp.length;
        if (!is_space(cp.value)) e = std::min(i, end);
    }
    return s.substr(b, e - b);
}

std::string strip(const std::string& s) { return strip(s, 0, s.size()); }

bool has_space(const std::string& s) {
    for (std::size_t i = 0; i < s.size();) {
        const auto cp = decode_at(s, i);
        if (is_space(cp.value)) return true;
        i += cp.length;
    }
    return false;
}

// Columns a character takes in a console: East Asian wide and full-width
// characters two, combining marks and zero-width characters none.
int display_width(std::uint32_t cp) {
    if ((cp >= 0x0300 && cp <= 0x036F) || (cp >= 0x1AB0 && cp <= 0x1AFF) || (cp >= 0x1DC0 && cp <= 0x1DFF) ||
        (cp >= 0x200B && cp <= 0x200F) || (cp >= 0x20D0 && cp <= 0x20FF) || (cp >= 0xFE00 && cp <= 0xFE0F) ||
        (cp >= 0xFE20 && cp <= 0xFE2F) || cp == 0xFEFF)
        return 0;
    const bool wide = (cp >= 0x1100 && cp <= 0x115F) || (cp >= 0x2E80 && cp <= 0x303E) || (cp >= 0x3041 && cp <= 0x33FF) ||
                      (cp >= 0x3400 && cp <= 0x4DBF) || (cp >= 0x4E00 && cp <= 0x9FFF) || (cp >= 0xA000 && cp <= 0xA4CF) ||
                      (cp >= 0xA960 && cp <= 0xA97F) || (cp >= 0xAC00 && cp <= 0xD7A3) || (cp >= 0xF900 && cp <= 0xFAFF) ||
                      (cp >= 0xFE10 && cp <= 0xFE19) || (cp >= 0xFE30 && cp <= 0xFE6F) || (cp >= 0xFF00 && cp <= 0xFF60) ||
                      (cp >= 0xFFE0 && cp <= 0xFFE6) || (cp >= 0x1F300 && cp <= 0x1F64F) ||
                      (cp >= 0x1F900 && cp <= 0x1F9FF) || (cp >= 0x20000 && cp <= 0x3FFFD);
    return wide ? 2 : 1;
}

// Lines as Python's splitlines() cuts them: LF, CR LF, lone CR, VT, FF, FS, GS,
// RS, NEL, LINE SEPARATOR and PARAGRAPH SEPARATOR.
template <typename Sink>
void for_each_line(const std::string& text, Sink&& sink) {
    std::size_t start = 0;
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t brk = 0;
        if (c == '\n' || c == 0x0B || c == 0x0C || c == 0x1C || c == 0x1D || c == 0x1E) {
            brk = 1;
        } else if (c == '\r') {
            brk = (i + 1 < n && text[i + 1] == '\n') ? 2 : 1;
        } else if (c == 0xC2 && i + 1 < n && static_cast<unsigned char>(text[i + 1]) == 0x85) {
            brk = 2;
        } else if (c == 0xE2 && i + 2 < n && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                   (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
            brk = 3;
        }
        if (brk == 0) {
            ++i;
            continue;
        }
        sink(text.substr(start, i - start));
        i += brk;
        start = i;
    }
    if (start < n) sink(text.substr(start));
}

// ---------------------------------------------------------------------------
// winget's listing

// Column starts of a table, in display columns, taken from its header line.
struct Columns {
    std::size_t id = 0, version = 0, available = 0, source = 0;
    bool has_source = false;
};

// The display column of each byte offset where a code point starts, plus the end.
struct ColumnMap {
    std::vector<std::size_t> offsets;  // byte offset of each code point, then the length
    std::vector<std::size_t> columns;  // its display column, then the total width
    std::vector<std::uint32_t> values;
};

ColumnMap map_columns(const std::string& line) {
    ColumnMap m;
    std::size_t col = 0;
    for (std::size_t i = 0; i < line.size();) {
        const auto cp = decode_at(line, i);
        m.offsets.push_back(i);
        m.columns.push_back(col);
        m.values.push_back(cp.value);
        col += static_cast<std::size_t>(display_width(cp.value));
        i += cp.length;
    }
    m.offsets.push_back(line.size());
    m.columns.push_back(col);
    return m;
}

// The display column where `word` stands alone (between blanks or line ends)
// at or after byte `from`; npos when it does not.
std::size_t find_word(const std::string& line, const ColumnMap& map, const std::string& word, std::size_t& from) {
    for (std::size_t at = line.find(word, from); at != std::string::npos; at = line.find(word, at + 1)) {
        const bool left = at == 0 || line[at - 1] == ' ';
        const std::size_t end = at + word.size();
        const bool right = end == line.size() || line[end] == ' ';
        if (!left || !right) continue;
        const auto it = std::lower_bound(map.offsets.begin(), map.offsets.end(), at);
        if (it == map.offsets.end() || *it != at) continue;
        from = end;
        return map.columns[static_cast<std::size_t>(it - map.offsets.begin())];
    }
    return std::string::npos;
}

std::optional<Columns> header_columns(const std::string& line) {
    const ColumnMap map = map_columns(line);
    std::size_t from = 0;
    Columns c;
    const std::size_t name = find_word(line, map, "Name", from);
    if (name == std::string::npos) return std::nullopt;
    c.id = find_word(line, map, "Id", from);
    if (c.id == std::string::npos) return std::nullopt;
    c.version = find_word(line, map, "Version", from);
    if (c.version == std::string::npos) return std::nullopt;
    c.available = find_word(line, map, "Available", from);
    if (c.available == std::string::npos) return std::nullopt;
    std::size_t after = from;
    c.source = find_word(line, map, "Source", after);
    c.has_source = c.source != std::string::npos;
    if (!(name < c.id && c.id < c.version && c.version < c.available)) return std::nullopt;
    return c;
}

struct Row {
    std::string name, id, current, available;
};

// Cuts a row at the header's column starts. Nothing when a cut does not fall
// on a column boundary (a value running over into the next column, a
// misaligned row): then the row is read by the two-space rule instead.
std::optional<Row> cut_at_columns(const std::string& line, const Columns& columns) {
    std::vector<std::size_t> cuts = {columns.id, columns.version, columns.available};
    if (columns.has_source) cuts.push_back(columns.source);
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
    Row row;
    row.name = strip(line, 0, bytes[0]);
    row.id = strip(line, bytes[0], bytes[1]);
    row.current = strip(line, bytes[1], bytes[2]);
    row.available = strip(line, bytes[2], bytes.size() > 3 ? bytes[3] : line.size());
    return row;
}

// Pieces between runs of two or more spaces, each trimmed, empty ones dropped.
std::vector<std::string> split_two_spaces(const std::string& line) {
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

std::optional<Row> split_row(const std::string& line) {
    const auto pieces = split_two_spaces(line);
    if (pieces.size() < 4) return std::nullopt;
    return Row{pieces[0], pieces[1], pieces[2], pieces[3]};
}

// ---------------------------------------------------------------------------
// Numbers

// Python's round(value, 2): the correctly rounded two-decimal number.
double round_two(double value) {
    if (!std::isfinite(value)) return value;
    char buffer[400];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 2);
    double out = value;
    std::from_chars(buffer, r.ptr, out);
    return out;
}

// The shortest decimal text that reads back as `value`, with at least one digit
// after the point (0.1, 5.0, 1.18, 2048.5); very large values in exponent form.
std::string short_decimal(double value) {
    char buffer[400];
    const bool huge = std::isfinite(value) && std::fabs(value) >= 1e16;
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, value,
                                 huge ? std::chars_format::scientific : std::chars_format::fixed);
    std::string text(buffer, r.ptr);
    if (std::isfinite(value) && !huge && text.find('.') == std::string::npos) text += ".0";
    return text;
}

// Zeros of the Unicode decimal digit runs (each run holds 0 to 9).
constexpr std::uint32_t kDigitZeros[] = {
    0x0030,  0x0660,  0x06F0,  0x07C0,  0x0966,  0x09E6,  0x0A66,  0x0AE6,  0x0B66,  0x0BE6,  0x0C66,  0x0CE6,
    0x0D66,  0x0DE6,  0x0E50,  0x0ED0,  0x0F20,  0x1040,  0x1090,  0x17E0,  0x1810,  0x1946,  0x19D0,  0x1A80,
    0x1A90,  0x1B50,  0x1BB0,  0x1C40,  0x1C50,  0xA620,  0xA8D0,  0xA900,  0xA9D0,  0xA9F0,  0xAA50,  0xABF0,
    0xFF10,  0x104A0, 0x10D30, 0x11066, 0x110F0, 0x11136, 0x111D0, 0x112F0, 0x11450, 0x114D0, 0x11650, 0x116C0,
    0x11730, 0x118E0, 0x11950, 0x11C50, 0x11D50, 0x11DA0, 0x16A60, 0x16AC0, 0x16B50, 0x1D7CE, 0x1D7D8, 0x1D7E2,
    0x1D7EC, 0x1D7F6, 0x1E140, 0x1E2F0, 0x1E4F0, 0x1E950, 0x1FBF0, 0x11F50};

int digit_value(std::uint32_t cp) {
    for (const auto zero : kDigitZeros)
        if (cp >= zero && cp < zero + 10) return static_cast<int>(cp - zero);
    return -1;
}

bool all_digits(const std::string& s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Digits with points and commas read as a number. Windows writes sizes with
// the user's separators: a separator followed by exactly three digits groups
// thousands ("1,234", "1.234.567"); otherwise the last one is the decimal
// separator ("12.5", "1,5", "1.234,5"). Anything else cannot be read.
std::optional<double> read_separated_number(const std::string& kept) {
    std::vector<std::string> groups(1);
    std::string seps;
    for (char c : kept) {
        if (c == '.' || c == ',') {
            seps += c;
            groups.emplace_back();
        } else {
            groups.back() += c;
        }
    }
    auto grouped_thousands = [&](std::size_t count) {
        // groups[0..count) joined by separators all of one kind form a grouped integer
        if (count == 0) return false;
        if (groups[0].empty() || groups[0].size() > 3) return count == 1 && !groups[0].empty();
        for (std::size_t k = 1; k < count; ++k) {
            if (groups[k].size() != 3 || seps[k - 1] != seps[0]) return false;
        }
        return true;
    };
    std::string integer, fraction;
    if (seps.empty()) {
        integer = groups[0];
    } else if (grouped_thousands(groups.size()) && groups.size() > 1) {
        for (const auto& g : groups) integer += g;
    } else {
        const char decimal = seps.back();
        const std::size_t int_groups = groups.size() - 1;
        if (int_groups > 1) {
            if (!grouped_thousands(int_groups) || seps[0] == decimal) return std::nullopt;
        }
        for (std::size_t k = 0; k < int_groups; ++k) integer += groups[k];
        fraction = groups.back();
    }
    if ((integer + fraction).empty() || !all_digits(integer) || !all_digits(fraction)) return std::nullopt;
    const std::string text = (integer.empty() ? "0" : integer) + (fraction.empty() ? "" : "." + fraction);
    double value = 0;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), value);
    if (r.ec != std::errc() || r.ptr != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

// ---------------------------------------------------------------------------
// Scan tables

struct CleanupLocation {
    bool under_home;  // else under C:
    const char* relative;
    const char* display_name;
};

constexpr CleanupLocation kCleanupLocations[] = {
    {true, "AppData/Local/Temp", "User Temp"},
    {false, "Windows/Temp", "System Temp"},
    {false, "Windows/Prefetch", "Prefetch"},
    {true, "AppData/Local/Microsoft/Windows/INetCache", "Internet Cache"},
    {true, "AppData/Local/Microsoft/Windows/INetCookies", "Cookies"},
    {true, "AppData/Local/Google/Chrome/User Data/Default/Cache", "Chrome Cache"},
    {true, "AppData/Local/Microsoft/Edge/User Data/Default/Cache", "Edge Cache"},
    {false, "Windows/SoftwareDistribution/Download", "Windows Update Cache"},
};

struct RunKey {
    platform::Hive hive;
    const char* subkey;
    const char* label;
};

constexpr RunKey kRunKeys[] = {
    {platform::Hive::LocalMachine, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run", "System (All Users)"},
    {platform::Hive::CurrentUser, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run", "Current User"},
    {platform::Hive::LocalMachine, "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Run", "System (32-bit)"},
    {platform::Hive::CurrentUser, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce", "User (Once)"},
};

struct StartupFolder {
    bool under_home;
    const char* relative;
    const char* label;
};

constexpr StartupFolder kStartupFolders[] = {
    {true, "AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Startup", "User Startup"},
    {false, "ProgramData/Microsoft/Windows/Start Menu/Programs/Startup", "All Users"},
};

const char* hive_text(platform::Hive hive) {
    return hive == platform::Hive::CurrentUser ? "HKEY_CURRENT_USER" : "HKEY_LOCAL_MACHINE";
}

bool has_data(const platform::RegistryValue& v) {
    switch (v.type) {
        case platform::reg_type::Sz:
        case platform::reg_type::ExpandSz: return !v.text.empty();
        case platform::reg_type::Dword:
        case platform::reg_type::Qword: return v.number != 0;
        case platform::reg_type::MultiSz: return !v.strings.empty();
        default: return !v.bytes.empty();
    }
}

// Registry data as text: strings as stored, numbers in decimal, string lists
// joined by ", ", byte data as hex pairs.
std::string data_text(const platform::RegistryValue& v) {
    switch (v.type) {
        case platform::reg_type::Sz:
        case platform::reg_type::ExpandSz: return v.text;
        case platform::reg_type::Dword:
        case platform::reg_type::Qword: return std::to_string(v.number);
        case platform::reg_type::MultiSz: {
            std::string out;
            for (const auto& s : v.strings) out += (out.empty() ? "" : ", ") + s;
            return out;
        }
        default: {
            static const char* hex = "0123456789abcdef";
            std::string out;
            for (auto b : v.bytes) {
                if (!out.empty()) out += ' ';
                out += hex[b >> 4];
                out += hex[b & 15];
            }
            return out;
        }
    }
}

// The file name without its last extension, leading dots not counting as one
// ("app.backup.lnk" -> "app.backup", ".hidden" -> ".hidden").
std::string without_extension(const std::string& name) {
    const auto dot = name.rfind('.');
    if (dot == std::string::npos) return name;
    for (std::size_t i = 0; i < dot; ++i)
        if (name[i] != '.') return name.substr(0, dot);
    return name;
}

std::string error_text(const std::error_code& ec, const std::string& path) {
    return "[Errno " + std::to_string(ec.value()) + "] " + ec.message() + ": '" + path + "'";
}

}  // namespace

// ---------------------------------------------------------------------------

std::vector<ProgramUpdate> parse_winget_upgrade_output(const std::string& text) {
    std::vector<ProgramUpdate> updates;
    bool header_seen = false;
    std::optional<Columns> columns;
    for_each_line(text, [&](const std::string& line) {
        try {
            if (line.find("Name") != std::string::npos && line.find("Id") != std::string::npos &&
                line.find("Version") != std::string::npos) {
                header_seen = true;
                columns = header_columns(line);
                return;
            }
            if (!header_seen || line.starts_with("-") || strip(line).empty()) return;
            std::optional<Row> row;
            if (columns) row = cut_at_columns(line, *columns);
            if (!row) row = split_row(line);
            if (!row || row->id.empty() || has_space(row->id) || row->current.empty() || row->available.empty()) return;
            updates.push_back({row->name, row->id, row->current, row->available});
        } catch (const std::exception& e) {
            logger().debug("Error parsing line '" + line + "': " + e.what());
        }
    });
    return updates;
}

DriverUpdate driver_update_from_entry(platform::UpdateEntry& entry) {
    double size_mb = 0.0;
    try {
        const double size = entry.max_download_size() / 1048576.0;
        size_mb = std::isfinite(size) ? round_two(size) : 0.0;
    } catch (...) {
        size_mb = 0.0;
    }
    DriverUpdate driver;
    const auto title = entry.title();
    driver.name = title && !title->empty() ? *title : "Unknown Driver";
    driver.description = "Available via Windows Update";
    driver.update_id = entry.update_id();
    driver.revision = entry.revision_number();
    driver.size_mb = size_mb;
    driver.is_downloaded = entry.is_downloaded();
    return driver;
}

std::optional<double> parse_recycle_bin_size(const std::string& text) {
    std::string kept;
    for (std::size_t i = 0; i < text.size();) {
        const auto cp = decode_at(text, i);
        i += cp.length;
        if (cp.value == '.' || cp.value == ',') {
            kept += static_cast<char>(cp.value);
        } else if (const int d = digit_value(cp.value); d >= 0) {
            kept += static_cast<char>('0' + d);
        }
    }
    if (kept.empty()) return std::nullopt;
    const auto number = read_separated_number(kept);
    if (!number) return std::nullopt;
    double factor = 1.0;
    if (text.find("MB") != std::string::npos) factor = 1024.0 * 1024.0;
    else if (text.find("GB") != std::string::npos) factor = 1024.0 * 1024.0 * 1024.0;
    else if (text.find("KB") != std::string::npos) factor = 1024.0;
    const double bytes = *number * factor;
    if (!std::isfinite(bytes)) return std::nullopt;
    return bytes;
}

SystemScanner::SystemScanner(platform::Machine& machine) : is_windows(machine.is_windows()), machine_(machine) {}

std::vector<ProgramUpdate> SystemScanner::get_program_updates() {
    if (!is_windows) {
        logger().warning("Program updates only available on Windows");
        return {};
    }
    try {
        platform::ProcessRequest request;
        request.arguments = {"winget", "upgrade", "--include-unknown", "--accept-source-agreements"};
        request.time_limit = std::chrono::seconds(45);
        const auto result = machine_.processes().run(request);
        switch (result.outcome) {
            case platform::ProcessOutcome::NotFound:
                logger().error("winget not found - please install App Installer from Microsoft Store");
                return {};
            case platform::ProcessOutcome::TimedOut:
                logger().error("winget timed out after 45 seconds");
                return {};
            case platform::ProcessOutcome::StartFailed:
                throw std::runtime_error(result.error.empty() ? "winget could not be started" : result.error);
            case platform::ProcessOutcome::Ended: break;
        }
        const std::string output = platform::decode_utf8_replace(result.stdout_bytes);
        if (output.find("No installed package found") != std::string::npos ||
            output.find("No package found") != std::string::npos) {
            logger().info("No program updates found");
            return {};
        }
        auto updates = parse_winget_upgrade_output(output);
        logger().info("Found " + std::to_string(updates.size()) + " program updates");
        return updates;
    } catch (const std::exception& e) {
        logger().error(std::string("Error scanning programs: ") + e.what(), true);
    } catch (...) {
        logger().error("Error scanning programs: unknown error", true);
    }
    return {};
}

std::vector<DriverUpdate> SystemScanner::get_driver_updates() {
    if (!is_windows) {
        logger().warning("Driver updates only available on Windows");
        return {};
    }
    platform::Com* com = machine_.com();
    if (com == nullptr) {
        logger().error("COM support is missing - driver updates cannot be checked");
        logger().info("Install or repair the Windows Update Agent and its COM components to check for driver updates");
        return {};
    }
    try {
        platform::ComScope scope(*com);
        auto session = com->create_update_session();
        if (!session) throw std::runtime_error("Microsoft.Update.Session could not be created");
        auto searcher = session->create_update_searcher();
        if (!searcher) throw std::runtime_error("the update searcher could not be created");
        searcher->set_online(true);
        logger().debug("Searching for driver updates...");
        const auto entries = searcher->search("IsInstalled=0 and Type='Driver'");
        std::vector<DriverUpdate> drivers;
        for (const auto& entry : entries) {
            try {
                if (!entry) throw std::runtime_error("empty entry");
                if (entry->is_hidden()) continue;
                drivers.push_back(driver_update_from_entry(*entry));
            } catch (const std::exception& e) {
                logger().debug(std::string("Error processing driver update: ") + e.what());
            } catch (...) {
                logger().debug("Error processing driver update: unknown error");
            }
        }
        logger().info("Found " + std::to_string(drivers.size()) + " driver updates");
        return drivers;
    } catch (const std::exception& e) {
        logger().error(std::string("Error scanning drivers: ") + e.what(), true);
    } catch (...) {
        logger().error("Error scanning drivers: unknown error", true);
    }
    return {};
}

std::vector<CleanupItem> SystemScanner::get_cleanup_items() {
    std::vector<CleanupItem> items;
    try {
        for (const auto& location : kCleanupLocations) {
            const fs::path host = (location.under_home ? machine_.home() : machine_.system_drive()) / location.relative;
            const std::string path = machine_.native_path(host);
            try {
                std::error_code ec;
                const bool exists = fs::exists(host, ec);
                if (ec == std::errc::permission_denied) {
                    logger().debug("No permission to scan: " + path);
                    continue;
                }
                if (!exists) continue;
                platform::TreeTotals totals;
                try {
                    totals = platform::measure_tree(host);
                } catch (const std::exception& e) {
                    logger().debug("Error scanning " + path + ": " + e.what());
                    continue;
                }
                if (totals.files == 0) continue;
                const double size_mb = round_two(static_cast<double>(totals.bytes) / 1048576.0);
                if (size_mb < 0.1) continue;
                CleanupItem item;
                item.name = std::string("\U0001F5D1\uFE0F ") + location.display_name;
                item.description = std::to_string(totals.files) + " files | " + short_decimal(size_mb) + " MB";
                item.path = path;
                item.item_type = "folder";
                item.size_mb = size_mb;
                item.file_count = static_cast<std::int64_t>(totals.files);
                items.push_back(std::move(item));
            } catch (const fs::filesystem_error& e) {
                if (e.code() == std::errc::permission_denied) logger().debug("No permission to scan: " + path);
                else logger().debug("Error scanning " + path + ": " + e.what());
            } catch (const std::exception& e) {
                logger().debug("Error scanning " + path + ": " + e.what());
            }
        }

        if (is_windows) {
            platform::Com* com = machine_.com();
            if (com == nullptr) {
                logger().debug("Error checking recycle bin: COM support is not available");
            } else {
                platform::ComScope scope(*com);
                try {
                    auto shell = com->create_shell_application();
                    if (!shell) throw std::runtime_error("Shell.Application could not be created");
                    auto folder = shell->name_space(10);
                    if (!folder) throw std::runtime_error("the Recycle Bin folder could not be opened");
                    auto bin_items = folder->items();
                    if (!bin_items) throw std::runtime_error("the Recycle Bin items could not be listed");
                    const long count = bin_items->count();
                    if (count > 0) {
                        double total = 0.0;
                        for (long i = 0; i < count; ++i) {
                            try {
                                auto item = bin_items->item(i);
                                if (!item) continue;
                                if (const auto bytes = parse_recycle_bin_size(folder->details_of(*item, 2))) total += *bytes;
                            } catch (...) {
                                // an unreadable item adds nothing
                            }
                        }
                        const double size_mb = round_two(total / 1048576.0);
                        CleanupItem bin;
                        bin.name = "\U0001F5D1\uFE0F Recycle Bin";
                        bin.description = std::to_string(count) + " items | " + short_decimal(size_mb) + " MB";
                        bin.path = "RecycleBin";
                        bin.item_type = "recyclebin";
                        bin.size_mb = size_mb;
                        bin.file_count = count;
                        items.push_back(std::move(bin));
                    }
                } catch (const std::exception& e) {
                    logger().debug(std::string("Error checking recycle bin: ") + e.what());
                } catch (...) {
                    logger().debug("Error checking recycle bin: unknown error");
                }
            }
        }
        logger().info("Found " + std::to_string(items.size()) + " cleanup items");
        return items;
    } catch (const std::exception& e) {
        logger().error(std::string("Error scanning cleanup items: ") + e.what(), true);
    } catch (...) {
        logger().error("Error scanning cleanup items: unknown error", true);
    }
    return {};
}

std::vector<StartupItem> SystemScanner::get_startup_programs() {
    if (!is_windows) {
        logger().warning("Startup management only available on Windows");
        return {};
    }
    std::vector<StartupItem> items;
    try {
        platform::Registry* registry = machine_.registry();
        if (registry == nullptr) {
            logger().error("Registry access is not available - registry startup entries are skipped");
        } else {
            for (const auto& run : kRunKeys) {
                try {
                    std::unique_ptr<platform::RegistryKey> key;
                    const long rc = registry->open_key(run.hive, run.subkey, platform::KeyAccess::Read, key);
                    if (rc == platform::kErrorFileNotFound) continue;
                    if (rc != platform::kErrorSuccess || !key) {
                        logger().debug(std::string("Error reading registry ") + run.subkey + ": " +
                                       platform::describe_win32_error(rc));
                        continue;
                    }
                    platform::RegistryValue value;
                    for (std::uint32_t index = 0; key->enum_value(index, value) == platform::kErrorSuccess; ++index) {
                        if (value.name.empty() || !has_data(value)) continue;
                        StartupItem item;
                        item.name = "\U0001F680 " + value.name;
                        item.description = std::string(run.label) + " | " + data_text(value);
                        item.path = std::string(hive_text(run.hive)) + "\\" + run.subkey;
                        item.location = "registry";
                        item.value_name = value.name;
                        items.push_back(std::move(item));
                        value = platform::RegistryValue();
                    }
                } catch (const std::exception& e) {
                    logger().debug(std::string("Error reading registry ") + run.subkey + ": " + e.what());
                }
            }
        }

        for (const auto& startup : kStartupFolders) {
            const fs::path host = (startup.under_home ? machine_.home() : machine_.system_drive()) / startup.relative;
            const std::string folder = machine_.native_path(host);
            std::error_code ec;
            if (!fs::exists(host, ec)) continue;
            fs::directory_iterator it(host, ec);
            // Items already taken from a folder that fails part-way stay.
            while (!ec && it != fs::directory_iterator()) {
                std::error_code type_ec;
                if (it->is_regular_file(type_ec)) {
                    const std::string file_name = it->path().filename().string();
                    StartupItem item;
                    item.name = "\U0001F4C2 " + without_extension(file_name);
                    item.description = std::string(startup.label) + " | " + file_name;
                    item.path = machine_.native_path(it->path());
                    item.location = "folder";
                    items.push_back(std::move(item));
                }
                it.increment(ec);
            }
            if (ec) logger().debug("Error scanning startup folder " + folder + ": " + error_text(ec, folder));
        }
        logger().info("Found " + std::to_string(items.size()) + " startup items");
        return items;
    } catch (const std::exception& e) {
        logger().error(std::string("Error scanning startup items: ") + e.what(), true);
    } catch (...) {
        logger().error("Error scanning startup items: unknown error", true);
    }
    return {};
}

}  // namespace quorlin
