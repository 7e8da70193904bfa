/*
 * Tests translation lookup against JSON locale files written under a temporary home, and checks
 * the shipped English and Turkish files in the source tree. The functions under test share one
 * process-wide catalogue, application root and working directory, so the fixture sets these before
 * a test and puts them back afterwards. A typical test writes locale files, opens a LogCapture,
 * calls load_locale, set_language or initialize_i18n, and then checks t(), the current language
 * and the log lines. The capture must be open before the call whose messages are wanted. The
 * ShippedLocales tests bypass the catalogue and parse the files directly.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <atomic>
#include <nlohmann/json.hpp>
#include <regex>
#include <thread>

#include "support/test_env.h"
#include "utils/i18n.h"

using namespace quorlin;
using test::LogCapture;
using test::write_file;
namespace fs = std::filesystem;

namespace {

// Two locale folders: one under the application root, one under the working
// directory, both empty at first. The catalogue starts empty.
class I18nTest : public testing::Test {
protected:
    // The old directory is saved before it is changed, and the folders must exist before
    // setCurrent can enter one of them. The root is set before clear_catalogue, so that its search
    // already runs in the temporary folders.
    void SetUp() override {
        old_cwd_ = QDir::currentPath();
        fs::create_directories(cwd());
        fs::create_directories(root());
        ASSERT_TRUE(QDir::setCurrent(QString::fromStdString(cwd().string())));
        set_application_root(root());
        clear_catalogue();
    }
    // Clears first, while the search still points at this test's folders. The working directory is
    // restored before home's destructor runs, because Windows cannot delete a directory that a
    // process is standing in.
    void TearDown() override {
        clear_catalogue();
        set_application_root({});
        QDir::setCurrent(old_cwd_);
    }
    // Empties the catalogue by means of a load that must fail: no test writes a "zz-none" file,
    // and a failed load drops both the texts and the current language. A failed ASSERT here leaves
    // only this method, so SetUp or TearDown would carry on.
    void clear_catalogue() {
        load_locale("zz-none");
        ASSERT_EQ(get_current_language(), "");
    }
    fs::path root() const { return home.path() / "app"; }
    fs::path cwd() const { return home.path() / "work"; }
    fs::path root_locales() const { return root() / "config" / "locales"; }
    fs::path cwd_locales() const { return cwd() / "config" / "locales"; }

    // gtest builds a new fixture object for every test, so this is constructed before SetUp and
    // destroyed after TearDown. The path helpers above rely on it in both.
    test::ScopedHome home;

private:
    QString old_cwd_;
};

std::vector<std::string> at_level(const LogCapture& logs, LogLevel level) { return logs.messages(level); }

}  // namespace

TEST_F(I18nTest, EmptyCatalogueAnswersTheDefaultOrTheKey) {
    LogCapture logs;
    EXPECT_EQ(t("title"), "title");
    EXPECT_EQ(t("status_ready", "Ready"), "Ready");
    // An empty default still counts as given, so the answer is the empty text and not the key.
    EXPECT_EQ(t("status_ready", ""), "");
    EXPECT_TRUE(logs.contains(LogLevel::Debug, "No locale loaded, returning fallback for key: title"));
}

TEST_F(I18nTest, LookupsWalkDottedKeysAndGiveText) {
    // The file holds both a nested "a" with "b" inside and a literal key "a.b", so the two ways of
    // reading a dotted key give different answers, "X" and "Y".
    write_file(root_locales() / "en.json", R"({
        "a": {"b": "X", "deep": {"c": "Z"}, "nil": null},
        "a.b": "Y",
        "s": "text",
        "n": 5,
        "f": 2.5,
        "yes": true,
        "empty": "",
        "none": null,
        "obj": {"k": "v"}
    })");
    ASSERT_TRUE(load_locale("en"));
    struct Case {
        std::string key;
        std::optional<std::string> fallback;
        std::string expected;
    };
    // "a.deep.c" goes from "a" to "deep" to "c" and gives "Z", while "a..b" stops at the empty
    // middle part. A null counts as missing and takes the fallback, but an empty text is a real
    // translation and beats the fallback "D". Values that are not text are turned into text, with
    // true as "True" and an object in single quotes.
    const Case cases[] = {
        {"a.b", std::nullopt, "Y"},       // the whole key first
        {"a.deep.c", std::nullopt, "Z"},  // then the walk
        {"s.b", "D", "D"},                // a text has no keys
        {"n", std::nullopt, "5"},
        {"f", std::nullopt, "2.5"},
        {"yes", std::nullopt, "True"},
        {"empty", "D", ""},
        {"none", "D", "D"},
        {"a.nil", "D", "D"},
        {"a.missing", std::nullopt, "a.missing"},
        {"missing", std::nullopt, "missing"},
        {"a..b", "D", "D"},
        {"obj", std::nullopt, "{'k': 'v'}"},
    };
    for (const auto& c : cases) EXPECT_EQ(t(c.key, c.fallback), c.expected) << c.key;

    LogCapture logs;
    t("missing", "Fallback");
    EXPECT_TRUE(logs.contains(LogLevel::Debug, "Translation key not found: 'missing', returning: 'Fallback'"));
}

TEST_F(I18nTest, SuccessfulLoadLogsEachStep) {
    const fs::path file = root_locales() / "en.json";
    const std::string content = R"({"one": "1", "two": "2", "three": "3", "four": "4", "five": "5", "six": "6"})";
    write_file(file, content);
    LogCapture logs;
    ASSERT_TRUE(load_locale("en"));
    EXPECT_EQ(get_current_language(), "en");
    EXPECT_EQ(t("six"), "6");
    // The whole list is compared, so wording, order and number of lines are all fixed. The working
    // directory has no locale folder here, hence a single "Found locale directory" line. The
    // sample stops after five of the six keys and keeps file order. The successful t("six") above
    // adds no line of its own.
    const std::vector<std::string> expected = {
        "Package dir path: " + root_locales().string(),
        "CWD path: " + cwd_locales().string(),
        "Found locale directory: " + root_locales().string(),
        "  JSON files in directory: ['en.json']",
        "Trying to load locale from: " + file.string(),
        "  Path exists: True",
        "  Path is file: True",
        "  Attempting to open and read: " + file.string(),
        "  File size: " + std::to_string(content.size()) + " bytes",
        "Successfully loaded locale: en from " + file.string() + " (6 keys)",
        "  Sample keys: ['one', 'two', 'three', 'four', 'five']",
    };
    EXPECT_EQ(logs.all_messages(), expected);
}

// The folder under the root is searched first. A file there that cannot be used must cost one log
// line and no more: the load goes on to the second folder and still succeeds.
TEST_F(I18nTest, UnusableFileInTheFirstFolderFallsThroughToTheNext) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
        LogLevel level;
        std::string line_start;  // of the one complaint about the first file
    };
    const fs::path bad = root_locales() / "en.json";
    // The kind of damage decides the message and the level: an object without keys is only a
    // warning, the others are errors. In the "not UTF-8" case the byte 0xC7 opens a two-byte
    // sequence, but a plain quote follows it, so the text cannot be decoded.
    const Case cases[] = {
        {"invalid JSON", [](const fs::path& p) { write_file(p, "{\"title\": "); }, LogLevel::Error,
         "JSON decode error in " + bad.string() + ": "},
        {"empty file", [](const fs::path& p) { write_file(p, ""); }, LogLevel::Error, "JSON decode error in " + bad.string() + ": "},
        {"not UTF-8", [](const fs::path& p) { write_file(p, "{\"title\": \"\xc7\"}"); }, LogLevel::Error,
         "Unicode decode error in " + bad.string() + ": "},
        {"a list", [](const fs::path& p) { write_file(p, "[\"title\"]"); }, LogLevel::Error,
         "Invalid locale file format for en at " + bad.string() + ": "},
        {"no keys", [](const fs::path& p) { write_file(p, "{}"); }, LogLevel::Warning,
         "Locale file is empty for en at " + bad.string()},
    };
    // Written once and left alone by the loop, so it is the good second choice in every case.
    write_file(cwd_locales() / "en.json", R"({"title": "from the working directory"})");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Takes away the file of the previous case, so that the next one starts with an empty
        // place.
        fs::remove_all(bad);
        c.make(bad);
        LogCapture logs;
        ASSERT_TRUE(load_locale("en"));
        EXPECT_EQ(t("title"), "from the working directory");
        // Errors and warnings are pooled first, so that a second complaint at either level breaks
        // the count of one. The last check of the loop then makes sure that the single line has
        // the expected level.
        std::vector<std::string> complaints = at_level(logs, LogLevel::Error);
        const auto warnings = at_level(logs, LogLevel::Warning);
        complaints.insert(complaints.end(), warnings.begin(), warnings.end());
        ASSERT_EQ(complaints.size(), 1u);
        // rfind with start position 0 can only match at the beginning, so this is a "starts with"
        // test. Whatever the parser adds after the prefix is left open.
        EXPECT_EQ(complaints[0].rfind(c.line_start, 0), 0u) << complaints[0];
        EXPECT_EQ(at_level(logs, c.level).size(), 1u);
    }
}

TEST_F(I18nTest, NothingUsableClearsTheCatalogueAndListsTheTriedPaths) {
    write_file(root_locales() / "en.json", R"({"title": "English"})");
    // A language has to be loaded first, otherwise the checks below could not tell a cleared
    // catalogue from one that was empty all along.
    ASSERT_TRUE(load_locale("en"));
    fs::create_directories(cwd_locales() / "xx.json");  // a folder, not a file
    LogCapture logs;
    EXPECT_FALSE(set_language("xx"));
    EXPECT_EQ(get_current_language(), "");
    EXPECT_EQ(t("title"), "title");  // the English catalogue is gone too
    // One heading and then one line per tried path, in search order: root first, working directory
    // second.
    EXPECT_EQ(at_level(logs, LogLevel::Warning),
              (std::vector<std::string>{"Locale file not found for 'xx'. Searched paths:",
                                        "  - " + (root_locales() / "xx.json").string(),
                                        "  - " + (cwd_locales() / "xx.json").string()}));
    // The two candidates fail in different ways. Under the root nothing exists, so the question
    // whether it is a file gets "N/A"; under the working directory the folder xx.json exists and
    // the answer is "False".
    EXPECT_TRUE(logs.contains(LogLevel::Debug, "  Path exists: False"));
    EXPECT_TRUE(logs.contains(LogLevel::Debug, "  Path is file: N/A"));
    EXPECT_TRUE(logs.contains(LogLevel::Debug, "  Path is file: False"));
    EXPECT_TRUE(logs.contains(LogLevel::Info, "Attempting to set language to: xx"));
    EXPECT_TRUE(logs.contains(LogLevel::Error, "Failed to set language to: xx"));
}

TEST_F(I18nTest, LanguageCodesThatAreNotPlainNamesReachNoFile) {
    // A code from the settings file must not lead the lookup out of the locale folders.
    write_file(root() / "config" / "secret.json", R"({"title": "outside"})");
    // From config/locales, "../secret" with ".json" added would lead to config/secret.json, the
    // file just written. If it were read, t("title") would answer "outside" instead of the key.
    // The backslash code is there because Windows takes that character as a separator.
    for (const std::string code : {"../secret", "..", "a/b", "", "a\\b"}) {
        EXPECT_FALSE(load_locale(code)) << code;
        EXPECT_EQ(t("title"), "title");
    }
}

TEST_F(I18nTest, SetLanguageSwitchesTheCatalogue) {
    write_file(root_locales() / "en.json", R"({"title": "English"})");
    write_file(root_locales() / "tr.json", R"({"title": "Türkçe"})");
    LogCapture logs;
    ASSERT_TRUE(set_language("tr"));
    EXPECT_EQ(get_current_language(), "tr");
    EXPECT_EQ(t("title"), "Türkçe");
    EXPECT_TRUE(logs.contains(LogLevel::Info, "Language set to: tr"));
}

// Codes come from file names alone: a file holding "{}" is listed although a load would pass over
// it as empty. "en" lies in both folders but appears once, and notes.txt is left out for its
// extension.
TEST_F(I18nTest, AvailableLanguagesCountEachCodeOnceSorted) {
    write_file(root_locales() / "tr.json", "{}");
    write_file(root_locales() / "en.json", "{}");
    write_file(root_locales() / "notes.txt", "");
    write_file(cwd_locales() / "en.json", "{}");
    write_file(cwd_locales() / "de.json", "{}");
    EXPECT_EQ(get_available_languages(), (std::vector<std::string>{"de", "en", "tr"}));
}

TEST_F(I18nTest, SameFolderReachedTwiceIsSearchedOnce) {
    // With the root equal to the working directory, both search rules lead to the same folder,
    // which must then be listed once.
    set_application_root(cwd());
    write_file(cwd_locales() / "en.json", "{}");
    LogCapture logs;
    EXPECT_EQ(_candidate_locale_dirs(), std::vector<fs::path>{cwd_locales()});
    EXPECT_EQ(get_available_languages(), std::vector<std::string>{"en"});
}

TEST_F(I18nTest, UnknownApplicationRootLeavesOnlyTheWorkingDirectory) {
    set_application_root({});
    LogCapture logs;
    // Nothing in this test creates the locale folder, yet it is listed: candidates are not
    // filtered by whether they exist.
    EXPECT_EQ(_candidate_locale_dirs(), std::vector<fs::path>{cwd_locales()});
    EXPECT_TRUE(logs.contains_substring("Could not determine package dir: "));
}

// The two blocks run in order on the same folders: the first has no English file, the second adds
// one. Their braces keep the captures apart, so the second block's check for an absent warning
// does not see the first block's warning.
TEST_F(I18nTest, InitialisationPrefersEnglishThenTheFirstAvailable) {
    {
        write_file(root_locales() / "tr.json", R"({"title": "Türkçe"})");
        write_file(root_locales() / "pt.json", R"({"title": "Português"})");
        LogCapture logs;
        initialize_i18n();
        // "tr" was written first, but the available codes are sorted, so "pt" is the first one.
        EXPECT_EQ(get_current_language(), "pt");
        EXPECT_TRUE(logs.contains(LogLevel::Warning, "Could not load default English locale on initialization"));
        EXPECT_TRUE(logs.contains(LogLevel::Info, "Available languages found: ['pt', 'tr']"));
        EXPECT_TRUE(logs.contains(LogLevel::Info, "Attempting to load first available: pt"));
        const auto debug = logs.messages(LogLevel::Debug);
        // Checked with ASSERT because the indexing below would read past the end of a shorter
        // list.
        ASSERT_GE(debug.size(), 4u);
        EXPECT_EQ(debug[0], std::string(60, '='));
        EXPECT_EQ(debug[1], "Initializing i18n module...");
        EXPECT_EQ(debug.back(), std::string(60, '='));
    }
    {
        write_file(root_locales() / "en.json", R"({"title": "English"})");
        LogCapture logs;
        // The catalogue still holds "pt" from the block above, so this also shows that a second
        // initialisation replaces what is loaded.
        initialize_i18n();
        EXPECT_EQ(get_current_language(), "en");
        EXPECT_FALSE(logs.contains_substring("Could not load default English"));
    }
}

TEST_F(I18nTest, InitialisationWithoutAnyLocaleSaysSo) {
    LogCapture logs;
    // With no file in either folder there is no fallback language. The call still returns normally
    // and leaves the current language empty.
    initialize_i18n();
    EXPECT_EQ(get_current_language(), "");
    EXPECT_TRUE(logs.contains(LogLevel::Error, "No locale files found in any search path!"));
}

TEST_F(I18nTest, LookupOnAnotherThreadSeesOneWholeCatalogue) {
    // Each catalogue answers every key with its own name; a lookup must never
    // see a mix or an empty catalogue while the other thread swaps them.
    nlohmann::ordered_json a = nlohmann::ordered_json::object();
    nlohmann::ordered_json b = nlohmann::ordered_json::object();
    for (int i = 0; i < 200; ++i) {
        a["k" + std::to_string(i)] = "A";
        b["k" + std::to_string(i)] = "B";
    }
    write_file(root_locales() / "aa.json", a.dump());
    write_file(root_locales() / "bb.json", b.dump());
    ASSERT_TRUE(load_locale("aa"));
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    // Started only after "aa" is loaded, so there is no moment at which an empty catalogue would
    // be a correct answer. A lookup that finds nothing returns the key, for example "k17", which
    // is neither "A" nor "B" and is counted as bad.
    std::thread reader([&] {
        int i = 0;
        while (!stop.load()) {
            const std::string key = "k" + std::to_string(i++ % 200);
            const std::string text = t(key);
            if (text != "A" && text != "B") ++bad;
        }
    });
    // Even rounds load "bb" and odd rounds "aa". As "aa" is already loaded, round 0 is a real
    // change, and so is each one after it.
    for (int round = 0; round < 100; ++round) ASSERT_TRUE(load_locale(round % 2 ? "aa" : "bb"));
    // The flag must be set before join, or the reader would not leave its loop. The count is read
    // after join, when it can no longer change.
    stop = true;
    reader.join();
    EXPECT_EQ(bad.load(), 0);
}

TEST(ShippedLocales, EveryKeyInBothLanguages) {
    const std::vector<std::string> keys = {
        "title", "settings", "scan_system", "action_button", "select_all", "items_selected", "status_ready",
        "empty_state", "tab_software", "tab_drivers", "tab_cleanup", "tab_startup", "scanning_software",
        "scanning_drivers", "scanning_cleanup", "scanning_startup", "scan_complete", "status_scan_complete",
        "status_error_processing", "status_scan_error", "error_scan_title", "error_scan_message",
        "status_select_item", "dialog_driver_updates", "message_driver_warning", "status_driver_canceled",
        "status_creating_backup", "dialog_backup_failed", "message_backup_failed", "status_action_canceled",
        "status_backup_created", "status_action_not_available", "status_complete"};
    const fs::path dir = fs::path(QUORLIN_SOURCE_DIR) / "src" / "config" / "locales";
    const auto en = nlohmann::ordered_json::parse(test::read_file(dir / "en.json"));
    const auto tr = nlohmann::ordered_json::parse(test::read_file(dir / "tr.json"));
    // Counts the keys whose two texts differ. With the 33 keys above the total must be 32, so a
    // new key with the same text in both languages would fail the check below.
    std::size_t translated = 0;
    for (const auto& key : keys) {
        // contains comes first for a reason: on a const object, operator[] with a missing key is
        // undefined behaviour, and && stops before reaching it.
        ASSERT_TRUE(en.contains(key) && en[key].is_string() && !en[key].get<std::string>().empty()) << key;
        ASSERT_TRUE(tr.contains(key) && tr[key].is_string() && !tr[key].get<std::string>().empty()) << key;
        if (en[key] != tr[key]) ++translated;
    }
    EXPECT_EQ(en["title"], "Quorlin Optimizer Pro");
    EXPECT_EQ(tr["title"], "Quorlin Optimizer Pro");
    EXPECT_EQ(translated, keys.size() - 1);  // all but the title
    // Neither language has a text the other lacks.
    for (const auto& [key, text] : en.items()) EXPECT_TRUE(tr.contains(key)) << key << " has no Turkish text";
    for (const auto& [key, text] : tr.items()) EXPECT_TRUE(en.contains(key)) << key << " has no English text";
    // Turkish is written with its own letters, not an ASCII stand-in.
    const std::string all_tr = tr.dump(-1, ' ', false);
    for (const char* letter : {"ç", "ğ", "ı", "İ", "ö", "ş", "ü"}) EXPECT_NE(all_tr.find(letter), std::string::npos) << letter;
}

// A key the code looks up by name and no catalogue holds shows its English
// stand-in to a Turkish user.
TEST(ShippedLocales, EveryKeyTheCodeLooksUpIsShipped) {
    const fs::path source = fs::path(QUORLIN_SOURCE_DIR) / "src";
    const fs::path dir = source / "config" / "locales";
    const auto en = nlohmann::ordered_json::parse(test::read_file(dir / "en.json"));
    const auto tr = nlohmann::ordered_json::parse(test::read_file(dir / "tr.json"));
    // Matches t("key") and tx("key", ...) with a literal key of lower-case letters, digits and
    // underscores. A dotted key or one put together at run time is not seen, and \b keeps out
    // names that merely end in t, such as format(. The delimiter "re" is needed because the
    // pattern itself contains )", which would end a plain raw string.
    const std::regex lookup(R"re(\btx?\("([a-z0-9_]+)"\s*[,)])re");
    std::size_t found = 0;
    for (const auto& entry : fs::recursive_directory_iterator(source)) {
        const auto ext = entry.path().extension();
        if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".h")) continue;
        const std::string text = test::read_file(entry.path());
        // The iterator refers into text and does not copy it, so the file's content has to stay in
        // a named variable for the whole loop.
        for (auto it = std::sregex_iterator(text.begin(), text.end(), lookup); it != std::sregex_iterator(); ++it) {
            const std::string key = (*it)[1];
            ++found;
            EXPECT_TRUE(en.contains(key)) << key << " (" << entry.path().filename().string() << ") has no English text";
            EXPECT_TRUE(tr.contains(key)) << key << " (" << entry.path().filename().string() << ") has no Turkish text";
        }
    }
    // Without this, a wrong folder or a pattern that matches nothing would let the test pass with
    // no key checked.
    EXPECT_GT(found, 0u) << "no lookup found in " << source;
}
