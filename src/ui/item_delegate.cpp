/*
 * Lays out, measures and paints list rows as cards, and turns mouse and key events on them into
 * ticks and button signals. parts() is the one source of geometry: sizeHint() takes the text width
 * from it, paint() draws into its rectangles and editorEvent() tests clicks against them, so what
 * is clicked is what was drawn. What a row shows is read from the index through WindowModel's
 * roles, and a tick goes back through setData(), so nothing is kept here per row. A change to a
 * font or a gap has to reach both the measuring and the painting, or text is cut.
 */
#include "ui/item_delegate.h"

#include <QAbstractItemView>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <algorithm>

#include "ui/styles.h"
#include "ui/window_model.h"

namespace quorlin::ui {

namespace {

using Kind = WindowModel::RowKind;

constexpr int kMargin = 4;      // around a card
constexpr int kPadding = 12;    // inside a card
constexpr int kCheckSize = 22;  // the indicator with its border
constexpr int kGap = 10;
constexpr int kLineGap = 4;
constexpr int kButtonPadX = 12;
constexpr int kButtonPadY = 8;
constexpr int kMessagePad = 24;
constexpr int kNarrowestText = 320;  // a card's text beside its buttons

// The role carries the kind as an int; an index without that data reads as 0, and so as the kind
// with that value.
Kind kind_of(const QModelIndex& index) { return static_cast<Kind>(index.data(WindowModel::KindRole).toInt()); }

// A `pixels` of 0 keeps the base font's size and changes only the weight, which is what
// name_font() uses.
QFont sized(const QFont& base, int pixels, bool bold) {
    QFont font = base;
    if (pixels > 0) font.setPixelSize(pixels);
    font.setBold(bold);
    return font;
}

QFont name_font(const QStyleOptionViewItem& option) { return sized(option.font, 0, true); }
QFont small_font(const QStyleOptionViewItem& option) { return sized(option.font, 11, false); }
QFont button_font(const QStyleOptionViewItem& option) {
    QFont font = sized(option.font, 12, false);
    // Set after sized(), whose setBold(false) puts the weight back to normal.
    font.setWeight(QFont::DemiBold);
    return font;
}
QFont message_font(const QStyleOptionViewItem& option) { return sized(option.font, 14, false); }

// The lines below a card's name: its description (or error) and its note.
struct Lines {
    QString description;
    QString note;
};

// An error takes the description's place rather than adding a line, so a card has at most two
// lines below its name.
Lines lines_of(const QModelIndex& index) {
    const QString error = index.data(WindowModel::ErrorRole).toString();
    return {error.isEmpty() ? index.data(WindowModel::DescriptionRole).toString() : error,
            index.data(WindowModel::NoteRole).toString()};
}

// The height of 1 << 20 is only a ceiling, so the result is what the text needs at this width. The
// width is raised to at least 1 because a very narrow card can leave its text none or a negative
// one. Empty text takes no height, so callers leave out its gap too.
int wrapped_height(const QFont& font, int width, const QString& text) {
    if (text.isEmpty()) return 0;
    return QFontMetrics(font).boundingRect(QRect(0, 0, std::max(width, 1), 1 << 20), Qt::TextWordWrap, text).height();
}

// The viewport's width comes first, so that sizeHint() and paint() wrap the text at the same width
// whatever rectangle the option carries. Without an item view as the widget, the rectangle is all
// there is to go by.
int row_width(const QStyleOptionViewItem& option) {
    if (const auto* view = qobject_cast<const QAbstractItemView*>(option.widget)) return view->viewport()->width();
    return option.rect.width();
}

void draw_check(QPainter* painter, const QRect& box, bool checked, bool hovered) {
    painter->setPen(QPen(theme_color(checked || hovered ? "blue" : "surface0"), 2));
    painter->setBrush(theme_color(checked ? "blue" : "crust"));
    // The pen is 2 pixels wide and centred on the outline, so the outline is pulled in by 1 to
    // keep the whole border inside the box.
    painter->drawRoundedRect(QRectF(box).adjusted(1, 1, -1, -1), 4, 4);
    if (checked) {
        const QPixmap mark(QString::fromUtf8(CHECKMARK_RESOURCE.data(), static_cast<qsizetype>(CHECKMARK_RESOURCE.size())));
        const QSize size(12, 10);
        // In a box of 22 pixels center() is 10 from the left and top; less 5 and 4, the 12 x 10
        // mark starts at 5 and 6, which leaves 5 pixels on both sides and 6 above and below.
        painter->drawPixmap(QRect(box.center() - QPoint(size.width() / 2 - 1, size.height() / 2 - 1), size), mark);
    }
}

}  // namespace

ItemDelegate::Parts ItemDelegate::parts(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    Parts parts;
    QRect row = option.rect;
    row.setWidth(row_width(option));
    parts.card = row.adjusted(kMargin, kMargin, -kMargin, -kMargin);
    const QRect inside = parts.card.adjusted(kPadding, kPadding, -kPadding, -kPadding);
    if (kind_of(index) != Kind::Item) {
        parts.text = inside;
        return parts;
    }
    parts.check = QRect(inside.left(), inside.center().y() - kCheckSize / 2, kCheckSize, kCheckSize);
    // QRect::right() is the last pixel inside the rectangle, so the first one after it needs the +
    // 1; the same correction returns in the edges below.
    const int text_left = parts.check.right() + 1 + kGap;
    const QStringList names = index.data(WindowModel::ButtonsRole).toStringList();
    const QStringList labels = index.data(WindowModel::ButtonTextsRole).toStringList();
    const QFontMetrics metrics(button_font(option));
    const int height = metrics.height() + 2 * kButtonPadY;
    std::vector<int> widths;
    int all = 0;
    // Names and labels are parallel lists; the shorter one sets the count, so a name without a
    // label gets no button.
    for (qsizetype i = 0; i < std::min(names.size(), labels.size()); ++i) {
        widths.push_back(metrics.horizontalAdvance(labels[i]) + 2 * kButtonPadX);
        all += widths.back() + kGap;
    }
    // Beside the text while it keeps room to be read; on a row of their own below it otherwise.
    parts.buttons_below = !widths.empty() && inside.right() - all - text_left + 1 < kNarrowestText;
    // In a row 600 pixels wide the text starts at 48 and the inside ends at 583. One button 100
    // wide leaves 426 pixels and stays beside the text; two leave 316, less than kNarrowestText,
    // and go below it.
    const int top = parts.buttons_below ? inside.bottom() - height + 1 : inside.center().y() - height / 2;
    int right = inside.right();
    // Placed from the right edge leftwards, yet inserted at the front, so the result runs left to
    // right and buttons[i] still matches the label at i, which paint() relies on.
    for (std::size_t i = widths.size(); i-- > 0;) {
        const QRect rect(right - widths[i] + 1, top, widths[i], height);
        parts.buttons.insert(parts.buttons.begin(), {names[static_cast<qsizetype>(i)], rect});
        right = rect.left() - kGap;
    }
    parts.text = parts.buttons_below ? QRect(QPoint(text_left, inside.top()), QPoint(inside.right(), top - kLineGap - 1))
                                     : QRect(QPoint(text_left, inside.top()), QPoint(right, inside.bottom()));
    return parts;
}

QRect ItemDelegate::Parts::button(const QString& name) const {
    for (const Button& b : buttons)
        if (b.name == name) return b.rect;
    return {};
}

QSize ItemDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const int width = row_width(option);
    QStyleOptionViewItem sized_option = option;
    // Only the width matters here: whether the buttons go below and how wide the text is do not
    // depend on the height, so 100 is as good as another value.
    sized_option.rect = QRect(0, 0, width, 100);
    const Parts at = parts(sized_option, index);
    const int text_width = at.text.width();
    int content = 0;
    switch (kind_of(index)) {
        case Kind::Message:
            // The 48 pixels added cover the 32 that parts() takes off for margin and padding above
            // and below, with 16 to spare.
            return {width, wrapped_height(message_font(option), text_width, index.data().toString()) + 2 * kMessagePad};
        case Kind::LeftAlone:
            content = QFontMetrics(name_font(option)).height() + kLineGap +
                      wrapped_height(small_font(option), text_width, index.data(WindowModel::DescriptionRole).toString());
            break;
        case Kind::Item: {
            const Lines lines = lines_of(index);
            content = QFontMetrics(name_font(option)).height();
            // Has to add up as draw_line in paint() moves down: a gap and a wrapped height per
            // line that has text, nothing for an empty one.
            for (const QString& line : {lines.description, lines.note})
                if (!line.isEmpty()) content += kLineGap + wrapped_height(small_font(option), text_width, line);
            const int buttons = at.buttons.empty() ? 0 : at.buttons.front().rect.height();
            // With text 34 high and buttons 30 high, buttons below give 34 + 4 + 30 = 68, while
            // buttons beside it give the tallest part, 34.
            content = at.buttons_below ? content + kLineGap + buttons : std::max({content, kCheckSize, buttons});
            break;
        }
    }
    return {width, content + 2 * (kPadding + kMargin)};
}

void ItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    // Paired with a restore() on each way out, since the view uses the same painter for the next
    // rows.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const Parts at = parts(option, index);
    const Kind kind = kind_of(index);
    if (kind == Kind::Message) {
        painter->setFont(message_font(option));
        painter->setPen(theme_color(kColours.message));
        painter->drawText(at.text, Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, index.data().toString());
        painter->restore();
        return;
    }
    const bool hovered = option.state.testFlag(QStyle::State_MouseOver);
    const bool focused = option.state.testFlag(QStyle::State_HasFocus);
    painter->setPen(QPen(theme_color(focused ? "blue" : hovered ? "surface0" : "base"), 1));
    painter->setBrush(theme_color(kColours.card));
    // Moved by half a pixel so that the 1-pixel line falls on whole pixels and is not blurred by
    // antialiasing.
    painter->drawRoundedRect(QRectF(at.card).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);

    const bool left_out = index.data(WindowModel::LeftOutRole).toBool();
    QRect text = at.text;
    // Draws at the top of `text` and then lowers that top past what was drawn, so the order of the
    // calls is the order on the card.
    const auto draw_line = [&](const QFont& font, const char* colour, const QString& line, int flags) {
        if (line.isEmpty()) return;
        painter->setFont(font);
        painter->setPen(theme_color(colour));
        QRect used;
        painter->drawText(text, Qt::AlignLeft | Qt::AlignTop | flags, line, &used);
        text.setTop(used.bottom() + 1 + kLineGap);
    };
    if (kind == Kind::LeftAlone) {
        draw_line(name_font(option), kColours.left_out_name, index.data().toString(), Qt::TextSingleLine);
        draw_line(small_font(option), kColours.note, index.data(WindowModel::DescriptionRole).toString(),
                  Qt::TextWordWrap);
        painter->restore();
        return;
    }

    draw_check(painter, at.check, index.data(Qt::CheckStateRole).value<Qt::CheckState>() == Qt::Checked, hovered);
    const Lines lines = lines_of(index);
    // The name is cut with an ellipsis instead of wrapped, because sizeHint() counts one line for
    // it.
    const QString name = QFontMetrics(name_font(option)).elidedText(index.data().toString(), Qt::ElideRight, text.width());
    draw_line(name_font(option), left_out ? kColours.left_out_name : kColours.name, name, Qt::TextSingleLine);
    draw_line(small_font(option), kColours.description, lines.description, Qt::TextWordWrap);
    draw_line(small_font(option), kColours.note, lines.note, Qt::TextWordWrap);

    // Drawn as the theme draws a disabled button while work runs.
    const bool enabled = index.data(WindowModel::ButtonsEnabledRole).toBool();
    const QStringList labels = index.data(WindowModel::ButtonTextsRole).toStringList();
    for (std::size_t i = 0; i < at.buttons.size(); ++i) {
        const QRect& rect = at.buttons[i].rect;
        painter->setPen(QPen(theme_color("surface0"), 1));
        painter->setBrush(theme_color(enabled ? kColours.button : "surface0"));
        painter->drawRoundedRect(QRectF(rect).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
        painter->setFont(button_font(option));
        painter->setPen(theme_color(enabled ? kColours.button_text : "surface2"));
        painter->drawText(rect, Qt::AlignCenter, labels[static_cast<qsizetype>(i)]);
    }
    painter->restore();
}

