#pragma once
// Small text helpers every layer needs, in one place so that copies cannot
// drift apart. Standard C++ only: the Windows backend and the simulated machine
// use them too.

#include <cstddef>
#include <cstdint>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace quorlin::platform {

// A-Z to a-z; every other byte (UTF-8 included) unchanged.
std::string lower_ascii(std::string_view text);
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);

// One code point read from `text` at `at`; `at` moves past it. An invalid or
// cut sequence yields nothing and moves `at` past one byte.
std::optional<char32_t> next_code_point(std::string_view text, std::size_t& at);

// Whether `text` is well-formed UTF-8 (no overlong forms, surrogates or values
// past U+10FFFF).
bool is_valid_utf8(std::string_view text);

// UTF-8 with every invalid sequence replaced by U+FFFD.
std::string utf8_replacing_invalid(std::string_view bytes);

// Columns a code point takes in a console: 0 for combining marks and other
// zero-width characters, 2 for East Asian wide and full-width characters and
// emoji, 1 otherwise. The one table for the reader of winget's output and for
// the simulated winget that writes it.
int console_width(char32_t code_point);
// Columns of a UTF-8 text (invalid bytes count one column each).
std::size_t console_width(std::string_view text);

// "[Errno 2] No such file or directory: '<path>'", Python's wording of an
// errno failure, which the log lines keep.
std::string errno_text(int error, std::string_view path);
// The same wording for a std::error_code, with its own category's message
// (std::filesystem reports in the system category).
std::string errno_text(const std::error_code& error, std::string_view path);

// Lines cut at every line break: LF, CR LF, a lone CR, VT, FF, the separators
// 0x1C to 0x1E, NEL, LINE and PARAGRAPH SEPARATOR. No empty line after a final
// break. The views point into `text`.
std::vector<std::string_view> split_lines(std::string_view text);

// `text` with every control character written out, so that a name taken from
// the machine cannot start a line of its own in a log or change how a line
// reads: LF as \n, CR as \r, the other C0 controls and DEL as \xNN; the C1
// controls (NEL among them), the line and paragraph separators and the
// bidirectional marks, embeddings, overrides and isolates as \uNNNN. Tabs and
// everything else stay as they are.
std::string escape_controls(std::string_view text);

// Raw bytes as lower-case hexadecimal digits, two a byte ("03a0ff"), and back
// from digits of either case; nothing for an odd count or a non-digit.
std::string hex_text(const std::vector<std::uint8_t>& bytes);
std::optional<std::vector<std::uint8_t>> bytes_from_hex(std::string_view text);

// A duration in seconds as a person writes it: "10", "2.5", "0.25".
std::string seconds_text(std::chrono::milliseconds duration);

}  // namespace quorlin::platform
