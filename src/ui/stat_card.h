#pragma once
// One counter of the main window: a title over a big number, styled by the
// window's sheet.

#include <QFrame>
#include <QString>

class QLabel;

namespace quorlin::ui {

class StatCard : public QFrame {
    Q_OBJECT
public:
    // `accent` names the title's colour in the theme ("blue", "green", "red", "peach").
    explicit StatCard(const QString& title, const QString& value = "0", const QString& accent = "blue",
                      QWidget* parent = nullptr);
    void set_value(const QString& text);

    QLabel* title_label = nullptr;  // object name "stat_title"
    QLabel* value_label = nullptr;  // object name "stat_value"
};

}  // namespace quorlin::ui
