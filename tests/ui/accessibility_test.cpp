// The window for a keyboard user and for assistive technology: the focus walks
// the controls in reading order, Space ticks, every control has a name, and a
// tab opens at the top of its own list.

#include <QAccessible>
#include <QApplication>
#include <QScrollBar>
#include <QTest>

#include "window_fixture.h"

namespace quorlin::test {
namespace {

QString accessible(QWidget* widget, QAccessible::Text which) {
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(widget);
    return face ? face->text(which) : QString("<no accessible interface>");
}

// A card as assistive technology meets it: a child of the list.
QAccessibleInterface* accessible_card(QListView* list, int row) {
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(list);
    return face ? face->child(row) : nullptr;
}

// The widgets Tab reaches from `first` until it comes back round.
std::vector<QWidget*> focus_walk(QWidget* first) {
    std::vector<QWidget*> seen;
    first->setFocus(Qt::TabFocusReason);
    for (int step = 0; step < 100; ++step) {
        QWidget* now = QApplication::focusWidget();
        if (now == nullptr || (!seen.empty() && now == seen.front())) break;
        seen.push_back(now);
        QTest::keyClick(now, Qt::Key_Tab);
    }
    return seen;
}

class AccessibilityTest : public UiTest {
protected:
    std::unique_ptr<TestWindow> shown_window() {
        auto window = make_window();
        window->show();
        window->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(window.get()));
        return window;
    }
};

TEST_F(AccessibilityTest, TabWalksTheWindowInReadingOrderThroughTheList) {
    auto window = shown_window();
    load(*window, {program_item("Alpha"), program_item("Beta")}, {}, {}, {});
    settle();
    const auto list = cards(*window);
    ASSERT_EQ(list.size(), 2u);
    list[0].set_ticked(true);  // the action button takes part once something is ticked

    // The list is one stop, however long: arrows move within it.
    std::vector<QWidget*> expected = {lang_button(*window), find_widget<QPushButton>(*window, "backups_button"),
                                      find_widget<QPushButton>(*window, "history_button"), settings_button(*window)};
    for (const char* tab : kTabNames) expected.push_back(tab_button(*window, tab));
    expected.push_back(item_list(*window));
    expected.push_back(select_all_checkbox(*window));
    expected.push_back(scan_button(*window));
    expected.push_back(action_button(*window));

    const auto walked = focus_walk(lang_button(*window));
    std::vector<QString> walked_names, expected_names;
    for (QWidget* w : walked) walked_names.push_back(w->objectName() + ":" + accessible(w, QAccessible::Name));
    for (QWidget* w : expected) expected_names.push_back(w->objectName() + ":" + accessible(w, QAccessible::Name));
    EXPECT_EQ(walked_names, expected_names);
}

TEST_F(AccessibilityTest, SpaceTicksTheFocusedItem) {
    auto window = shown_window();
    load(*window, {}, {}, {cleanup_item("User Temp"), cleanup_item("Windows Temp")}, {});
    window->switch_tab("cleanup");
    settle();
    QListView* list = item_list(*window);
    list->setFocus(Qt::TabFocusReason);
    EXPECT_EQ(list->currentIndex().row(), 0) << "the focus lands on the first card";
    QTest::keyClick(list, Qt::Key_Down);

    QTest::keyClick(list, Qt::Key_Space);
    EXPECT_TRUE(cards(*window).at(1).ticked());
    EXPECT_FALSE(cards(*window).at(0).ticked());
    EXPECT_EQ(selected_count_label(*window)->text(), "1 items selected");
    EXPECT_TRUE(action_button(*window)->isEnabled());
    QAccessibleInterface* card = accessible_card(list, 1);
    ASSERT_NE(card, nullptr);
    EXPECT_TRUE(card->state().checkable);
    EXPECT_TRUE(card->state().checked);
    QTest::keyClick(list, Qt::Key_Space);
    EXPECT_FALSE(cards(*window).at(1).ticked());
}

TEST_F(AccessibilityTest, ItemsCountersAndTabsHaveNamesAndDescriptions) {
    LocaleGuard guard;
    const auto root = home.path() / "app";
    write_file(root / "config" / "locales" / "tr.json",
               R"({"tab_software": "💻 YAZILIM", "tab_drivers": "🔧 SÜRÜCÜLER", "tab_cleanup": "🧹 TEMİZLİK",
                   "tab_startup": "🚀 BAŞLANGIÇ", "a11y_language": "Dil",
                   "a11y_item_list": "Son taramada bulunan öğeler",
                   "a11y_stat_programs": "Bulunan program güncellemeleri"})");
    set_application_root(root);
    ASSERT_TRUE(set_language("tr"));
    store->set("language", "tr");
    auto window = make_window();
    load(*window, {program_item("Firefox", "120.0", "121.0")}, {}, {}, {startup_item("Updater"), startup_item("Chat")});

