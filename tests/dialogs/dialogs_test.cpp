/*
 * Drives the welcome, settings and language dialogs by clicking their widgets, then reads the
 * results back from the settings file on disk, the captured log and the message boxes seen. A
 * modal call does not return until its dialog closes, so a test queues its answer on the fixture
 * first and then makes the call; the answer runs from inside it. The fixture gives each test its
 * own home, locale files and working directory, and its teardown fails the test for an answer
 * never used or a modal nobody expected. Two suites run one body over a table of cases, and the
 * last tests replace the store with functions that throw, to pin the exact error lines.
 */
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QListWidget>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "config/settings.h"
#include "support/modal.h"
#include "support/qt_app.h"
#include "support/test_env.h"
#include "ui/dialogs.h"
#include "ui/styles.h"
#include "utils/i18n.h"

using namespace quorlin;
using namespace quorlin::ui;
using quorlin::test::LogCapture;
using quorlin::test::read_file;
using quorlin::test::ScopedHome;
using quorlin::test::ModalAnswer;
using quorlin::test::ModalAnswerer;
using quorlin::test::write_file;

namespace {

// Goes on after the first match so that a second box with the same text is reported. The failure
// does not end the test: with two matches the second one is returned, with none null.
QCheckBox* checkbox_with_text(QWidget& root, const QString& text) {
    QCheckBox* found = nullptr;
    for (auto* box : root.findChildren<QCheckBox*>()) {
        if (box->text() == text) {
            EXPECT_EQ(found, nullptr) << "two checkboxes read " << text.toStdString();
            found = box;
        }
    }
    return found;
}

// Returns the first match, or null if there is none, and unlike the checkbox search does not
// notice duplicates. The settings dialog has two "Remove" buttons, so the tests reach those
// through the dialog's own members and use this for "Close", "OK" and "Get Started".
QPushButton* button_with_text(QWidget& root, const QString& text) {
    for (auto* b : root.findChildren<QPushButton*>())
        if (b->text() == text) return b;
    return nullptr;
}

// The texts of a layout's widgets, top to bottom ("<stretch>" for a stretch).
std::vector<QString> layout_texts(QLayout* layout) {
    std::vector<QString> out;
    // itemAt only looks at an item, so the layout keeps its items and can be read again.
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem* item = layout->itemAt(i);
        if (auto* w = item->widget()) {
            if (auto* l = qobject_cast<QLabel*>(w)) out.push_back(l->text());
            else if (auto* c = qobject_cast<QCheckBox*>(w)) out.push_back(c->text());
            else if (auto* b = qobject_cast<QAbstractButton*>(w)) out.push_back(b->text());
            else out.push_back(QStringLiteral("<widget>"));
        } else if (item->layout()) {
            // A nested layout is read by the same function and each of its entries gets the
            // prefix, so a row holding a stretch and a button gives "row:<stretch>" and "row:Get
            // Started". A row inside a row would read "row:row:".
            for (const auto& t : layout_texts(item->layout())) out.push_back(QStringLiteral("row:") + t);
        } else if (item->spacerItem()) {
            out.push_back(QStringLiteral("<stretch>"));
        }
    }
    return out;
}

// A private home with a settings store, and locale folders of its own so the
// language switch does not depend on where the tests run from.
class DialogsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(locales_.isValid() && cwd_.isValid());
        // The application root and the working directory belong to the whole process, so both are
        // noted before they are changed and TearDown can put them back for the next test.
        previous_root_ = application_root();
        previous_cwd_ = std::filesystem::current_path();
        std::filesystem::current_path(cwd_.path().toStdString());
        root_ = std::filesystem::path(locales_.path().toStdString());
        set_application_root(root_);
        // The two catalogues give different words for the same keys, so t("settings") tells which
        // one is in use: "Settings" for English, "Ayarlar" for Turkish.
        write_file(root_ / "config/locales/en.json", R"({"settings": "Settings", "title": "Optimizer"})");
        write_file(root_ / "config/locales/tr.json", R"({"settings": "Ayarlar", "title": "Optimize Edici"})");
        // Comes after the root and the files are in place, so the English texts can be found. It
        // also undoes a switch to Turkish made by an earlier test, since TearDown does not reset
        // the language.
        set_language("en");
    }
    void TearDown() override {
        // The process has to leave the temporary folder before the members are destroyed, because
        // some systems refuse to delete a folder that is the current directory.
        std::filesystem::current_path(previous_cwd_);
        set_application_root(previous_root_.value_or(std::filesystem::path()));
        // Neither check ends the teardown, so an unused answer and the unexpected dialogs are all
        // reported together.
        EXPECT_EQ(modals_.pending(), 0u) << "a dialog that was to be answered never appeared";
        for (const auto& m : modals_.unexpected())
            ADD_FAILURE() << "unexpected or unanswered modal " << m.class_name.toStdString() << " \""
                          << m.title.toStdString() << "\"";
    }

    // Runs `answer` on the next modal dialog, from inside the call that opens it.
    void when_modal(std::function<void(QDialog&)> answer) { modals_.expect(ModalAnswer::with(std::move(answer))); }

    std::filesystem::path settings_file() const { return home_.path() / ".quorlin_optimizer" / "settings.json"; }
    std::filesystem::path backup_file() const { return home_.path() / ".quorlin_optimizer" / "settings.json.backup"; }
    // Reads and parses the file anew at each call, so a test compares what is on disk and not what
    // the store holds in memory. Text that is not valid JSON makes the parse throw, which fails
    // the test.
    json saved(const std::filesystem::path& file) const { return json::parse(read_file(file)); }

    // Members are destroyed in reverse order: the modal answerer and the log capture go first,
    // then the temporary folders, and the home last.
    ScopedHome home_;
    QTemporaryDir locales_, cwd_;
    std::filesystem::path root_;
    std::optional<std::filesystem::path> previous_root_;
    std::filesystem::path previous_cwd_;
    LogCapture logs_;
    ModalAnswerer modals_;
};

