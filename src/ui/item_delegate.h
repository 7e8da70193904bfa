#pragma once
// Paints the window's list rows as cards (check box, name, description, a
// note, a Preview button for a cleanup folder) and takes their clicks and
// keys: a click or Space ticks, the Preview button asks for a preview.

#include <QModelIndex>
#include <QStyledItemDelegate>

namespace quorlin::ui {

class ItemDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;

    // Where a row's parts are drawn within `row` (the row's rectangle in the view).
    struct Parts {
        QRect card;
        QRect check;
        QRect text;
        QRect preview;  // empty without a Preview button
    };
    Parts parts(const QStyleOptionViewItem& option, const QModelIndex& index) const;

signals:
    void preview_requested(const QModelIndex& index);
};

}  // namespace quorlin::ui
