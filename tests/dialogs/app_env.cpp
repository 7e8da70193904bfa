/*
 * Owns the test run's QApplication and answers modal dialogs by polling: a zero-delay timer
 * re-arms itself on the event loop until a modal dialog is active or the tries run out.
 */
#include "app_env.h"

#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <gtest/gtest.h>
#include <memory>

namespace quorlin::test {

namespace {

class QtAppEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        if (!QApplication::instance()) app_ = std::make_unique<QApplication>(argc_, argv_);
    }
    void TearDown() override { app_.reset(); }

private:
    // QApplication refers to argc and argv for as long as it lives, so both are members declared
    // before app_ and destroyed after it.
    int argc_ = 1;
    char name_[16] = "test_dialogs";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QApplication> app_;
};

[[maybe_unused]] ::testing::Environment* const kQtApp = ::testing::AddGlobalTestEnvironment(new QtAppEnvironment);

void reject_every_dialog() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible()) d->reject();
}

void poll(std::function<void(QDialog&)> answer, int tries_left) {
    QTimer::singleShot(0, [answer = std::move(answer), tries_left]() mutable {
        if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
            answer(*dialog);
            return;
        }
        if (tries_left <= 0) {
            ADD_FAILURE() << "no modal dialog appeared";
            reject_every_dialog();
            return;
        }
        // Each look hands the answer on to the next; starting from 1000 gives up to 1001 looks.
        poll(std::move(answer), tries_left - 1);
    });
}

}  // namespace

void when_modal(std::function<void(QDialog&)> answer) { poll(std::move(answer), 1000); }

}  // namespace quorlin::test
