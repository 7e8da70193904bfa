#include "ui/icon.h"
#include "platform/files.h"

#include <QByteArray>
#include <QColor>
#include <QCoreApplication>
#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImageWriter>
#include <QPainter>
#include <QBuffer>
#include <QString>
#include <iostream>
#include <stdexcept>
#include <string>
#include <system_error>

#include "utils/json_file.h"
#include "utils/i18n.h"
#include "utils/logging.h"

namespace quorlin {

namespace {

constexpr const char* kIconName = "Quorlin.ico";

int floor_div(int a, int b) {
    int q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

// The letter needs the default font, which exists only with a GUI application;
// painting text without one aborts inside Qt, so that case is told apart here.
bool default_font_available() {
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr;
}

void draw_letter(QImage& image, int size) {
    if (!default_font_available()) throw std::runtime_error("no default font without a GUI application");
    const QFont font = QGuiApplication::font();
    const QFontMetrics metrics(font, &image);
    // The letter's box relative to its top-left drawing position (the top of
    // the line), as it would be measured when drawn at (0, 0).
    const QRect tight = metrics.tightBoundingRect(QStringLiteral("T"));
    const int left = tight.left();
    const int right = tight.left() + tight.width();
    const int top = metrics.ascent() + tight.top();
    const int bottom = top + tight.height();
    const int width = right - left;
    const int height = bottom - top;
    const int x = floor_div(size - width, 2);
    const int y = floor_div(size - height, 2) - 10;

    QPainter painter(&image);
    if (!painter.isActive()) throw std::runtime_error("cannot paint on the icon image");
    painter.setFont(font);
    painter.setPen(QColor(255, 255, 255, 255));
    painter.drawText(QPoint(x, y + metrics.ascent()), QStringLiteral("T"));
}

}  // namespace

std::filesystem::path icon_target_path() {
    if (const auto root = application_root(); root && !root->empty()) return *root / kIconName;
    std::error_code ec;
    auto cwd = std::filesystem::current_path(ec);
    if (ec) cwd = ".";
    return cwd / kIconName;
}

QImage draw_app_icon(int size, bool with_letter) {
    if (size < 9 || size > 256)
        throw std::invalid_argument("icon size must be between 9 and 256, got " + std::to_string(size));

    QImage image(size, size, QImage::Format_RGBA8888);
    if (image.isNull()) throw std::runtime_error("cannot allocate the icon image");
    image.fill(QColor(0, 0, 0, 0));

    {
        QPainter painter(&image);
        if (!painter.isActive()) throw std::runtime_error("cannot paint on the icon image");
        painter.setRenderHint(QPainter::Antialiasing, false);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(137, 180, 250, 255));
        // Corners (4, 4) and (size - 4, size - 4) both belong to the ellipse.
        painter.drawEllipse(QRectF(4.0, 4.0, size - 7.0, size - 7.0));
    }

    if (with_letter) {
        try {
            draw_letter(image, size);
        } catch (...) {
            // The icon is still usable without its letter.
        }
    }
    return image;
}

std::filesystem::path create_app_icon(int size) {
    if (!QImageWriter::supportedImageFormats().contains(QByteArray("ico")))
        throw std::runtime_error("ICO image support is not installed (Qt's ico image format plugin is missing)");

    const std::filesystem::path target = icon_target_path();
    const QImage image = draw_app_icon(size);

    // Drawn in memory and put in place in one step, so a reader never sees
    // half an icon and a failed write leaves the old file alone.
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, QByteArray("ico"));
    if (!writer.write(image))
        throw std::runtime_error("cannot write " + platform::path_utf8(target) + ": " + writer.errorString().toStdString());
    buffer.close();
    try {
        write_file_atomically(target, bytes.toStdString());
    } catch (const std::exception& e) {
        throw std::runtime_error("cannot write " + platform::path_utf8(target) + ": " + e.what());
    }
    return target;
}

std::optional<std::filesystem::path> create_app_icon_simple(int /*size*/) { return std::nullopt; }

std::optional<std::filesystem::path> get_or_create_icon(const std::optional<std::filesystem::path>& icon_dir) {
    try {
        std::filesystem::path dir;
        if (icon_dir) {
            dir = *icon_dir;
        } else {
            dir = icon_target_path().parent_path();
        }
        const std::filesystem::path existing = dir / kIconName;
        std::error_code ec;
        if (std::filesystem::exists(existing, ec)) return existing;
        return create_app_icon(256);
    } catch (...) {
        std::cout << "⚠️ Could not create the icon with the image library: " << current_error_text() << std::endl;
    }
    return std::nullopt;
}

}  // namespace quorlin
