// The window's frame: construction, counters, tabs, the item list, the ticks
// and the texts.

#include "ui/styles.h"
#include <filesystem>

#include "support/test_env.h"
#include "ui/workers.h"
#include "utils/i18n.h"
#include "window_fixture.h"

namespace quorlin::test {
namespace {

using ui::MainWindow;

// The colour the window's sheet gives a button's text.
QColor text_colour(QPushButton* button) {
    // The style sheet reaches a widget's palette only when the widget is polished, which otherwise
    // happens as it is first shown. These windows are mostly never shown, so without this call the
    // palette would still hold the default colours.
    button->ensurePolished();
    return button->palette().color(QPalette::ButtonText);
}

// Nothing is scanned or ticked here, so this pins the state the other tests start from: the
// programs tab, zero counters, Scan enabled and the action disabled.
TEST_F(UiTest, FreshWindowShowsEmptyListAndWaitsForAScan) {
    auto window = make_window();

    EXPECT_EQ(window->windowTitle(), "Quorlin Optimizer Pro");
    // empty_message() gives the icon and the text of the empty list as one string with a line
    // break between them. The expectations further down use the same form.
    EXPECT_EQ(empty_message(*window), "⚡\nScan your system to start optimization");
    EXPECT_EQ(selected_count_label(*window)->text(), "0 items selected");
    EXPECT_FALSE(action_button(*window)->isEnabled());
    EXPECT_TRUE(scan_button(*window)->isEnabled());
    EXPECT_EQ(status_label(*window)->text(), "Ready");
    EXPECT_EQ(progress_bar(*window)->value(), 0);
    EXPECT_EQ(progress_bar(*window)->maximum(), 100);
    EXPECT_EQ(window->model().current_tab_name(), "programs");
    EXPECT_FALSE(window->busy());
    EXPECT_EQ(action_button(*window)->objectName(), "actionButton");
    for (const char* tab : kTabNames) {
        ui::StatCard* card = stat_card(*window, tab);
        // ASSERT rather than EXPECT, because the next line reads through the pointer and a missing
        // card has to end the test instead of crashing the run.
        ASSERT_NE(card, nullptr);
        EXPECT_EQ(card->value_label->text(), "0");
    }
    EXPECT_EQ(stat_card(*window, "drivers")->title_label->text(), "DRIVERS");
    EXPECT_TRUE(window->scanner() && window->cleaner() && window->updater());

    // The launch is counted once per window.
    ASSERT_EQ(stats->events.size(), 1u);
    // Indexing is covered by the size check just before it, which also fails if the launch were
    // counted twice.
    EXPECT_EQ(stats->events[0].name, "app_launch");
    EXPECT_FALSE(stats->events[0].data.has_value());

    for (const char* line : {"Initializing MainWindow...", "Creating core components...", "Core components initialized",
                             "Applying translations (current lang: en)", "MainWindow initialization complete"})
        EXPECT_TRUE(log.contains_substring(line)) << line;
    // The wizard and its log line belong to a store whose first_run is true, which only the
    // welcome wizard test sets. No dialog answer is queued here, so a wizard would have nobody to
    // close it.
    EXPECT_FALSE(log.contains_substring("First run detected"));
}

// Without an application root the window draws its icon into the working
// folder: that of the test run is a temporary one, not the folder the run was
// started from, so the icon goes away with it.
TEST_F(UiTest, TheIconLandsInTheRunsOwnWorkingFolder) {
    auto window = make_window();
    const std::filesystem::path cwd = std::filesystem::current_path();
    EXPECT_TRUE(std::filesystem::exists(cwd / "Quorlin.ico"));
    ASSERT_FALSE(launch_directory().empty());
    // equivalent() compares the folders themselves and not the spelling of their paths, so a link
    // or a relative path cannot make one folder look like two.
    EXPECT_FALSE(std::filesystem::equivalent(cwd, launch_directory()));
    settle();  // the icon is put on once the event loop runs
    EXPECT_FALSE(window->windowIcon().isNull());
}

// With no catalogue loaded these lookups fall back to the key itself, so an unknown key shows up
// as text on its widget. Some texts have an English fallback instead: the fresh window reads
// "Ready" and "0 items selected" under the same conditions.
TEST_F(UiTest, WithoutLocaleTheTextsAreTheirKeys) {
    auto window = make_window();
    EXPECT_EQ(title_label(*window)->text(), "title");
    EXPECT_EQ(settings_button(*window)->text(), "settings");
    EXPECT_EQ(scan_button(*window)->text(), "scan_system");
    EXPECT_EQ(select_all_checkbox(*window)->text(), "select_all");
    EXPECT_EQ(tab_button(*window, "programs")->text(), "tab_software");
    EXPECT_EQ(tab_button(*window, "drivers")->text(), "tab_drivers");
    EXPECT_EQ(tab_button(*window, "cleanup")->text(), "tab_cleanup");
    EXPECT_EQ(tab_button(*window, "startup")->text(), "tab_startup");
    EXPECT_EQ(action_button(*window)->text(), "action_button");
    EXPECT_EQ(empty_label(*window)->text(), "empty_state");
    EXPECT_FALSE(empty_label(*window)->isVisible());
    EXPECT_EQ(lang_button(*window)->text(), "EN");
}


TEST_F(UiTest, LocaleTextsReachTheirWidgets) {
    // Declared first, so its destructor runs last, after the window that reads the language is
    // gone.
    LocaleGuard guard;
    const auto root = home.path() / "app";
    // The catalogue is looked for at config/locales under the application root, named after the
    // language. It must be on disk before set_language("tr"), whose success is asserted below.
    write_file(root / "config" / "locales" / "tr.json",
               R"({"title": "Başlık", "settings": "Ayarlar", "scan_system": "Tara", "select_all": "Tümü",
                   "items_selected": "öğe seçili", "status_ready": "Hazır", "empty_state": "Boş",
                   "tab_software": "YAZILIM", "tab_drivers": "SÜRÜCÜLER", "tab_cleanup": "TEMİZLİK",
                   "tab_startup": "BAŞLANGIÇ", "action_button": "UYGULA"})");
    set_application_root(root);
    ASSERT_TRUE(set_language("tr"));
    // The loaded catalogue and the stored setting are two separate places. Both are set before the
    // window is built, so that its texts and its language button agree from the start.
    store->set("language", "tr");