// ---------------------------------------------------------------- checkboxes

enum class Which { Welcome, Settings };

// The text finds the box in the dialog and the key is the setting it must write. The two are
// separate because one key can have different labels: "auto_check_updates" reads "Check for
// updates" in the wizard and "Automatically check for updates" in the settings.
struct CheckboxCase {
    Which dialog;
    const char* text;
    const char* key;
};

const CheckboxCase kCheckboxes[] = {
    {Which::Welcome, "Automatic backup before cleanup", "backup_before_clean"},
    {Which::Welcome, "Check for updates", "auto_check_updates"},
    {Which::Settings, "Automatic backup before cleanup", "backup_before_clean"},
    {Which::Settings, "Confirm before cleanup", "confirm_recycle_bin"},
    {Which::Settings, "Automatically check for updates", "auto_check_updates"},
    {Which::Settings, "Enable driver updates (advanced)", "enable_driver_updates"},
};

class SettingCheckboxTest : public DialogsTest, public ::testing::WithParamInterface<CheckboxCase> {};

TEST_P(SettingCheckboxTest, StartsFromTheStoreAndSavesEveryChangeAtOnce) {
    const auto& c = GetParam();
    // Both starting values are tried, so a box that ignored the store and always started the same
    // way would fail one of the passes. The second pass finds the file of the first in the same
    // home and overwrites the key before building its dialog.
    for (const bool initial : {true, false}) {
        SCOPED_TRACE(std::string(c.key) + " starting " + (initial ? "ticked" : "unticked"));
        Settings store(home_.path());
        // The value has to be stored before the dialog exists, because the box's first state is
        // checked right after it is built.
        ASSERT_TRUE(store.set(c.key, initial));

        std::unique_ptr<QDialog> dialog;
        if (c.dialog == Which::Welcome) dialog = std::make_unique<WelcomeWizard>(store);
        else dialog = std::make_unique<SettingsDialog>(store);
        QCheckBox* box = checkbox_with_text(*dialog, QString::fromUtf8(c.text));
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->isChecked(), initial);

        box->click();
        // With a start of true, the first click must leave false in the file and the second true
        // again, with false in the backup. The dialog is still open at each check, so saving only
        // on close would not pass.
        EXPECT_EQ(saved(settings_file())[c.key], !initial) << "not saved at the first change";
        EXPECT_EQ(store.get(c.key), !initial);

        box->click();
        // Two saves: the file holds the last state, the backup the one before.
        EXPECT_EQ(saved(settings_file())[c.key], initial);
        EXPECT_EQ(saved(backup_file())[c.key], !initial);
        // Other settings ride along untouched.
        EXPECT_EQ(saved(settings_file())["language"], "en");
    }
}

INSTANTIATE_TEST_SUITE_P(AllSix, SettingCheckboxTest, ::testing::ValuesIn(kCheckboxes));

TEST_F(DialogsTest, ChangesSurviveClosingTheDialogAnyWay) {
    Settings store(home_.path());
    struct Close {
        const char* how;
        void (*close)(QDialog&);
    };
    const Close ways[] = {
        {"Close button", [](QDialog& d) { button_with_text(d, "Close")->click(); }},
        {"Escape / title bar", [](QDialog& d) { d.reject(); }},
    };
    bool expected = false;
    for (const auto& way : ways) {
        SCOPED_TRACE(way.how);
        // Flipping makes each way of closing write the opposite of the one before: true through
        // the Close button, then false through reject. A value left over from the first pass
        // therefore cannot satisfy the second.
        expected = !expected;
        when_modal([&](QDialog& d) {
            auto* box = checkbox_with_text(d, "Enable driver updates (advanced)");
            ASSERT_NE(box, nullptr);
            // setChecked asks for a definite state, where a click would only invert whatever the
            // box showed.
            box->setChecked(expected);
            way.close(d);
        });
        show_settings_dialog(nullptr, store);
        EXPECT_EQ(saved(settings_file())["enable_driver_updates"], expected);
    }
    // A new opening shows what the last one saved.
    SettingsDialog reopened(store);
    // The dialog is built but never shown, which is enough to read its boxes. After two passes the
    // expected value is false.
    EXPECT_EQ(reopened.driver_checkbox->isChecked(), expected);
}

