#pragma once
// Paints the window's list rows as cards (check box, name, description, a
// note, and the card's buttons: Preview for a cleanup folder, Skip and Ignore
// for a program) and takes their clicks and keys: a click or Space ticks, a
// button asks for what it names.

#include <QModelIndex>
#include <QStyledItemDelegate>
#include <vector>

namespace quorlin::ui {

// The theme's names of what a card is painted in: each text and what it sits on.
struct CardColours {
    const char* list = "crust";  // the view, under the empty list's message
    const char* card = "mantle";
    const char* name = "white";
    const char* left_out_name = "subtext0";
    const char* description = "overlay1";
    const char* note = "yellow";
    const char* message = "overlay1";
    const char* button = "crust";
    const char* button_text = "blue";
};

class ItemDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;

    using Colours = CardColours;
    static constexpr Colours kColours{};

    // Where a row's parts are drawn within `row` (the row's rectangle in the view).
    struct Button {
        QString name;  // as WindowModel::ButtonsRole names it
        QRect rect;
    };
    struct Parts {
        QRect card;
        QRect check;
        QRect text;
        std::vector<Button> buttons;  // left to right
        bool buttons_below = false;   // on a row under the text, the card too narrow to have them beside it

        // Where the button of that name is drawn; empty without one.
        QRect button(const QString& name) const;
    };
    Parts parts(const QStyleOptionViewItem& option, const QModelIndex& index) const;

signals:
    void button_clicked(const QModelIndex& index, const QString& name);
};

}  // namespace quorlin::ui