    auto window = make_window();
    // The texts are copied out of the widgets here, all in one go, because the tab switch further
    // down changes the action button. Zero selected items shows how the count is built: the
    // number, a space, then the translated "öğe seçili".
    const std::vector<std::pair<QString, QString>> expected = {
        {title_label(*window)->text(), "Başlık"},
        {settings_button(*window)->text(), "Ayarlar"},
        {scan_button(*window)->text(), "Tara"},
        {select_all_checkbox(*window)->text(), "Tümü"},
        {selected_count_label(*window)->text(), "0 öğe seçili"},
        {status_label(*window)->text(), "Hazır"},
        {empty_label(*window)->text(), "Boş"},
        {empty_message(*window), "⚡\nBoş"},
        {tab_button(*window, "programs")->text(), "YAZILIM"},
        {tab_button(*window, "drivers")->text(), "SÜRÜCÜLER"},
        {tab_button(*window, "cleanup")->text(), "TEMİZLİK"},
        {tab_button(*window, "startup")->text(), "BAŞLANGIÇ"},
        {action_button(*window)->text(), "UYGULA"},
        {lang_button(*window)->text(), "TR"},
    };
    // EXPECT inside the loop lets one run report every text that went wrong, not just the first.
    for (const auto& [shown, wanted] : expected) EXPECT_EQ(shown, wanted);