TEST_F(DialogsTest, StoreValuesThatAreNotBooleansGiveAnUntickedOrTickedBox) {
    Settings store(home_.path());
    // Other JSON types are read by whether they are empty or zero: null and 0 give an unticked
    // box, the text "yes" a ticked one. The next click stores a real boolean, so null becomes
    // true.
    store.set("backup_before_clean", nullptr);
    store.set("confirm_recycle_bin", "yes");
    store.set("auto_check_updates", 0);
    SettingsDialog dialog(store);
    EXPECT_FALSE(dialog.backup_checkbox->isChecked());
    EXPECT_TRUE(dialog.confirm_checkbox->isChecked());
    EXPECT_FALSE(dialog.updates_checkbox->isChecked());
    dialog.backup_checkbox->click();
    EXPECT_EQ(saved(settings_file())["backup_before_clean"], true);
}

TEST_F(DialogsTest, AFailingSaveLeavesTheBoxAndTheValueInMemory) {
    // The functions below hold references to these two, so they are declared before the dialog and
    // outlive it.
    json memory = json::object();
    int calls = 0;
    SettingsAccess access([&](const std::string& k, const json& d) { return memory.contains(k) ? memory[k] : d; },
                          [&](const std::string& k, const json& v) {
                              // Takes the value although the save is then reported as failed. A
                              // plain false is not treated like an exception: the box stays
                              // ticked, nothing is logged as an error, and a message box would
                              // fail the test in TearDown.
                              memory[k] = v;
                              ++calls;
                              return false;  // the save failed
                          });
    memory["enable_driver_updates"] = false;
    SettingsDialog dialog(access);
    dialog.driver_checkbox->click();
    EXPECT_TRUE(dialog.driver_checkbox->isChecked());
    EXPECT_EQ(memory["enable_driver_updates"], true);
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(logs_.messages(LogLevel::Error).empty());
}

TEST_F(DialogsTest, ASaveThatThrowsIsLoggedToldAndTheBoxShowsWhatIsStored) {
    // Reading always gives true, so the box starts ticked. The click unticks it, the save throws,
    // and the box must go back to true, the value that reading still gives.
    SettingsAccess access([](const std::string&, const json&) { return json(true); },
                          [](const std::string&, const json&) -> bool { throw std::runtime_error("disk gone"); });
    SettingsDialog dialog(access);
    // Queued before the click because the message box opens, and waits for its answer, inside
    // click().
    modals_.expect(ModalAnswer::press(QMessageBox::Ok));
    dialog.confirm_checkbox->click();
    EXPECT_TRUE(dialog.confirm_checkbox->isChecked());
    EXPECT_TRUE(logs_.contains(LogLevel::Error, "❌ Could not save setting confirm_recycle_bin: disk gone"));
    ASSERT_EQ(modals_.seen().size(), 1u);
    EXPECT_EQ(modals_.seen()[0].text.toStdString(),
              "Your change could not be saved: disk gone\n\nThe setting stays as it was.");
}

// A full disk: the file cannot be written. The dialog says so, the box and
// everyone reading the setting see what the file holds, and a later change
// that can be saved does not carry the lost one along.
TEST_F(DialogsTest, ASettingTheFileCouldNotTakeIsToldAndNotKept) {
    Settings store(home_.path());
    ASSERT_TRUE(store.set("backup_before_clean", true));
    SettingsDialog dialog(store);
    ASSERT_TRUE(dialog.backup_checkbox->isChecked());
    // The file's place is taken by a folder, so no new file can be put there.
    std::filesystem::remove(settings_file());
    // The inner folder keeps the one in the file's place from being empty, so a plain remove of it
    // fails too and the save cannot clear the way for itself.
    std::filesystem::create_directories(settings_file() / "held");

    modals_.expect(ModalAnswer::press(QMessageBox::Ok));
    dialog.backup_checkbox->click();
    EXPECT_TRUE(dialog.backup_checkbox->isChecked());
    EXPECT_EQ(store.get("backup_before_clean"), true);
    ASSERT_EQ(modals_.seen().size(), 1u);
    EXPECT_EQ(modals_.seen()[0].icon, QMessageBox::Warning);
    // Only the start of the message is compared, since the reason after it depends on the error
    // met.
    EXPECT_TRUE(modals_.seen()[0].text.startsWith(QStringLiteral("Your change could not be saved: ")))
        << modals_.seen()[0].text.toStdString();
    EXPECT_TRUE(logs_.contains_substring("❌ Could not save setting backup_before_clean: "));

    // Once the folder is gone, saving another setting writes the whole file again.
    // "backup_before_clean" must still be true in it; false would mean the store had kept the
    // change that was reported as lost.
    std::filesystem::remove_all(settings_file());
    dialog.driver_checkbox->click();
    EXPECT_EQ(saved(settings_file())["enable_driver_updates"], true);
    EXPECT_EQ(saved(settings_file())["backup_before_clean"], true);
}

