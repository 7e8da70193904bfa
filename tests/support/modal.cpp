#include "support/modal.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>

namespace quorlin::test {

ModalAnswer ModalAnswer::press(QMessageBox::StandardButton button) {
    ModalAnswer a;
    a.button = button;
    return a;
}

ModalAnswer ModalAnswer::press_text(const QString& text) {
    ModalAnswer a;
    a.button_text = text;
    return a;
}

ModalAnswer ModalAnswer::close() {
    ModalAnswer a;
    a.dismiss = true;
    return a;
}

ModalAnswer ModalAnswer::keep_open() {
    ModalAnswer a;
    a.leave_open = true;
    return a;
}

ModalAnswer ModalAnswer::with(std::function<void(QDialog&)> act) {
    ModalAnswer a;
    a.act = std::move(act);
    return a;
}

ModalAnswerer::ModalAnswerer(QObject* parent) : QObject(parent) {
    // Short enough to keep tests quick, long enough not to spin the CPU.
    timer_.setInterval(5);
    connect(&timer_, &QTimer::timeout, this, &ModalAnswerer::poll);
    timer_.start();
}

ModalAnswerer::~ModalAnswerer() { timer_.stop(); }

void ModalAnswerer::expect(const ModalAnswer& answer) { answers_.push_back(answer); }

void ModalAnswerer::expect(std::initializer_list<ModalAnswer> answers) {
    for (const auto& a : answers) answers_.push_back(a);
}

std::vector<SeenModal> ModalAnswerer::unexpected() const {
    std::vector<SeenModal> out;
    for (const auto& s : seen_)
        if (!s.expected) out.push_back(s);
    return out;
}

void ModalAnswerer::clear() {
    answers_.clear();
    seen_.clear();
}

namespace {

void close_widget(QWidget* widget) {
    if (auto* dialog = qobject_cast<QDialog*>(widget))
        dialog->reject();
    else
        widget->close();
}

}  // namespace

void ModalAnswerer::poll() {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == nullptr || !modal->isVisible()) return;
    for (const auto& kept : kept_open_)
        if (kept.data() == modal) return;
    // The box just answered may still be on the modal stack for a moment.
    if (modal == last_.data()) return;
    last_ = modal;

    SeenModal seen;
    seen.class_name = QString::fromLatin1(modal->metaObject()->className());
    seen.title = modal->windowTitle();
    auto* box = qobject_cast<QMessageBox*>(modal);
    if (box != nullptr) {
        seen.text = box->text();
        seen.icon = box->icon();
    }

    if (answers_.empty()) {
        seen.expected = false;
        seen_.push_back(seen);
        close_widget(modal);
        return;
    }
    const ModalAnswer answer = answers_.front();
    answers_.pop_front();
    seen_.push_back(seen);

    if (answer.dismiss) {
        close_widget(modal);
        return;
    }
    if (answer.leave_open) {
        kept_open_.emplace_back(modal);
        return;
    }
    if (answer.act) {
        auto* dialog = qobject_cast<QDialog*>(modal);
        if (dialog != nullptr) answer.act(*dialog);
        // Not a dialog, or one the answer left open (a failed assertion returns
        // early): note it and get it out of the way.
        if (dialog == nullptr || dialog->isVisible()) {
            seen_.back().expected = false;
            close_widget(modal);
        }
        return;
    }
    QAbstractButton* target = nullptr;
    if (box != nullptr && answer.button != QMessageBox::NoButton) target = box->button(answer.button);
    if (target == nullptr && !answer.button_text.isEmpty()) {
        for (auto* candidate : modal->findChildren<QAbstractButton*>())
            if (candidate->text() == answer.button_text) target = candidate;
    }
    if (target != nullptr) {
        target->click();
    } else {
        // The scripted button is not there: note it and get the box out of the way.
        seen_.back().expected = false;
        close_widget(modal);
    }
}

}  // namespace quorlin::test