    // A tab switch puts the tab's action text back; a language change the translated one.
    window->switch_tab("cleanup");
    // The switch writes the tab's own text, which the Turkish catalogue above leaves as it is. Its
    // "action_button" entry comes back only through apply_translations().
    EXPECT_EQ(action_button(*window)->text(), "🧹 CLEAN");
    window->apply_translations();
    EXPECT_EQ(action_button(*window)->text(), "UYGULA");
    EXPECT_TRUE(log.contains(LogLevel::Info, "Applying translations (current lang: tr)"));
}

TEST_F(UiTest, FirstRunShowsTheWelcomeWizardOnceAndRemembersIt) {
    store->set("first_run", true);
    // The wizard opens while the window is being constructed, so its answer has to be queued
    // before make_window(). Queued afterwards, it would come too late for the dialog.
    modals.expect(ModalAnswer::press_text("Get Started"));
    auto window = make_window();

    ASSERT_EQ(modals.seen().size(), 1u);
    EXPECT_EQ(modals.seen()[0].title, "Quorlin Optimizer Pro - Welcome");
    EXPECT_EQ(store->get("first_run"), false);
    // The file is parsed as well as the live store, because a change held only in memory would
    // bring the wizard back at the next start.
    const auto saved = nlohmann::json::parse(read_file(store->config_file));
    EXPECT_EQ(saved.at("first_run"), false);
    EXPECT_TRUE(log.contains(LogLevel::Info, "First run detected - showing welcome wizard"));
    // The wizard comes before the launch is counted.
    EXPECT_TRUE(in_order(log.all_messages(),
                         {"First run detected - showing welcome wizard", "Tracking app launch event..."}));

    // The first window goes before the second is built on the same store. No further answer is
    // queued, and the count of seen dialogs staying at one shows that the stored false was
    // honoured.
    window.reset();
    auto second = make_window();
    EXPECT_EQ(modals.seen().size(), 1u);
}

TEST_F(UiTest, FailingStatisticsDoNotStopTheWindow) {
    // The failure is set before construction because that is when the launch is counted. The
    // window must log it at Debug level and still reach its last construction line, with Scan
    // usable.
    stats->fail_with = "stats file locked";
    auto window = make_window();
    EXPECT_TRUE(log.contains(LogLevel::Debug, "Telemetry error: stats file locked"));
    EXPECT_TRUE(log.contains(LogLevel::Info, "MainWindow initialization complete"));
    EXPECT_TRUE(scan_button(*window)->isEnabled());
}

TEST_F(UiTest, MissingServicesFallBackToStandIns) {
    // Only the machine is given; the remaining members keep their defaults. Compare the damaged
    // driver test, which passes store, backups and statistics in that order after the machine.
    ui::WindowServices s{*machine};  // no settings, backups or statistics
    auto window = make_window(s);

    auto& settings = window->settings_in_use();
    EXPECT_EQ(settings.get("backup_before_clean"), false);
    EXPECT_EQ(settings.get("confirm_recycle_bin"), true);
    EXPECT_EQ(settings.get("enable_driver_updates"), false);
    // A false first_run matters to this test as well: a true one would open the wizard, for which
    // no answer is queued.
    EXPECT_EQ(settings.get("first_run"), false);
    EXPECT_EQ(settings.get("language", "en"), "en");
    EXPECT_EQ(lang_button(*window)->text(), "EN");
    EXPECT_FALSE(window->backups_in_use().create_backup("x").has_value());
    EXPECT_FALSE(window->telemetry_in_use().track_event("app_launch"));
    // The stand-ins write nothing into the data folder.
    settings.set("language", "tr");
    EXPECT_EQ(settings.get("language"), "tr");
    EXPECT_FALSE(std::filesystem::exists(machine->home() / ".quorlin_optimizer" / "stats.json"));
}

// One row of the table in TabButtonsSwitchTheListAndTheActionText: the tab's key and the text its
// action button must show after the switch.
struct TabCase {
    const char* tab;
    const char* action_text;
};

TEST_F(UiTest, WhatWindowsTurnedOffIsMarkedLeftUntickedAndNotCounted) {
    // startup_item() hands back the variant that all list items share. std::get takes the concrete
    // type out so that the flag can be set, and load() accepts it again as an item.
    StartupItem off = std::get<StartupItem>(startup_item("Discord"));
    off.turned_off_by_windows = true;
    auto window = make_window();
    load(*window, {}, {}, {}, {startup_item("Chat"), off, startup_item("Mail")});
    window->switch_tab("startup");

    // Three entries are listed and one is turned off, so the counter shows 3 - 1 = 2. The list
    // itself still has all three cards.
    EXPECT_EQ(stat_card(*window, "startup")->value_label->text(), "2");
    const auto shown = cards(*window);
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(label_text(shown[1], "item_turned_off"),
              "⏸️ Turned off in Windows (Task Manager): does not start at logon");
    // label_text() answers with "<no ...>" for a label a card lacks, so a missing mark can be told
    // from an empty one.
    EXPECT_EQ(label_text(shown[0], "item_turned_off"), "<no item_turned_off>");
    EXPECT_TRUE(shown[1].index().data(Qt::AccessibleDescriptionRole).toString().contains("Turned off in Windows"));

    select_all_checkbox(*window)->click();
    EXPECT_TRUE(shown[0].ticked());
    EXPECT_FALSE(shown[1].ticked());
    EXPECT_TRUE(shown[2].ticked());
    // Select all passes over the turned-off entry in the middle: rows 0 and 2 are ticked, which
    // makes 2. The click by hand below then brings the count to 3.
    EXPECT_EQ(selected_count_label(*window)->text(), "2 items selected");
    // It can still be ticked by hand: its entry is there to remove.
    shown[1].click();
    EXPECT_EQ(selected_count_label(*window)->text(), "3 items selected");
}

TEST_F(UiTest, AProgramWhoseIdentifierWasCutIsMarkedAndLeftUnticked) {
    ProgramUpdate cut = std::get<ProgramUpdate>(program_item("Secure DNS"));
    cut.id = "Texnomic.SecureDNS-Termin\u2026";
    // The mark and its reason come from this field, which is set by hand here; the card puts
    // "Cannot be upgraded: " in front of it. The shortened identifier only makes the example
    // lifelike, as nothing in this test derives the field from it.
    cut.not_upgradable = "its identifier is cut short";
    auto window = make_window();
    load(*window, {program_item("Editor"), cut}, {}, {}, {});
    window->switch_tab("programs");

    const auto shown = cards(*window);
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(label_text(shown[1], "item_not_upgradable"), "⚠️ Cannot be upgraded: its identifier is cut short");
    EXPECT_EQ(label_text(shown[0], "item_not_upgradable"), "<no item_not_upgradable>");
    select_all_checkbox(*window)->click();
    // Select all skips the marked program just as it skips a startup entry that Windows turned
    // off. The counters differ, though: that entry is not counted, while this program is.
    EXPECT_TRUE(shown[0].ticked());
    EXPECT_FALSE(shown[1].ticked());
    // Both are programs with an update: the counter counts both.
    EXPECT_EQ(stat_card(*window, "programs")->value_label->text(), "2");
}

TEST_F(UiTest, AFolderLeftAloneIsShownOnTheCleanupTabWithNothingToTick) {
    auto window = make_window();
    // Two rounds on one window. With an item, the left-alone row follows the Temp card; without
    // one, it has to appear although there is no card at all, and the counter must stay at 0.
    for (const bool with_items : {true, false}) {
        SCOPED_TRACE(with_items);
        ScanResults results;
        if (with_items) results.cleanup = {cleanup_item("Temp")};
        // The reason arrives in lower case. The row's description capitalises it, adds that the
        // folder is never cleaned and puts the path on a second line, as checked below.
        results.left_alone = {{"Chrome Cache", "D:\\Cache", "a link or junction to another place"}};
        window->on_scan_complete(results);
        window->switch_tab("cleanup");

        EXPECT_EQ(stat_card(*window, "cleanup")->value_label->text(), with_items ? "1" : "0");
        // The last row of the list tells of it, with nothing to tick.
        const QModelIndex left = window->model().index(window->model().rowCount() - 1, 0);
        EXPECT_EQ(left.data(ui::WindowModel::KindRole).toInt(), static_cast<int>(ui::WindowModel::RowKind::LeftAlone));
        EXPECT_FALSE(left.flags().testFlag(Qt::ItemIsUserCheckable));
        EXPECT_EQ(left.data().toString(), "🔗 Chrome Cache");
        EXPECT_EQ(left.data(ui::WindowModel::DescriptionRole).toString(),
                  "A link or junction to another place: left alone, never cleaned\nD:\\Cache");
        // cards() covers the item rows only, so the left-alone row is missing from this count
        // although it is part of rowCount().
        EXPECT_EQ(cards(*window).size(), with_items ? 1u : 0u);
        select_all_checkbox(*window)->click();
        EXPECT_EQ(selected_count_label(*window)->text(), with_items ? "1 items selected" : "0 items selected");
        // A second click unticks the box again, so the round leaves no selection behind.
        select_all_checkbox(*window)->click();
        // Only the cleanup tab tells of it.
        window->switch_tab("programs");
        for (int row = 0; row < window->model().rowCount(); ++row)
            EXPECT_NE(row_kind(*window, row), static_cast<int>(ui::WindowModel::RowKind::LeftAlone));
    }
}

TEST_F(UiTest, TabButtonsSwitchTheListAndTheActionText) {
    // Programs comes last because a fresh window already stands on that tab. After the three
    // others, clicking it is a real switch too.
    const TabCase cases[] = {
        {"drivers", "🔧 UPDATE"},
        {"cleanup", "🧹 CLEAN"},
        {"startup", "🚫 DISABLE"},
        {"programs", "⚡ UPDATE"},
    };
    auto window = make_window();
    // The driver goes through to_driver_item() because a scan delivers drivers as key-value items,
    // not as DriverUpdate records.
    load(*window, {program_item("Editor")}, {ui::to_driver_item(DriverUpdate{"Audio", "Sound", "u1", 1, 2.0, false})},
         {cleanup_item("Temp"), cleanup_item("Cache")}, {startup_item("Chat")});
    const std::map<std::string, std::vector<QString>> names = {
        {"programs", {"Editor"}}, {"drivers", {"Audio"}}, {"cleanup", {"Temp", "Cache"}}, {"startup", {"Chat"}}};

    for (const auto& c : cases) {
        SCOPED_TRACE(c.tab);
        // Cleared in each round, so the two log lines checked at the end can only come from this
        // click.
        log.clear();
        QPushButton* const clicked = tab_button(*window, c.tab);
        ASSERT_NE(clicked, nullptr);
        clicked->click();
        EXPECT_EQ(window->model().current_tab_name(), c.tab);
        EXPECT_EQ(action_button(*window)->text(), c.action_text);
        EXPECT_EQ(card_names(*window), names.at(c.tab));
        // All the buttons are checked, not just the clicked one: a switch has to take the
        // highlight off the previous tab as well as put it on the new one.
        for (const char* tab : kTabNames)
            EXPECT_EQ(text_colour(tab_button(*window, tab)),
                      ui::theme_color(tab_button(*window, tab) == clicked ? "blue" : "overlay1"))
                << tab;
        EXPECT_TRUE(log.contains(LogLevel::Info, std::string("Switching to tab: ") + c.tab));
        EXPECT_TRUE(log.contains(LogLevel::Debug, "Tab " + std::string(c.tab) + ": " +
                                                      std::to_string(names.at(c.tab).size()) + " items to display"));
    }
}

TEST_F(UiTest, UnknownTabLeavesListAndActionTextAlone) {
    auto window = make_window();
    load(*window, {}, {}, {cleanup_item("Temp")}, {});
    window->switch_tab("cleanup");
    // "settings" is not one of the tabs. The model takes the name, yet the cleanup items and the
    // action text stay, and no button is highlighted because none matches.
    window->switch_tab("settings");
    EXPECT_EQ(window->model().current_tab_name(), "settings");
    EXPECT_EQ(action_button(*window)->text(), "🧹 CLEAN");
    EXPECT_EQ(card_names(*window), std::vector<QString>{"Temp"});
    for (const char* tab : kTabNames) EXPECT_EQ(text_colour(tab_button(*window, tab)), ui::theme_color("overlay1"));
}

TEST_F(UiTest, TicksDriveTheCountAndTheActionButton) {
    auto window = make_window();
    load(*window, {}, {}, {cleanup_item("Temp"), cleanup_item("Cache"), cleanup_item("Logs")}, {});
    window->switch_tab("cleanup");
    // The cards are fetched once and clicked four times. Ticking does not rebuild the list, so
    // they keep pointing at their rows.
    auto list = cards(*window);
    ASSERT_EQ(list.size(), 3u);

    list[0].click();
    list[2].click();
    EXPECT_EQ(selected_count_label(*window)->text(), "2 items selected");
    EXPECT_TRUE(action_button(*window)->isEnabled());

    // A click toggles, so the same two clicks again bring the count from 2 to 0, and the action
    // button has to go off with it.
    list[0].click();
    list[2].click();
    EXPECT_EQ(selected_count_label(*window)->text(), "0 items selected");
    EXPECT_FALSE(action_button(*window)->isEnabled());
}

TEST_F(UiTest, SelectAllTicksEveryCardAndATabSwitchClearsIt) {
    auto window = make_window();
    load(*window, {program_item("Editor")}, {}, {cleanup_item("Temp"), cleanup_item("Cache")}, {});
    window->switch_tab("cleanup");

    select_all_checkbox(*window)->click();
    for (const Card& card : cards(*window)) EXPECT_TRUE(card.ticked());
    EXPECT_EQ(selected_count_label(*window)->text(), "2 items selected");

    // The switch clears both the box and the ticks. Were the box to stay checked over an unticked
    // list, the next click on it would untick instead of selecting all.
    tab_button(*window, "programs")->click();
    EXPECT_FALSE(select_all_checkbox(*window)->isChecked());
    ASSERT_EQ(cards(*window).size(), 1u);
    EXPECT_FALSE(cards(*window)[0].ticked());
    EXPECT_EQ(selected_count_label(*window)->text(), "0 items selected");

    // Going back shows that ticks are dropped for good and not remembered per tab.
    tab_button(*window, "cleanup")->click();
    for (const Card& card : cards(*window)) EXPECT_FALSE(card.ticked());

    select_all_checkbox(*window)->click();
    select_all_checkbox(*window)->click();  // and off again
    for (const Card& card : cards(*window)) EXPECT_FALSE(card.ticked());
    EXPECT_FALSE(action_button(*window)->isEnabled());
}

// One row of the item table: a label for the failure trace, the item, and the name and description
// its card must show.
struct CardCase {
    const char* what;
    ScanItem item;
    QString name;
    QString description;
};

TEST_F(UiTest, EachKindOfItemGetsItsNameAndDescription) {
    // A driver's name falls back in steps: an empty "name" gives way to "DeviceName", and with
    // neither the card says "Unknown".
    DriverItem nameless;
    nameless.values = {{"name", ""}, {"DeviceName", "Intel Wi-Fi"}, {"description", "Network"}};
    DriverItem unknown;
    // A null description must come out as empty text, not as the word null.
    unknown.values = {{"name", ""}, {"description", nullptr}};
    DriverItem numbered;
    // The values are JSON, so a name may be a number. 42 has to become the text "42" and must not
    // be taken for a missing name.
    numbered.values = {{"name", 42}, {"description", ""}};
    StartupItem plain_startup = std::get<StartupItem>(startup_item("Chat"));
    plain_startup.description = "";

    // Programs carry no description, so theirs is built from the two versions: 1.0 and 2.0 give
    // "v1.0 → v2.0". Drivers appear both as key-value items and as plain DriverUpdate records,
    // since the list accepts either form.
    const std::vector<CardCase> cases = {
        {"program", program_item("Editor", "1.0", "2.0"), "Editor", "v1.0 → v2.0"},
        {"driver item", ui::to_driver_item(DriverUpdate{"Audio", "Sound chip", "u1", 2, 1.0, false}), "Audio",
         "Sound chip"},
        {"driver without name", nameless, "Intel Wi-Fi", "Network"},
        {"driver with nothing", unknown, "Unknown", ""},
        {"driver with a number", numbered, "42", ""},
        {"driver record", DriverUpdate{"Chipset", "Board", "u2", 1, 0.0, false}, "Chipset", "Board"},
        {"cleanup", cleanup_item("Temp"), "Temp", "Temp files"},
        {"startup", startup_item("Chat"), "Chat", "C:\\Apps\\Chat.exe"},
        {"startup without description", plain_startup, "Chat", ""},
    };
    auto window = make_window();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // show_items() replaces the list directly, without a scan or a tab, so each case is alone
        // in it.
        window->show_items({c.item});
        const auto list = cards(*window);
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(label_text(list[0], "item_name"), c.name);
        EXPECT_EQ(label_text(list[0], "item_description"), c.description);
        EXPECT_TRUE(list[0].item() == c.item);
        // The accessible text is the name a screen reader gets, and it must follow the same
        // fallbacks as the visible one.
        EXPECT_EQ(list[0].index().data(Qt::AccessibleTextRole).toString(), c.name);
    }
}