// ------------------------------------------------------------ welcome wizard

TEST_F(DialogsTest, WelcomeWizardOnAFirstRunStartsTickedAndSavesNothingUntouched) {
    // Makes sure this is a first run. The same check after the dialog closes shows that building
    // the store, showing the wizard and pressing "Get Started" write no file while no box is
    // changed.
    ASSERT_FALSE(std::filesystem::exists(settings_file()));
    Settings store(home_.path());
    bool answered = false;
    when_modal([&](QDialog& d) {
        answered = true;
        EXPECT_EQ(d.windowTitle(), "Quorlin Optimizer Pro - Welcome");
        EXPECT_EQ(d.minimumWidth(), 400);
        // The cast gives null if the open dialog is of another class, so this also checks which
        // dialog the call opened.
        auto* wizard = qobject_cast<WelcomeWizard*>(&d);
        ASSERT_NE(wizard, nullptr);
        EXPECT_TRUE(wizard->backup_checkbox->isChecked());
        EXPECT_TRUE(wizard->updates_checkbox->isChecked());
        auto* start = button_with_text(d, "Get Started");
        ASSERT_NE(start, nullptr);
        start->click();
    });
    show_welcome_wizard(nullptr, store);
    EXPECT_TRUE(answered);
    EXPECT_FALSE(std::filesystem::exists(settings_file()));
    EXPECT_TRUE(logs_.messages(LogLevel::Error).empty());
}

TEST_F(DialogsTest, WelcomeWizardShowsItsTextsInOrder) {
    Settings store(home_.path());
    WelcomeWizard wizard(store);
    const std::vector<QString> expected = {
        QStringLiteral("✦ Quorlin OPTIMIZER PRO\n\nWelcome to system optimization!\n\nThis tool can:\n"
                       "• 💻 Manage software updates\n• 🔧 Manage driver updates\n• 🧹 Clean system files\n"
                       "• 🚀 Manage startup items\n\nIt's recommended to create a system backup first."),
        QStringLiteral("Initial Settings:"),
        QStringLiteral("Automatic backup before cleanup"),
        QStringLiteral("Check for updates"),
        QStringLiteral("<stretch>"),
        QStringLiteral("row:<stretch>"),
        QStringLiteral("row:Get Started"),
    };
    EXPECT_EQ(layout_texts(wizard.layout()), expected);
    auto* intro = qobject_cast<QLabel*>(wizard.layout()->itemAt(0)->widget());
    ASSERT_NE(intro, nullptr);
    EXPECT_TRUE(intro->wordWrap());
    // The theme styles it by its name: white, 12 px.
    apply_application_theme();
    // The wizard is never shown, and a widget normally takes its style sheet colours and font when
    // it is about to be shown. Polishing by hand brings them into the palette and font read below.
    intro->ensurePolished();
    EXPECT_EQ(intro->palette().color(QPalette::WindowText), QColor(Qt::white));
    EXPECT_EQ(intro->font().pixelSize(), 12);
    // The style sheet belongs to the application, not to this dialog, so it is cleared to keep
    // later tests unstyled.
    qApp->setStyleSheet(QString());
}

TEST_F(DialogsTest, WelcomeWizardClosedByEscapeKeepsWhatWasUnticked) {
    Settings store(home_.path());
    when_modal([&](QDialog& d) {
        checkbox_with_text(d, "Check for updates")->click();
        // reject() is what Escape calls on a dialog. The change was saved at the click, so leaving
        // this way must not take it back.
        d.reject();
    });
    show_welcome_wizard(nullptr, store);
    const json file = saved(settings_file());
    EXPECT_EQ(file["auto_check_updates"], false);
    EXPECT_EQ(file["backup_before_clean"], true);
    // A single change writes the complete set of settings, the defaults included, and not just the
    // key that was touched.
    EXPECT_EQ(file.size(), DEFAULT_SETTINGS().size());
}

// ------------------------------------------------------------ settings dialog