    QAccessibleInterface* firefox = accessible_card(item_list(*window), 0);
    ASSERT_NE(firefox, nullptr);
    EXPECT_EQ(firefox->text(QAccessible::Name).toStdString(), "Firefox");
    EXPECT_EQ(firefox->text(QAccessible::Description).toStdString(), "v120.0 \u2192 v121.0");
    EXPECT_FALSE(firefox->state().checked);
    EXPECT_EQ(accessible(item_list(*window), QAccessible::Name).toStdString(), "Son taramada bulunan öğeler");

    // A tab is read by its words, without the symbol in front; its counter by
    // the same words and the number; a description without a text of its own
    // in the catalogue falls back to English.
    const struct {
        const char* tab;
        const char* name;
        const char* counter;
        const char* description;
    } rows[] = {
        {"programs", "YAZILIM", "YAZILIM: 1", "Bulunan program güncellemeleri"},
        {"drivers", "SÜRÜCÜLER", "SÜRÜCÜLER: 0", "Driver updates found by the last scan"},
        {"cleanup", "TEMİZLİK", "TEMİZLİK: 0", "Items that can be cleaned, found by the last scan"},
        {"startup", "BAŞLANGIÇ", "BAŞLANGIÇ: 2", "Programs started at logon, found by the last scan"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.tab);
        QPushButton* button = tab_button(*window, row.tab);
        EXPECT_EQ(accessible(button, QAccessible::Name).toStdString(), row.name);
        EXPECT_FALSE(accessible(button, QAccessible::Description).isEmpty());
        ui::StatCard* card = stat_card(*window, row.tab);
        EXPECT_EQ(accessible(card, QAccessible::Name).toStdString(), row.counter);
        EXPECT_EQ(accessible(card, QAccessible::Description).toStdString(), row.description);
    }
    EXPECT_EQ(accessible(lang_button(*window), QAccessible::Name).toStdString(), "Dil");
    for (QPushButton* button : {settings_button(*window), scan_button(*window), action_button(*window)})
        EXPECT_FALSE(accessible(button, QAccessible::Name).isEmpty()) << button->objectName().toStdString();
}

TEST_F(AccessibilityTest, EachTabOpensAtTheTopOfItsList) {
    auto window = shown_window();
    window->resize(900, 700);
    std::vector<ScanItem> many_programs, many_cleanups;
    for (int i = 0; i < 40; ++i) {
        many_programs.push_back(program_item("Program " + std::to_string(i)));
        many_cleanups.push_back(cleanup_item("Folder " + std::to_string(i)));
    }
    load(*window, many_programs, {}, many_cleanups, {});
    settle();
    QScrollBar* bar = item_list(*window)->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0) << "the list must be longer than the window for this test";

    for (const char* tab : {"cleanup", "programs", "cleanup"}) {
        bar->setValue(bar->maximum());
        ASSERT_GT(bar->value(), 0);
        window->switch_tab(tab);
        settle();
        EXPECT_EQ(bar->value(), 0) << tab;
    }
}


// Every text fits its control at the window's smallest size, in both shipped
// languages: what is cut here is cut at any scale factor.
TEST_F(AccessibilityTest, NoTextIsCutAtTheSmallestWindowInEitherLanguage) {
    LocaleGuard guard;
    use_shipped_locales(home.path() / "app");
    for (const char* language : {"en", "tr"}) {
        SCOPED_TRACE(language);
        ASSERT_TRUE(set_language(language));
        store->set("language", language);
        auto window = shown_window();
        window->resize(window->minimumSize());
        load(*window, {program_item("Microsoft Visual Studio Code", "1.95.3", "1.96.0")}, {}, {},
             {startup_item("Updater")});
        int examined = 0;
        for (const char* tab : kTabNames) {
            window->switch_tab(tab);
            settle();
            for (QWidget* widget : window->findChildren<QWidget*>()) {
                if (!widget->isVisible()) continue;
                auto* label = qobject_cast<QLabel*>(widget);
                if (label && label->wordWrap()) continue;
                if (!label && !qobject_cast<QAbstractButton*>(widget)) continue;
                EXPECT_GE(widget->width(), widget->minimumSizeHint().width())
                    << widget->objectName().toStdString() << " \"" << widget->property("text").toString().toStdString()
                    << "\"";
                EXPECT_GE(widget->height(), widget->minimumSizeHint().height()) << widget->objectName().toStdString();
                ++examined;
            }
            // A card's name is drawn on one line beside its check box.
            for (const Card& card : cards(*window)) {
                QFont bold = item_list(*window)->font();
                bold.setBold(true);
                const QString name = label_text(card, "item_name");
                const auto parts = card.parts();
                EXPECT_GE(parts.text.width(), QFontMetrics(bold).horizontalAdvance(name)) << name.toStdString();
                // Its buttons lie whole within it, clear of the text and the check box.
                for (const auto& button : parts.buttons) {
                    EXPECT_TRUE(parts.card.contains(button.rect)) << button.name.toStdString();
                    EXPECT_FALSE(button.rect.intersects(parts.text) || button.rect.intersects(parts.check))
                        << button.name.toStdString();
                }
                ++examined;
            }
        }
        EXPECT_GT(examined, 40);  // the title row, counters, tabs, cards and bottom row of four tabs
    }
}

}  // namespace
}  // namespace quorlin::test