TEST_F(UiTest, ACardThatCannotBeBuiltShowsItsErrorAndTicksLikeAnyOther) {
    DriverItem broken;
    // A plain string where the card expects keys makes building it fail. Its 80 characters also
    // make the error longer than a card shows.
    broken.values = std::string(80, 'x');  // not a key-value map
    auto window = make_window();
    window->show_items({broken, cleanup_item("Temp")});

    auto list = cards(*window);
    ASSERT_EQ(list.size(), 2u);
    const QString failure = QString::fromStdString("driver item is not a key-value map: \"" + std::string(80, 'x') + "\"");
    // The card cuts the message to 50 characters. The words up to and including the opening quote
    // take 37, so 13 of the 80 x's remain, after the "Error: " that is not counted.
    EXPECT_EQ(label_text(list[0], "item_error"), "Error: " + failure.left(50));
    EXPECT_EQ(label_text(list[1], "item_name"), "Temp");
    // Stays false if no such record exists, so a missing log line fails the test just like one
    // without a trace. rfind with position 0 tests whether the message starts with the text.
    bool traced = false;
    for (const auto& r : log.records())
        if (r.level == LogLevel::Error && r.message.rfind("create_item_widget failed: driver item", 0) == 0)
            traced = r.has_trace;
    EXPECT_TRUE(traced);

    // The broken item is still a row like the others: it can be ticked, it counts, and it enables
    // the action.
    list[0].click();
    EXPECT_EQ(selected_count_label(*window)->text(), "1 items selected");
    EXPECT_TRUE(action_button(*window)->isEnabled());
    list[1].click();
    EXPECT_EQ(selected_count_label(*window)->text(), "2 items selected");
}