TEST_F(DialogsTest, SettingsDialogLayout) {
    Settings store(home_.path());
    SettingsDialog dialog(store);
    EXPECT_EQ(dialog.windowTitle(), "Settings");
    EXPECT_EQ(dialog.minimumSize(), QSize(480, 400));
    // The dialog's own layout holds nothing but the scroll area, so the controls are listed from
    // the layout of the widget inside it.
    ASSERT_EQ(dialog.layout()->count(), 1);
    EXPECT_EQ(dialog.layout()->itemAt(0)->widget(), dialog.scroll_area);
    EXPECT_TRUE(dialog.scroll_area->widgetResizable());
    QWidget* content = dialog.scroll_area->widget();
    ASSERT_NE(content, nullptr);
    // Combo boxes, lists and other widgets without a text of their own appear as "<widget>", so
    // this fixes their place but not their content. The line breaks that start some headings are
    // part of the label texts.
    const std::vector<QString> expected = {
        QStringLiteral("⚙️ Application Settings"),
        QStringLiteral("\nCleanup Settings:"),
        QStringLiteral("Automatic backup before cleanup"),
        QStringLiteral("Confirm before cleanup"),
        QStringLiteral("row:Keep files changed in the last N hours:"),
        QStringLiteral("row:<widget>"),
        QStringLiteral("row:<stretch>"),
        QStringLiteral("Never cleaned (chosen in a preview):"),
        QStringLiteral("<widget>"),
        QStringLiteral("Remove"),
        QStringLiteral("\nUpdate Settings:"),
        QStringLiteral("Automatically check for updates"),
        QStringLiteral("Enable driver updates (advanced)"),
        QStringLiteral("Programs left alone (not offered for upgrade):"),
        QStringLiteral("<widget>"),
        QStringLiteral("Remove"),
        QStringLiteral("\nScheduled maintenance:"),
        QStringLiteral("<widget>"),
        QStringLiteral("<stretch>"),
        QStringLiteral("Close"),
    };
    EXPECT_EQ(layout_texts(content->layout()), expected);
    auto* header = qobject_cast<QLabel*>(content->layout()->itemAt(0)->widget());
    ASSERT_NE(header, nullptr);
    // The theme styles it by its name: blue, 14 px, bold.
    apply_application_theme();
    header->ensurePolished();
    EXPECT_EQ(header->palette().color(QPalette::WindowText), theme_color("blue"));
    EXPECT_EQ(header->font().pixelSize(), 14);
    EXPECT_TRUE(header->font().bold());
    qApp->setStyleSheet(QString());
}

// What the user keeps out of every clean: the age is one of the offered
// ones and saved at once; each exclusion is listed and can be removed, and
// the rest of the file is left as it was.
TEST_F(DialogsTest, SettingsDialogKeepsAnAgeAndListsTheExclusions) {
    Settings store(home_.path());
    store.set("cleanup_exclusions", json::array({"C:\\Temp\\keep.log", "C:\\Temp\\photos"}));
    {
        SettingsDialog dialog(store);
        ASSERT_EQ(dialog.keep_hours_combo->count(), 4);
        EXPECT_EQ(dialog.keep_hours_combo->currentData().toInt(), 0);
        // findData looks the entry up by its stored number, not by its label or position. Choosing
        // it must save 72 straight away, while the dialog is still open.
        dialog.keep_hours_combo->setCurrentIndex(dialog.keep_hours_combo->findData(72));
        EXPECT_EQ(saved(settings_file())["keep_changed_hours"], 72);

        ASSERT_EQ(dialog.exclusion_list->count(), 2);
        EXPECT_EQ(dialog.exclusion_list->item(1)->text(), "C:\\Temp\\photos");
        // No row is chosen yet, so there is nothing to remove. The button becomes usable only
        // after a row is made current.
        EXPECT_FALSE(dialog.remove_exclusion_button->isEnabled());
        dialog.exclusion_list->setCurrentRow(0);
        ASSERT_TRUE(dialog.remove_exclusion_button->isEnabled());
        dialog.remove_exclusion_button->click();
        EXPECT_EQ(saved(settings_file())["cleanup_exclusions"], json::array({"C:\\Temp\\photos"}));
        ASSERT_EQ(dialog.exclusion_list->count(), 1);
        // After the first removal the former second entry, the photos folder, is row 0. It is
        // selected anew before the next click, and removing it leaves an empty array in the file.
        dialog.exclusion_list->setCurrentRow(0);
        dialog.remove_exclusion_button->click();
        EXPECT_EQ(saved(settings_file())["cleanup_exclusions"], json::array());
        ASSERT_EQ(dialog.exclusion_list->count(), 1);  // the row that says so
        EXPECT_EQ(dialog.exclusion_list->item(0)->text(), "Nothing is excluded.");
        // The row that says the list is empty can be selected like any other, but it stands for no
        // entry, so the button must stay disabled.
        dialog.exclusion_list->setCurrentRow(0);
        EXPECT_FALSE(dialog.remove_exclusion_button->isEnabled());
    }
    // The first dialog was destroyed at the end of the block above, so the 72 shown here can only
    // come from the store.
    SettingsDialog reopened(store);
    EXPECT_EQ(reopened.keep_hours_combo->currentData().toInt(), 72);
    EXPECT_EQ(saved(settings_file())["backup_before_clean"], true);  // nothing else changed
}

