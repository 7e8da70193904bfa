#pragma once
// A box in a dialog that scrolls: a wheel turned to scroll the dialog passes
// over the box under the pointer instead of changing what it holds; once the
// box has focus it takes the wheel.

#include <QWheelEvent>
#include <QWidget>

namespace quorlin::ui {

template <class Box>
class FocusedWheel : public Box {
public:
    explicit FocusedWheel(QWidget* parent) : Box(parent) { this->setFocusPolicy(Qt::StrongFocus); }

protected:
    void wheelEvent(QWheelEvent* event) override {
        if (this->hasFocus()) Box::wheelEvent(event);
        else event->ignore();
    }
};

}  // namespace quorlin::ui
