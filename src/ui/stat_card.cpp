#include "ui/stat_card.h"

#include <QLabel>
#include <QVBoxLayout>

namespace quorlin::ui {

namespace {

constexpr const char* kStatCardStyle =
    "QFrame { background-color: #11111B; border: 1px solid #1E1E2E; border-radius: 12px; padding: 10px; }";

}  // namespace

StatCard::StatCard(const QString& title, const QString& value, const QString& color, QWidget* parent)
    : QFrame(parent) {
    setFrameShape(QFrame::StyledPanel);
    setStyleSheet(kStatCardStyle);
    auto* layout = new QVBoxLayout(this);
    title_label = new QLabel(title, this);
    title_label->setObjectName("stat_title");
    title_label->setStyleSheet(QString("color: %1; font-size: 10px; font-weight: bold;").arg(color));
    title_label->setAlignment(Qt::AlignCenter);
    value_label = new QLabel(value, this);
    value_label->setObjectName("stat_value");
    value_label->setStyleSheet("color: white; font-size: 22px; font-weight: bold;");
    value_label->setAlignment(Qt::AlignCenter);
    layout->addWidget(title_label);
    layout->addWidget(value_label);
}

void StatCard::set_value(const QString& text) { value_label->setText(text); }

}  // namespace quorlin::ui