// Programs left alone are listed a row per ignore and per skipped version;
// removing a row offers the program again, whatever letter case each entry
// was stored in.
TEST_F(DialogsTest, SettingsDialogListsTheProgramsLeftAloneAndTakesThemBack) {
    Settings store(home_.path());
    // The same program is ignored under one spelling and skipped under another, which gives it two
    // rows. Removing either must clear both, or it would still be left alone through the other
    // entry.
    store.set("ignored_programs", json::array({"VideoLAN.VLC"}));
    store.set("skipped_versions", json{{"Git.Git", "2.41.0"}, {"videolan.vlc", "3.0.21"}});
    SettingsDialog dialog(store);
    std::vector<QString> rows;
    for (int r = 0; r < dialog.left_alone_list->count(); ++r) rows.push_back(dialog.left_alone_list->item(r)->text());
    // The ignored programs come first and the skipped versions follow, with "Git.Git" ahead of
    // "videolan.vlc".
    EXPECT_EQ(rows, (std::vector<QString>{"VideoLAN.VLC: ignored", "Git.Git: version 2.41.0 skipped",
                                          "videolan.vlc: version 3.0.21 skipped"}));
    EXPECT_FALSE(dialog.remove_left_alone_button->isEnabled());
    dialog.left_alone_list->setCurrentRow(0);
    dialog.remove_left_alone_button->click();
    EXPECT_EQ(saved(settings_file())["ignored_programs"], json::array());
    EXPECT_EQ(saved(settings_file())["skipped_versions"], json({{"Git.Git", "2.41.0"}}));
    // One click took the list from three rows to one: the ignored row chosen and the skip stored
    // in lower case. The Git entry is untouched.
    ASSERT_EQ(dialog.left_alone_list->count(), 1);
    dialog.left_alone_list->setCurrentRow(0);
    dialog.remove_left_alone_button->click();
    EXPECT_EQ(saved(settings_file())["skipped_versions"], json::object());
    EXPECT_EQ(dialog.left_alone_list->item(0)->text(), "No program is left alone.");
    EXPECT_EQ(dialog.exclusion_list->item(0)->text(), "Nothing is excluded.");  // the other list is its own
}

// ------------------------------------------------------------ language dialog

struct LanguageCase {
    // Becomes part of the test's name, so it may hold only letters, digits and underscores.
    const char* name;
    // Kept as JSON and not as text so that a case can store something that is no language code,
    // such as the number 7.
    json stored;
    bool starts_turkish;
    bool pick_turkish;  // the button ticked before "OK"
    const char* saved;
    const char* settings_text;  // t("settings") afterwards
};

class LanguageDialogTest : public DialogsTest, public ::testing::WithParamInterface<LanguageCase> {};

TEST_P(LanguageDialogTest, OkSavesTheChoiceAndSwitchesAtOnce) {
    const auto& c = GetParam();
    Settings store(home_.path());
    store.set("language", c.stored);
    // Drops what was logged while the store was prepared, so that only lines from the dialog are
    // compared.
    logs_.clear();
    int applied = 0;
    when_modal([&](QDialog& d) {
        EXPECT_EQ(d.windowTitle(), "Language");  // what it chooses, not the settings
        EXPECT_EQ(d.minimumWidth(), 300);
        auto* dialog = qobject_cast<LanguageDialog*>(&d);
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->turkish_radio->isChecked(), c.starts_turkish);
        EXPECT_EQ(dialog->english_radio->isChecked(), !c.starts_turkish);
        (c.pick_turkish ? dialog->turkish_radio : dialog->english_radio)->click();
        // One group: ticking one unticks the other.
        EXPECT_NE(dialog->turkish_radio->isChecked(), dialog->english_radio->isChecked());
        button_with_text(d, "OK")->click();
    });
    show_language_dialog(nullptr, store, [&] { ++applied; });

    EXPECT_EQ(saved(settings_file())["language"], c.saved);
    EXPECT_EQ(get_current_language(), c.saved);
    EXPECT_EQ(t("settings"), c.settings_text);
    // One OK runs the callback twice. The tests with a throwing callback further down show the
    // difference between the passes: an error in the first is logged and the second still runs, an
    // error in the second ends the call.
    EXPECT_EQ(applied, 2);
    const std::string code = c.saved;
    // A text is logged bare, while dump() would put quotes around it. Any other value is logged as
    // its JSON form, so 7 reads "7".
    const std::string stored = c.stored.is_string() ? c.stored.get<std::string>() : c.stored.dump();
    const std::vector<std::string> expected = {
        "Opening language dialog...",
        "Current language: " + stored,
        "Language dialog shown, waiting for user input...",
        "User selected language: " + code,
        "Applied new language: " + code,
        "✓ Language changed to " + code,
    };
    // Keeps just the expected lines, in the order they were logged. Other messages at this level
    // do no harm, but a line that is missing, repeated or out of order makes the two lists differ.
    std::vector<std::string> ours;
    for (const auto& m : logs_.messages(LogLevel::Info))
        if (std::find(expected.begin(), expected.end(), m) != expected.end()) ours.push_back(m);
    EXPECT_EQ(ours, expected);
    EXPECT_TRUE(logs_.messages(LogLevel::Error).empty());
}

