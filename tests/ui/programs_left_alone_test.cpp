// Programs the user leaves alone from their cards: out of the list at once,
// and still out after a restart, until a newer version comes or the settings
// take them back.
#include <QListWidget>

#include "core/scanner.h"
#include "platform/sandbox/state_util.h"
#include "window_fixture.h"

namespace quorlin::test {
namespace {

using json = nlohmann::ordered_json;

// Puts three programs on the simulated machine, each with a newer version on offer, so that one
// can be ignored, one skipped and one left as the control.
class ProgramsLeftAlone : public UiTest {
protected:
    void SetUp() override {
        // An override replaces the base version, so the shared set-up has to be called by hand,
        // and before the packages go onto its machine.
        UiTest::SetUp();
        using platform::sandbox::add_winget_package;
        add_winget_package(*machine, {{"name", "Mozilla Firefox"}, {"id", "Mozilla.Firefox"}, {"version", "124.0"},
                                      {"available", "125.0"}, {"source", "winget"}});
        add_winget_package(*machine, {{"name", "VLC media player"}, {"id", "VideoLAN.VLC"}, {"version", "3.0.20"},
                                      {"available", "3.0.21"}, {"source", "winget"}});
        add_winget_package(*machine, {{"name", "Git"}, {"id", "Git.Git"}, {"version", "2.40.0"},
                                      {"available", "2.41.0"}, {"source", "winget"}});
    }

    // Goes through the button as a user would, waits for the worker to end, and then shows the
    // programs tab, so the cards read afterwards are programs.
    void scan(ui::MainWindow& window) {
        scan_button(window)->click();
        finish_scan(window);
        window.switch_tab("programs");
    }

    // Returns a pointer into the vector passed in, or null if no card has that name. It is valid
    // only while that vector lives: a temporary from cards() lasts until the end of the statement,
    // which is enough for one chained click.
    static const Card* card_named(const std::vector<Card>& all, const QString& name) {
        for (const Card& card : all)
            if (card.text("item_name") == name) return &card;
        return nullptr;
    }

