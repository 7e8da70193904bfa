// Every text the window's theme colours can be read on what it sits on: at
// least 4.5 : 1 (the contrast small text needs), computed as WCAG 2 does.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <cmath>

#include "config/settings.h"
#include "platform/sandbox/sandbox_machine.h"
#include "support/test_env.h"
#include "ui/item_delegate.h"
#include "ui/main_window.h"
#include "ui/styles.h"

namespace quorlin::test {
namespace {

double channel(double value) {
    value /= 255.0;
    return value <= 0.03928 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
}

double luminance(const QColor& c) {
    return 0.2126 * channel(c.red()) + 0.7152 * channel(c.green()) + 0.0722 * channel(c.blue());
}

double contrast(const QColor& a, const QColor& b) {
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

TEST(Contrast, TheMeasureIsWcags) {
    EXPECT_NEAR(contrast(Qt::black, Qt::white), 21.0, 1e-9);
    EXPECT_NEAR(contrast(QColor("#777777"), Qt::white), 4.48, 0.01);
    EXPECT_NEAR(contrast(QColor("#585B70"), QColor("#181825")), 2.63, 0.01);  // the old muted text on a card
}

TEST(Contrast, EveryTextOfTheWindowCanBeRead) {
    ScopedHome home;
    auto machine = platform::SandboxMachine::create(home.path() / "machine");
    Settings store(machine->home());
    store.set("first_run", false);
    store.set("auto_check_updates", false);
    ui::MainWindow window(ui::WindowServices{*machine, &store, nullptr, nullptr});
    window.findChild<QPushButton*>("tab_cleanup")->click();  // one tab shown, three not

    // What the sheet styles, on the window's own background or on its button.
    const QColor background = ui::theme_color("background");
    int examined = 0;
    for (QWidget* widget : window.findChildren<QWidget*>()) {
        if (!widget->isEnabled()) continue;  // a disabled control is exempt, as WCAG has it
        widget->ensurePolished();
        QColor text, under;
        if (auto* button = qobject_cast<QPushButton*>(widget)) {
            text = button->palette().color(QPalette::ButtonText);
            under = button->palette().color(QPalette::Button);
        } else if (auto* box = qobject_cast<QCheckBox*>(widget)) {
            text = box->palette().color(QPalette::WindowText);
            under = background;
        } else if (auto* label = qobject_cast<QLabel*>(widget)) {
            text = label->palette().color(QPalette::WindowText);
            // The counters' labels sit in their cards; every other label on the window.
            const bool in_card = label->objectName() == "stat_title" || label->objectName() == "stat_value";
            under = in_card ? ui::theme_color("crust") : background;
        } else {
            continue;
        }
        ++examined;
        EXPECT_GE(contrast(text, under), 4.5)
            << widget->objectName().toStdString() << ": " << text.name().toStdString() << " on "
            << under.name().toStdString();
    }
    EXPECT_GE(examined, 20);

    // What the list's cards are painted in.
    const ui::ItemDelegate::Colours c = ui::ItemDelegate::kColours;
    const struct {
        const char* what;
        const char* text;
        const char* under;
    } painted[] = {
        {"name", c.name, c.card},           {"name left out", c.left_out_name, c.card},
        {"description", c.description, c.card}, {"note", c.note, c.card},
        {"empty list's message", c.message, c.list}, {"Preview button", c.button_text, c.button},
    };
    for (const auto& p : painted)
        EXPECT_GE(contrast(ui::theme_color(p.text), ui::theme_color(p.under)), 4.5) << p.what;
}

}  // namespace
}  // namespace quorlin::test