// Pressing OK without a change still saves. A stored value that is neither known code, "fr" or 7,
// starts with English ticked, and OK then replaces it with "en".
INSTANTIATE_TEST_SUITE_P(
    Choices, LanguageDialogTest,
    ::testing::Values(LanguageCase{"english_to_turkish", "en", false, true, "tr", "Ayarlar"},
                      LanguageCase{"turkish_to_english", "tr", true, false, "en", "Settings"},
                      LanguageCase{"unchanged_still_saved", "tr", true, true, "tr", "Ayarlar"},
                      LanguageCase{"unknown_code_ticks_english", "fr", false, false, "en", "Settings"},
                      LanguageCase{"non_text_code_ticks_english", 7, false, false, "en", "Settings"}),
    [](const auto& test_info) { return std::string(test_info.param.name); });

TEST_F(DialogsTest, LanguageDialogCancelledChangesNothing) {
    Settings store(home_.path());
    store.set("language", "en");
    // Read after the store has written the file, so the later comparison covers its whole text and
    // would show any rewrite that changed it.
    const std::string before = read_file(settings_file());
    int applied = 0;
    when_modal([&](QDialog& d) {
        qobject_cast<LanguageDialog*>(&d)->turkish_radio->click();
        d.reject();
    });
    show_language_dialog(nullptr, store, [&] { ++applied; });
    EXPECT_EQ(read_file(settings_file()), before);
    EXPECT_EQ(applied, 0);
    EXPECT_EQ(get_current_language(), "en");
    EXPECT_EQ(t("settings"), "Settings");
    EXPECT_TRUE(logs_.contains(LogLevel::Info, "Language dialog cancelled"));
    EXPECT_FALSE(logs_.contains_substring("Language changed"));
}

TEST_F(DialogsTest, TurkishWithoutALocaleFileIsStillSavedAndReported) {
    // Deleted before the dialog opens, so the switch to Turkish finds no texts.
    std::filesystem::remove(root_ / "config/locales/tr.json");
    Settings store(home_.path());
    when_modal([](QDialog& d) {
        qobject_cast<LanguageDialog*>(&d)->turkish_radio->click();
        button_with_text(d, "OK")->click();
    });
    show_language_dialog(nullptr, store, [] {});
    EXPECT_EQ(saved(settings_file())["language"], "tr");
    // The catalogue is empty: lookups fall back to the key or the default.
    EXPECT_EQ(t("settings"), "settings");
    EXPECT_EQ(t("title", "Quorlin"), "Quorlin");
    EXPECT_TRUE(logs_.contains(LogLevel::Info, "✓ Language changed to tr"));
}

TEST_F(DialogsTest, AFailedFirstPassIsLoggedAndTheSecondStillApplies) {
    Settings store(home_.path());
    int applied = 0;
    when_modal([](QDialog& d) {
        qobject_cast<LanguageDialog*>(&d)->turkish_radio->click();
        button_with_text(d, "OK")->click();
    });
    show_language_dialog(nullptr, store, [&] {
        // The counter is raised before the test, so only the first call throws and the second
        // returns normally.
        if (++applied == 1) throw std::runtime_error("label gone");
    });
    EXPECT_EQ(applied, 2);
    EXPECT_TRUE(logs_.contains(LogLevel::Error, "Failed to apply language: label gone"));
    // This line belongs to a first pass that worked, so it is absent here, while the "✓" line
    // still follows the second pass.
    EXPECT_FALSE(logs_.contains(LogLevel::Info, "Applied new language: tr"));
    EXPECT_TRUE(logs_.contains(LogLevel::Info, "✓ Language changed to tr"));
    EXPECT_EQ(get_current_language(), "tr");
}

TEST_F(DialogsTest, ASecondPassFailureIsReportedWithItsTrace) {
    Settings store(home_.path());
    when_modal([](QDialog& d) { button_with_text(d, "OK")->click(); });
    // Throws in both passes. The first error gets the "Failed to apply" line, the second ends the
    // call and is logged under the function's name together with a trace.
    show_language_dialog(nullptr, store, [] { throw std::runtime_error("window gone"); });
    EXPECT_TRUE(logs_.contains(LogLevel::Error, "Failed to apply language: window gone"));
    bool traced = false;
    // The flag stays false if no such line was logged, so the check below covers both the line and
    // its trace.
    for (const auto& r : logs_.records())
        if (r.message == "Error in show_language_dialog: window gone") traced = r.has_trace;
    EXPECT_TRUE(traced);
    EXPECT_FALSE(logs_.contains_substring("Language changed"));
    // This test stores nothing itself, so the file exists only because OK saved the choice before
    // the callbacks failed.
    EXPECT_EQ(saved(settings_file())["language"], "en");
}