    // The row under the cards that says how many were left alone; empty without one.
    static QString left_alone_row(const ui::MainWindow& window) {
        for (int row = 0; row < window.model().rowCount(); ++row)
            if (row_kind(window, row) == int(ui::WindowModel::RowKind::LeftAlone))
                return window.model().index(row, 0).data().toString();
        return {};
    }
};

TEST_F(ProgramsLeftAlone, SkipAndIgnoreFromTheCardsHoldAcrossARestartUntilANewerVersion) {
    {
        // The enclosing block destroys this window before the store it works with is replaced
        // below.
        auto window = make_window();
        window->show();  // the buttons are where a shown window draws them
        scan(*window);
        ASSERT_EQ(card_names(*window), (std::vector<QString>{"Mozilla Firefox", "VLC media player", "Git"}));
        const std::vector<Card> all = cards(*window);
        card_named(all, "Mozilla Firefox")->click();  // a tick elsewhere stays
        // Clicks on card buttons go to a position, so the button must have an area. Programs offer
        // no preview, hence the empty rectangle checked next.
        ASSERT_FALSE(card_named(all, "VLC media player")->button_rect("ignore").isEmpty());
        EXPECT_TRUE(card_named(all, "VLC media player")->preview_rect().isEmpty());
        card_named(all, "VLC media player")->click_button("ignore");
        EXPECT_EQ(status_label(*window)->text(),
                  "VLC media player is ignored: not offered until you take it back in the settings");
        // The cards are fetched again because ignoring VLC took a row out of the list, and those
        // read earlier no longer match it.
        card_named(cards(*window), "Git")->click_button("skip");
        EXPECT_EQ(status_label(*window)->text(),
                  "Git 2.41.0 is skipped: offered again when a newer version comes");

        EXPECT_EQ(card_names(*window), std::vector<QString>{"Mozilla Firefox"});
        // Firefox was ticked before the two others left, so its tick has to survive both times the
        // list is redrawn.
        EXPECT_TRUE(cards(*window)[0].ticked());
        EXPECT_EQ(window->model().ticked_count(), 1);
        EXPECT_EQ(stat_card(*window, "programs")->value_label->text(), "1");
        EXPECT_EQ(left_alone_row(*window), "2 left alone: ignored, or their offered version skipped");
        EXPECT_EQ(store->get("ignored_programs"), json::array({"VideoLAN.VLC"}));
        // Ignoring stores the identifier alone and holds for every version. Skipping stores the
        // identifier with the version offered, 2.41.0, so a later one can be told apart.
        EXPECT_EQ(store->get("skipped_versions"), json({{"Git.Git", "2.41.0"}}));
    }

    // A restart reads them from the file.
    store = std::make_unique<Settings>(machine->home());
    {
        auto window = make_window();
        scan(*window);
        EXPECT_EQ(card_names(*window), std::vector<QString>{"Mozilla Firefox"});
        // The version on offer moves from 2.41.0 to 2.42.0. It no longer equals the skipped one,
        // so Git returns, while VLC stays out and the row falls from 2 to 1.
        ASSERT_TRUE(platform::sandbox::offer_winget_version(*machine, "Git.Git", "2.42.0"));
        scan(*window);
        EXPECT_EQ(card_names(*window), (std::vector<QString>{"Mozilla Firefox", "Git"}));
        EXPECT_EQ(label_text(cards(*window)[1], "item_description"), "v2.40.0 \u2192 v2.42.0");
        EXPECT_EQ(left_alone_row(*window), "1 left alone: ignored, or their offered version skipped");

        // Taken back in the settings: offered again as the dialog closes, no scan needed.
        modals.expect(ModalAnswer::with([](QDialog& dialog) {
            auto* list = dialog.findChild<QListWidget*>("left_alone_list");
            // ASSERT leaves only this lambda, not the test. It is here to keep a missing list from
            // being dereferenced.
            ASSERT_NE(list, nullptr);
            ASSERT_EQ(list->item(0)->text(), "VideoLAN.VLC: ignored");
            list->setCurrentRow(0);
            dialog.findChild<QPushButton*>("remove_left_alone_button")->click();
            dialog.accept();
        }));
        settings_button(*window)->click();
        // VLC returns to its place between the others, not to the end, so the list follows the
        // order of the scan.
        EXPECT_EQ(card_names(*window), (std::vector<QString>{"Mozilla Firefox", "VLC media player", "Git"}));
        EXPECT_EQ(left_alone_row(*window), "");
        EXPECT_EQ(stat_card(*window, "programs")->value_label->text(), "3");
    }
}

// Select all and the action take only what is listed.
TEST_F(ProgramsLeftAlone, AnUpgradeOfAllLeavesThemAlone) {
    // Both identifiers are stored in another case than winget reports, so leaving a program alone
    // must not depend on upper or lower case.
    store->set("ignored_programs", json::array({"videolan.vlc"}));
    store->set("skipped_versions", json({{"GIT.GIT", "2.41.0"}}));
    auto window = make_window();
    scan(*window);
    ASSERT_EQ(card_names(*window), std::vector<QString>{"Mozilla Firefox"});
    select_all_checkbox(*window)->click();
    modals.expect(ModalAnswer::press(QMessageBox::Ok));
    action_button(*window)->click();
    finish_action(*window);
    std::vector<std::string> left;
    // A scanner of its own asks the machine what is still upgradable and knows nothing of the
    // user's choices. Firefox is gone because it was upgraded; the other two remain because the
    // action never touched them.
    for (const auto& p : SystemScanner(*machine).get_program_updates()) left.push_back(p.id);
    EXPECT_EQ(left, (std::vector<std::string>{"VideoLAN.VLC", "Git.Git"}));
    EXPECT_EQ(left_alone_row(*window), "2 left alone: ignored, or their offered version skipped");
}

}  // namespace
}  // namespace quorlin::test
