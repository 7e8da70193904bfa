/*
 * Checks how winget's console tables are recognised, measured, written and read back. The first
 * tests fix single steps: spotting the line of dashes, finding where columns start, by English
 * names or by word positions, and picking the word at a column. The writer test fixes exact output
 * bytes, and the last test feeds the writer's output to the reader, so the two must change
 * together. Offsets are console columns counted from zero: a Chinese character counts two and an
 * accented Latin letter one, whatever their byte lengths.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/winget_table.h"

using namespace quorlin::platform;

namespace quorlin::platform {
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// WingetColumns. An absent column prints as a dash: {id 5, version -, available -, source -}.
void PrintTo(const WingetColumns& c, std::ostream* os) {
    auto show = [&](const std::optional<std::size_t>& v) { *os << (v ? std::to_string(*v) : std::string("-")); };
    *os << "{id " << c.id << ", version ";
    show(c.version);
    *os << ", available ";
    show(c.available);
    *os << ", source ";
    show(c.source);
    *os << "}";
}
// Lets EXPECT_EQ compare optional columns; it too is found through the namespace. A field left out
// here would let the tests pass although it differs.
bool operator==(const WingetColumns& a, const WingetColumns& b) {
    return a.id == b.id && a.version == b.version && a.available == b.available && a.source == b.source;
}
}  // namespace quorlin::platform

namespace {

// A backspace moves the cursor without erasing, and the next character overwrites. In the spinner
// case each frame lands on column 0 and the eight dashes then cover the last one. In "-\b\bX---"
// the second backspace stays at column 0, so X replaces the dash and "X---" remains.
TEST(WingetRule, IsALineOfDashesAsTheConsoleShowsIt) {
    struct Case {
        std::string line;
        bool rule;
    };
    const std::vector<Case> cases = {
        {"------------------------------", true},
        {"-", true},
        {"-----   ", true},                         // blanks after
        {"\b\b\b-----", true},                      // backspaces before
        {"-\b\\\b|\b/\b--------", true},            // a spinner drawn over in place
        {"   - ", false},                           // the spinner's own frame
        {"  -----", false},                         // blanks before
        {"--x--", false},
        {"\xE2\x80\x94\xE2\x80\x94\xE2\x80\x94", false},  // em dashes
        {"-\b\bX---", false},                       // what stays on screen is not all dashes
        {"", false},
        {"    ", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_winget_rule(c.line), c.rule) << c.line;
}

// Source may be missing and then stays empty, but a header without Available gives no columns at
// all, not a partial result.
TEST(WingetColumns, ByNameNeedsTheFourEnglishColumnNames) {
    EXPECT_EQ(winget_columns_by_name("Name         Id                 Version Available Source"),
              (WingetColumns{13, 32, 40, 50}));
    EXPECT_EQ(winget_columns_by_name("Name  Id  Version  Available"), (WingetColumns{6, 10, 19, std::nullopt}));
    EXPECT_EQ(winget_columns_by_name("Name  Id  Version  Source"), std::nullopt);
    EXPECT_EQ(winget_columns_by_name("Name  ID  Version  Verf\xC3\xBCgbar  Quelle"), std::nullopt);
    EXPECT_EQ(winget_columns_by_name("Names  Id  Version  Available"), std::nullopt);  // whole words only
}

// The second word starts the id, the third the version and the fourth the available version. In
// the Turkish header the version starts at 41 and takes five columns and a blank, so the next word
// is at 47, though two bytes further on in the string.
TEST(WingetColumns, ByPositionTakesWhereTheWordsStartInConsoleColumns) {
    struct Case {
        const char* title;
        std::string header;
        std::optional<WingetColumns> columns;
    };
    const std::vector<Case> cases = {
        {"german", "Name                     ID              Version Verf\xC3\xBCgbar Quelle",
         WingetColumns{25, 41, 49, 59}},
        // Sürüm and Kullanılabilir hold two-byte letters of one column each.
        {"turkish", "Ad                      Kimlik           S\xC3\xBCr\xC3\xBCm Kullan\xC4\xB1labilir Kaynak",
         WingetColumns{24, 41, 47, 62}},
        // 名称 takes four columns, 版本 and 可用 four each.
        {"chinese", "\xE5\x90\x8D\xE7\xA7\xB0         ID                 \xE7\x89\x88\xE6\x9C\xAC  "
                    "\xE5\x8F\xAF\xE7\x94\xA8  \xE6\xBA\x90",
         WingetColumns{13, 32, 38, 44}},
        // 사용 가능 is one column name of two words: the last word is the source.
        {"korean", "\xEC\x9D\xB4\xEB\xA6\x84      ID                  \xEB\xB2\x84\xEC\xA0\x84  "
                   "\xEC\x82\xAC\xEC\x9A\xA9 \xEA\xB0\x80\xEB\x8A\xA5 \xEC\x9B\x90\xEB\xB3\xB8",
         WingetColumns{10, 30, 36, 46}},
        {"spinner left before the header", "\b\b\bName  ID  Version", WingetColumns{6, 10, std::nullopt, std::nullopt}},
        {"two words", "Nom  ID", WingetColumns{5, std::nullopt, std::nullopt, std::nullopt}},
        {"one word", "Name", std::nullopt},
        {"blank", "     ", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(winget_columns_by_position(c.header), c.columns) << c.title;
}

// The word ends at the next blank, so column 0 gives "Vendor" and not the whole three-word name.
TEST(WingetWordAtColumn, FindsOnlyAWordThatStartsThere) {
    struct Case {
        std::string line;
        std::size_t column;
        std::optional<std::string> word;
    };
    const std::vector<Case> cases = {
        {"Vendor App Pro  Vendor.Pro  2.0", 16, "Vendor.Pro"},
        {"Vendor App Pro  Vendor.Pro  2.0", 0, "Vendor"},
        {"Vendor App Pro  Vendor.Pro  2.0", 17, std::nullopt},  // inside a word
        {"Vendor App Pro  Vendor.Pro  2.0", 15, std::nullopt},  // on a blank
        {"Vendor App Pro  Vendor.Pro  2.0", 40, std::nullopt},  // past the end
        // 日本 アプリ takes eleven columns, so Jp.App starts at 12 though it is byte 17.
        {"\xE6\x97\xA5\xE6\x9C\xAC \xE3\x82\xA2\xE3\x83\x97\xE3\x83\xAA Jp.App 1.0", 12, "Jp.App"},
        {"\xE6\x97\xA5\xE6\x9C\xAC \xE3\x82\xA2\xE3\x83\x97\xE3\x83\xAA Jp.App 1.0", 1, std::nullopt},  // inside 日
    };
    for (const auto& c : cases) EXPECT_EQ(word_at_column(c.line, c.column), c.word) << c.line << " @" << c.column;
}

// The first name is 4 + 1 + 2 = 7 columns wide, so with one blank between columns Id starts at 8,
// and after the ten columns of Tencent.QQ Version starts at 19. The header counts too: "Version"
// is wider than "10.0.1", which makes the rule 26 dashes. The last column gets no padding.
TEST(WingetTableWriter, PadsEachColumnToItsWidestValueInConsoleColumns) {
    const std::string table = format_winget_table(
        {"Name", "Id", "Version"},
        {{"\xE8\x85\xBE\xE8\xAE\xAF QQ", "Tencent.QQ", "9.7"}, {"Caf\xC3\xA9", "Cafe.App", "10.0.1"}});
    EXPECT_EQ(table,
              "Name    Id         Version\r\n"
              "--------------------------\r\n"
              "\xE8\x85\xBE\xE8\xAE\xAF QQ Tencent.QQ 9.7\r\n"
              "Caf\xC3\xA9    Cafe.App   10.0.1\r\n");
}

TEST(WingetTableReader, ReadsWhatTheWriterWritesInAnyWidth) {
    // These names mix wide characters, accents, a combining accent that takes no column and an
    // emoji, and "< 1.0" has a blank inside one cell. Some literals are split because a hex escape
    // would otherwise swallow a following "e" or "c".
    const std::vector<std::vector<std::string>> rows = {
        {"\xE5\xBE\xAE\xE4\xBF\xA1\xE8\xBE\x93\xE5\x85\xA5\xE6\xB3\x95", "Tencent.WeType", "1.0.2", "1.1.0", "winget"},
        {"Caf\xC3\xA9 Cr\xC3\xA8me Br\xC3\xBBl\xC3\xA9" "e", "Contoso.Cafe", "2.0", "2.1", "winget"},
        {"e\xCC\x81" "cole \xF0\x9F\x9A\x80 Rocket", "Contoso.Rocket", "< 1.0", "1.0", "msstore"},
        {"\xEC\xB9\xB4\xEC\xB9\xB4\xEC\x98\xA4\xED\x86\xA1", "Kakao.KakaoTalk", "3.9.1", "3.9.2", "winget"},
    };
    // Headers in two languages: by its English names and by its place above the dashes.
    for (const std::vector<std::string>& header :
         {std::vector<std::string>{"Name", "Id", "Version", "Available", "Source"},
          std::vector<std::string>{"\xE5\x90\x8D\xE7\xA7\xB0", "ID", "\xE7\x89\x88\xE6\x9C\xAC",
                                   "\xE5\x8F\xAF\xE7\x94\xA8", "\xE6\xBA\x90"}}) {
        std::vector<WingetUpgradeRow> expected;
        // The fifth cell, the source, is written to the table but has no place in the expected
        // row.
        for (const auto& r : rows) expected.push_back({r[0], r[1], r[2], r[3]});
        EXPECT_EQ(read_winget_upgrades(format_winget_table(header, rows)), expected) << header[0];
    }
}

}  // namespace