TEST_F(UiTest, CompletedScanSetsCountersAndRedrawsUnticked) {
    auto window = make_window();
    // load() takes the lists in the order programs, drivers, cleanup, startup. Their sizes of 2,
    // 0, 1 and 3 all differ, so a counter wired to the wrong list would show.
    load(*window, {program_item("A"), program_item("B")}, {}, {cleanup_item("Temp")},
         {startup_item("X"), startup_item("Y"), startup_item("Z")});
    EXPECT_EQ(stat_card(*window, "programs")->value_label->text(), "2");
    EXPECT_EQ(stat_card(*window, "drivers")->value_label->text(), "0");
    EXPECT_EQ(stat_card(*window, "cleanup")->value_label->text(), "1");
    EXPECT_EQ(stat_card(*window, "startup")->value_label->text(), "3");
    EXPECT_EQ(card_names(*window), (std::vector<QString>{"A", "B"}));
    EXPECT_EQ(status_label(*window)->text(), "✅ Scan complete!");
    EXPECT_TRUE(log.contains(LogLevel::Info, "Scan completed successfully"));

    // A scanned tab with nothing in it says so, rather than asking for a scan.
    window->switch_tab("drivers");
    EXPECT_EQ(empty_message(*window), "✅\nNo driver updates were found");
}

