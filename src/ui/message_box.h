#pragma once
// The window's message boxes, with their buttons in the user's language: Qt
// names its standard buttons from its own translations, which the program
// does not ship.

#include <QMessageBox>
#include <QString>

class QWidget;

namespace quorlin::ui {

QMessageBox::StandardButton message_box(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                        const QString& text, QMessageBox::StandardButtons buttons);

inline QMessageBox::StandardButton question(QWidget* parent, const QString& title, const QString& text,
                                            QMessageBox::StandardButtons buttons = QMessageBox::Yes |
                                                                                   QMessageBox::No) {
    return message_box(parent, QMessageBox::Question, title, text, buttons);
}
inline QMessageBox::StandardButton information(QWidget* parent, const QString& title, const QString& text) {
    return message_box(parent, QMessageBox::Information, title, text, QMessageBox::Ok);
}
inline QMessageBox::StandardButton warning(QWidget* parent, const QString& title, const QString& text) {
    return message_box(parent, QMessageBox::Warning, title, text, QMessageBox::Ok);
}
inline QMessageBox::StandardButton critical(QWidget* parent, const QString& title, const QString& text) {
    return message_box(parent, QMessageBox::Critical, title, text, QMessageBox::Ok);
}

}  // namespace quorlin::ui
