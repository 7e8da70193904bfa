#pragma once
// One counter of the main window: a title over a big number.

#include <QFrame>
#include <QString>

class QLabel;

namespace quorlin::ui {

class StatCard : public QFrame {
    Q_OBJECT
public:
    explicit StatCard(const QString& title, const QString& value = "0", const QString& color = "#89B4FA",
                      QWidget* parent = nullptr);
    void set_value(const QString& text);

    QLabel* title_label = nullptr;  // object name "stat_title"
    QLabel* value_label = nullptr;  // object name "stat_value"
};

}  // namespace quorlin::ui