// The texts that explain a failed scan come from the shipped catalogues.
TEST_F(UiTest, ScanFailuresAreExplainedInTheUsersLanguage) {
    LocaleGuard guard;
    use_shipped_locales(home.path() / "app");
    ASSERT_TRUE(set_language("tr"));
    auto window = make_window();
    ScanResults results;
    // Failures are keyed by tab. "disk gone" is the one reason without a translation, and it must
    // pass through unchanged both in the status line and on its tab.
    results.failures = {{"programs", "winget timed out"},
                        {"drivers", "COM support missing"},
                        {"cleanup", "disk gone"},
                        {"startup", "registry not readable"}};
    window->on_scan_complete(results);

    // Each failure is written as the tab's name with the reason in brackets, and they are joined
    // by semicolons in tab order.
    EXPECT_EQ(status_label(*window)->text(),
              "⚠️ Tarama sorunlarla tamamlandı: Yazılım (winget zaman aşımına uğradı); Sürücüler (COM desteği yok); "
              "Temizlik (disk gone); Başlangıç (kayıt defteri okunamıyor)");
    // The reasons the program knows in the user's language; the system's own words as they are.
    const std::pair<const char*, QString> tabs[] = {
        {"programs", "⚠️\nYazılım güncellemeleri denetlenemedi: winget zaman aşımına uğradı"},
        {"drivers", "⚠️\nSürücü güncellemeleri denetlenemedi: COM desteği yok"},
        {"cleanup", "⚠️\nTemizlenecek öğeler denetlenemedi: disk gone"},
        {"startup", "⚠️\nBaşlangıç programları denetlenemedi: kayıt defteri okunamıyor"},
    };
    for (const auto& [tab, text] : tabs) {
        window->switch_tab(tab);
        EXPECT_EQ(empty_message(*window), text) << tab;
    }
    // The log stays in English.
    EXPECT_TRUE(log.contains(LogLevel::Warning,
                             "⚠️ Scan finished with problems: Software (winget timed out); Drivers (COM support "
                             "missing); Cleanup (disk gone); Startup (registry not readable)"));
}

