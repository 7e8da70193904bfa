/*
 * Converts between numbers and size texts. parse_recycle_bin_size first reduces its text to the
 * digits 0 to 9 with points and commas, then read_separated_number decides which separators group
 * thousands and which one marks the decimals, and last the unit scales the result to bytes. Input
 * that cannot be read comes back as an empty optional, not as an exception. Apart from
 * format_two_decimals, the conversions use std::to_chars and std::from_chars, which ignore the
 * locale.
 */
#include "utils/sizes.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/text.h"

namespace quorlin {

namespace {

// Zeros of the Unicode decimal digit runs (each run holds 0 to 9).
constexpr std::uint32_t kDigitZeros[] = {
    0x0030,  0x0660,  0x06F0,  0x07C0,  0x0966,  0x09E6,  0x0A66,  0x0AE6,  0x0B66,  0x0BE6,  0x0C66,  0x0CE6,
    0x0D66,  0x0DE6,  0x0E50,  0x0ED0,  0x0F20,  0x1040,  0x1090,  0x17E0,  0x1810,  0x1946,  0x19D0,  0x1A80,
    0x1A90,  0x1B50,  0x1BB0,  0x1C40,  0x1C50,  0xA620,  0xA8D0,  0xA900,  0xA9D0,  0xA9F0,  0xAA50,  0xABF0,
    0xFF10,  0x104A0, 0x10D30, 0x11066, 0x110F0, 0x11136, 0x111D0, 0x112F0, 0x11450, 0x114D0, 0x11650, 0x116C0,
    0x11730, 0x118E0, 0x11950, 0x11C50, 0x11D50, 0x11DA0, 0x16A60, 0x16AC0, 0x16B50, 0x1D7CE, 0x1D7D8, 0x1D7E2,
    0x1D7EC, 0x1D7F6, 0x1E140, 0x1E2F0, 0x1E4F0, 0x1E950, 0x1FBF0, 0x11F50};

// Each run is ten consecutive code points, so the distance from its zero is the digit: U+0663 lies
// 3 above 0x0660 and gives 3. Anything outside the listed runs gives -1.
int digit_value(std::uint32_t cp) {
    for (const auto zero : kDigitZeros)
        if (cp >= zero && cp < zero + 10) return static_cast<int>(cp - zero);
    return -1;
}

// True for an empty string too; read_separated_number needs that, as the integer or the fraction
// may be empty.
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
        // A leading group has one to three digits: "1234,567" fails here and is read as 1234.567,
        // and ",567" as 0.567.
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
        // "1,234.5" gets here because its last group is not three digits long: the point marks the
        // decimals, "1" and "234" join, and the result is 1234.5.
        const char decimal = seps.back();
        const std::size_t int_groups = groups.size() - 1;
        if (int_groups > 1) {
            // One character cannot mark both thousands and decimals, so "1,234,56" gives nothing.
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

}  // namespace

// Prints the value to two places and reads that text back, so no scaling by 100 adds an error of
// its own: 2.675 is stored slightly below that and gives 2.67.
double round_two(double value) {
    if (!std::isfinite(value)) return value;
    char buffer[400];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 2);
    double out = value;
    std::from_chars(buffer, r.ptr, out);
    return out;
}

std::string short_decimal(double value) {
    char buffer[400];
    // From 1e16 up the text takes the form "1e+16"; below that 5.0 prints as "5" and gets its ".0"
    // at the end.
    const bool huge = std::isfinite(value) && std::fabs(value) >= 1e16;
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, value,
                                 huge ? std::chars_format::scientific : std::chars_format::fixed);
    std::string text(buffer, r.ptr);
    if (std::isfinite(value) && !huge && text.find('.') == std::string::npos) text += ".0";
    return text;
}

std::string format_two_decimals(double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.2f", value);
    return buffer;
}

// Characters other than digits, points and commas are dropped, so "1 234 KB" and "1,234 KB" both
// give 1234 * 1024 = 1263616.
std::optional<double> parse_recycle_bin_size(const std::string& text) {
    std::string kept;
    for (std::size_t i = 0; i < text.size();) {
        std::size_t next = i;
        const auto decoded = platform::next_code_point(text, next);
        // Malformed bytes become U+FFFD, which is no digit and is skipped. The loop ends only if
        // next_code_point moves next forward on every call, failed ones included.
        const std::uint32_t value = decoded ? static_cast<std::uint32_t>(*decoded) : 0xFFFDu;
        i = next;
        if (value == '.' || value == ',') {
            kept += static_cast<char>(value);
        } else if (const int d = digit_value(value); d >= 0) {
            kept += static_cast<char>('0' + d);
        }
    }
    if (kept.empty()) return std::nullopt;
    const auto number = read_separated_number(kept);
    if (!number) return std::nullopt;
    double factor = 1.0;
    // The order of these tests decides, not the position in the text, and the match is
    // case-sensitive.
    if (text.find("MB") != std::string::npos) factor = kBytesPerMegabyte;
    else if (text.find("GB") != std::string::npos) factor = kBytesPerMegabyte * 1024.0;
    else if (text.find("KB") != std::string::npos) factor = 1024.0;
    const double bytes = *number * factor;
    if (!std::isfinite(bytes)) return std::nullopt;
    return bytes;
}

}  // namespace quorlin
