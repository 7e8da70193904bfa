/*
 * Builds a card with a centred title above a centred value; later changes go through set_value,
 * which replaces the value's text only.
 */
#include "ui/stat_card.h"

#include <QLabel>
#include <QVBoxLayout>

namespace quorlin::ui {

StatCard::StatCard(const QString& title, const QString& value, const QString& accent, QWidget* parent)
    : QFrame(parent) {
    setFrameShape(QFrame::StyledPanel);
    auto* layout = new QVBoxLayout(this);
    title_label = new QLabel(title, this);
    // The style sheet finds the labels by these names and the accent property; renamed, they lose
    // their colours.
    title_label->setObjectName("stat_title");
    title_label->setProperty("accent", accent);
    title_label->setAlignment(Qt::AlignCenter);
    value_label = new QLabel(value, this);
    value_label->setObjectName("stat_value");
    value_label->setAlignment(Qt::AlignCenter);
    layout->addWidget(title_label);
    layout->addWidget(value_label);
}

void StatCard::set_value(const QString& text) { value_label->setText(text); }

}  // namespace quorlin::ui