// --------------------------------------------------- failures while building

TEST_F(DialogsTest, AStoreThatFailsWhileADialogIsBuiltIsLoggedAndTheCallReturns) {
    // Reading fails, and the dialogs read their settings while they are built, so none of them
    // gets as far as being shown. No answer is queued: one that did open would be reported by
    // TearDown.
    const SettingsAccess broken([](const std::string&, const json&) -> json { throw std::runtime_error("store lost"); },
                                [](const std::string&, const json&) { return true; });
    struct Case {
        const char* name;
        void (*show)(const SettingsAccess&);
        const char* line;
        bool with_trace;
    };
    const Case cases[] = {
        {"welcome", [](const SettingsAccess& s) { show_welcome_wizard(nullptr, s); },
         "Error showing welcome wizard: store lost", false},
        {"settings", [](const SettingsAccess& s) { show_settings_dialog(nullptr, s); },
         "Error showing settings dialog: store lost", false},
        {"language", [](const SettingsAccess& s) { show_language_dialog(nullptr, s, [] {}); },
         "Error in show_language_dialog: store lost", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        logs_.clear();
        c.show(broken);
        // Kept in a local so that both ends of the search, and the iterator used after it, refer
        // to one list.
        const auto records = logs_.records();
        const auto it = std::find_if(records.begin(), records.end(),
                                     [&](const auto& r) { return r.level == LogLevel::Error && r.message == c.line; });
        ASSERT_NE(it, records.end());
        EXPECT_EQ(it->has_trace, c.with_trace);
        // Nothing may be left open as the active modal dialog, as it would block the rest of the
        // program's windows.
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    }
}

// Something thrown that is no std::exception reads "unknown error" in each line.
TEST_F(DialogsTest, AFailureThatIsNoStandardExceptionIsLoggedAsAnUnknownError) {
    const SettingsAccess lost_store([](const std::string&, const json&) -> json { throw 42; },
                                    [](const std::string&, const json&) -> bool { throw 42; });
    Settings store(home_.path());
    struct Case {
        const char* name;
        // A std::function and not a plain function pointer, because these cases capture the
        // fixture and the local stores.
        std::function<void()> run;
        const char* line;
        bool with_trace;
    };
    const Case cases[] = {
        {"save",
         [&] {
             const SettingsAccess unsaving([](const std::string&, const json&) { return json(false); },
                                           [](const std::string&, const json&) -> bool { throw 42; });
             // The box is made without a parent, so the test owns it and the unique_ptr deletes
             // it. It starts unticked, the click ticks it, and the failed save must return it to
             // false.
             std::unique_ptr<QCheckBox> box(make_setting_checkbox("x", "confirm_recycle_bin", unsaving, nullptr));
             modals_.expect(ModalAnswer::press(QMessageBox::Ok));  // the change was not saved
             box->click();
             EXPECT_FALSE(box->isChecked());
         },
         "❌ Could not save setting confirm_recycle_bin: unknown error", false},
        {"welcome", [&] { show_welcome_wizard(nullptr, lost_store); }, "Error showing welcome wizard: unknown error",
         false},
        {"settings", [&] { show_settings_dialog(nullptr, lost_store); }, "Error showing settings dialog: unknown error",
         false},
        {"language", [&] { show_language_dialog(nullptr, lost_store, [] {}); },
         "Error in show_language_dialog: unknown error", true},
        {"first language pass",
         [&] {
             when_modal([](QDialog& d) { button_with_text(d, "OK")->click(); });
             int applied = 0;
             // Uses the working store, since the one that throws on reading would end the call
             // before any pass ran. Only the first pass throws, so the second succeeds and adds no
             // error line of its own.
             show_language_dialog(nullptr, store, [&] {
                 if (++applied == 1) throw 42;
             });
         },
         "Failed to apply language: unknown error", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        logs_.clear();
        c.run();
        const auto records = logs_.records();
        const auto it = std::find_if(records.begin(), records.end(),
                                     [&](const auto& r) { return r.level == LogLevel::Error && r.message == c.line; });
        ASSERT_NE(it, records.end());
        EXPECT_EQ(it->has_trace, c.with_trace);
        // The log is cleared before each case, so this means exactly one error line per failure,
        // with no second report from an outer handler.
        EXPECT_EQ(logs_.messages(LogLevel::Error).size(), 1u);
    }
}

}  // namespace
