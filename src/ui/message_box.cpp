/*
 * Shows a modal message box and returns the button the user chose, after giving its OK, Yes and No
 * buttons their text in the user's language.
 */
#include "ui/message_box.h"

#include <QAbstractButton>

#include "utils/i18n.h"

namespace quorlin::ui {

namespace {

struct ButtonText {
    QMessageBox::StandardButton button;
    const char* key;
    const char* english;
};

constexpr ButtonText kButtons[] = {
    {QMessageBox::Ok, "button_ok", "OK"},
    {QMessageBox::Yes, "button_yes", "Yes"},
    {QMessageBox::No, "button_no", "No"},
};

}  // namespace

QMessageBox::StandardButton message_box(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                        const QString& text, QMessageBox::StandardButtons buttons) {
    QMessageBox box(icon, title, text, buttons, parent);
    // box.button() returns null for a button the caller did not ask for; one missing from the
    // table keeps Qt's text.
    for (const ButtonText& entry : kButtons)
        if (QAbstractButton* button = box.button(entry.button))
            button->setText(QString::fromStdString(t(entry.key, entry.english)));
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

}  // namespace quorlin::ui