// A scan's problems stay in the status line when the language changes, in
// the new language; nothing else brings back "Ready".
TEST_F(UiTest, ALanguageSwitchKeepsTheScansOutcomeInTheStatusLine) {
    LocaleGuard guard;
    use_shipped_locales(home.path() / "app");
    ASSERT_TRUE(set_language("en"));
    auto window = make_window();
    ScanResults results;
    // Only programs failed, which keeps the expected line short. The Turkish line below can be
    // produced only if the window keeps the failures themselves and not just the finished English
    // text.
    results.failures = {{"programs", "winget not found"}};
    window->on_scan_complete(results);
    EXPECT_EQ(status_label(*window)->text(), "⚠️ Scan finished with problems: Software (winget not found)");

    ASSERT_TRUE(set_language("tr"));
    store->set("language", "tr");
    window->apply_translations();
    EXPECT_EQ(status_label(*window)->text(), "⚠️ Tarama sorunlarla tamamlandı: Yazılım (winget bulunamadı)");

    // A text that is not a scan's outcome gives way to "Ready" as before.
    window->on_action_progress(50, "Processing x...");
    window->apply_translations();
    EXPECT_EQ(status_label(*window)->text(), QString::fromStdString(t("status_ready")));
}

// A second start's request: a minimised window is restored and shown; a
// window closing while its work ends stays hidden.
TEST_F(UiTest, ASecondStartBringsTheWindowForward) {
    auto window = make_window();
    window->show();
    window->showMinimized();
    // The window system reports a changed window state through events, so they have to run before
    // isMinimized() is asked.
    settle();
    ASSERT_TRUE(window->isMinimized());
    window->bring_forward();
    settle();
    EXPECT_FALSE(window->isMinimized());
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(log.contains(LogLevel::Info, "A second start asked for the window: bringing it forward"));

    window->hide();
    // Showing takes effect at once, so unlike the restore above this needs no settle() before the
    // check.
    window->bring_forward();
    EXPECT_TRUE(window->isVisible()) << "a hidden window that is not closing comes back";
}

}  // namespace
}  // namespace quorlin::test
