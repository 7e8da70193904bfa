#pragma once
// The application icon: Quorlin.ico in the application root directory, drawn
// once with Qt's painter when it is missing and reused from then on.

#include <QImage>
#include <filesystem>
#include <optional>

namespace quorlin {

// Where the icon is written: Quorlin.ico in the application root directory,
// or in the current directory when no root has been set.
std::filesystem::path icon_target_path();

// The icon file to use: Quorlin.ico in `icon_dir` (the application root when
// none is given) when it exists, else a freshly drawn one. Nothing when drawing
// failed; the reason then goes to standard output. Never throws.
std::optional<std::filesystem::path> get_or_create_icon(
    const std::optional<std::filesystem::path>& icon_dir = std::nullopt);

// Draws the icon, writes it as ICO over icon_target_path() and returns that
// path. Throws std::runtime_error when ICO writing is unavailable or the file
// cannot be written, std::invalid_argument for a size outside 9..256.
std::filesystem::path create_app_icon(int size = 256);

// Kept for callers of the older interface: draws nothing, yields nothing.
std::optional<std::filesystem::path> create_app_icon_simple(int size = 256);

// The picture alone: a transparent square, a blue circle inset by 4 pixels,
// and a white "T" in the default font about 10 pixels above the centre. The
// letter is left out when `with_letter` is false or no GUI application (and so
// no default font) exists.
QImage draw_app_icon(int size, bool with_letter = true);

}  // namespace quorlin
