#pragma once
// Sizes as the program reads and writes them: bytes to megabytes, rounded to
// two decimals as the records and the statistics keep them, written in their
// shortest form, and size texts in the user's own digits and separators (the
// recycle bin's).

#include <optional>
#include <string>

namespace quorlin {

inline constexpr double kBytesPerMegabyte = 1048576.0;

inline double megabytes(double bytes) { return bytes / kBytesPerMegabyte; }

// Python's round(value, 2): the correctly rounded two-decimal number; a value
// that is not finite stays as it is.
double round_two(double value);

// The shortest decimal text that reads back as `value`, with at least one digit
// after the point (0.1, 5.0, 1.18, 2048.5); very large values in exponent form.
std::string short_decimal(double value);

// "%.2f"
std::string format_two_decimals(double value);

// A size text as bytes ("1,234 KB", "12.5 MB", "٣ GB"): any Unicode decimal
// digits, thousands grouped and decimals marked with points or commas as the
// user's locale writes them, and the first of "MB", "GB", "KB" found as the
// unit (bytes without one). Nothing when the number cannot be read.
std::optional<double> parse_recycle_bin_size(const std::string& text);

}  // namespace quorlin