// True means the event is used up; false leaves it to the view.
bool ItemDelegate::editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                               const QModelIndex& index) {
    if (kind_of(index) != Kind::Item) return false;
    const auto toggle = [&] {
        const bool on = index.data(Qt::CheckStateRole).value<Qt::CheckState>() == Qt::Checked;
        model->setData(index, on ? Qt::Unchecked : Qt::Checked, Qt::CheckStateRole);
    };
    switch (event->type()) {
        case QEvent::MouseButtonRelease: {
            const auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() != Qt::LeftButton) return false;
            const Parts at = parts(option, index);
            const QPoint where = mouse->position().toPoint();
            if (!at.card.contains(where)) return false;
            const auto on = std::find_if(at.buttons.begin(), at.buttons.end(),
                                         [&](const Button& b) { return b.rect.contains(where); });
            // A click anywhere on the card but on a button ticks it. A click on a disabled button
            // is still used up, so it neither emits nor ticks the card by accident.
            if (on == at.buttons.end() || at.check.contains(where))
                toggle();
            else if (index.data(WindowModel::ButtonsEnabledRole).toBool())
                emit button_clicked(index, on->name);
            return true;
        }
        case QEvent::MouseButtonDblClick:
            return true;  // the two clicks have ticked and unticked already
        case QEvent::KeyPress: {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key != Qt::Key_Space && key != Qt::Key_Select) return false;
            toggle();
            return true;
        }
        default:
            return false;
    }
}

}  // namespace quorlin::ui
