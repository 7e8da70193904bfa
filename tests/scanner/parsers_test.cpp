/*
 * Tests the readers that turn outside data into the scanner's records. Most cases feed a whole
 * winget listing to parse_winget_upgrade_output and compare the full vector of updates, first
 * under English headers, then under headers in other languages. Smaller tables cover plain_name,
 * which takes the scan's symbol off a name, and winget_found_no_package, which recognises winget's
 * own answer. The last part passes a fake Windows Update entry to driver_update_from_entry to
 * check defaults and rounding. The tests run no process and keep their inputs as literals, so the
 * exact blanks in those texts are part of what is tested.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "core/scanner.h"
#include "platform/winget_table.h"
#include "support/test_env.h"

using namespace quorlin;

namespace quorlin {
// GoogleTest finds this overload through the namespace of its argument, so it has to stand in
// quorlin beside the type. It makes a failed comparison show the four fields that the listings
// fill.
void PrintTo(const ProgramUpdate& u, std::ostream* os) {
    *os << "{" << u.name << " | " << u.id << " | " << u.current_version << " | " << u.new_version << "}";
}
}  // namespace quorlin

namespace {

using Records = std::vector<ProgramUpdate>;

struct ListingCase {
    // Becomes part of the test's name once its other characters are replaced, so two titles must
    // still differ after that.
    const char* title;
    std::string text;
    // In the order of the rows; empty where the text must give no record.
    Records expected;
};

// Longer than the headers it is put under: the line of dashes need not match the width of its
// table.
const std::string kDashes(80, '-');

// Two ways of cutting a row are covered. Where the row follows the header, the starts of the
// header's words mark the columns. Otherwise gaps of two or more blanks separate the pieces. Under
// "Name Id Version Available Source" Id starts at column 5, which falls inside "One" of "App One
// Vendor.AppOne  1.0  2.0  winget", so that row is read by its gaps: App One, Vendor.AppOne, 1.0,
// 2.0.
class ListingTest : public ::testing::TestWithParam<ListingCase> {};

TEST_P(ListingTest, ReadsTheRecords) {
    const auto& c = GetParam();
    // Compares the whole vector, so a missing, additional or misplaced record fails the case as
    // well.
    EXPECT_EQ(parse_winget_upgrade_output(c.text), c.expected);
}

// Positions count console columns, not bytes: the wide name before "QQ" takes 2 + 2 columns, a
// blank and QQ bring it to 7, and five blanks lead to Id at column 12. A row needs an identifier
// without blanks: by its gaps "Foo  Contoso.Foo 1.0  2.0  winget" would give "Contoso.Foo 1.0" as
// identifier, so it yields nothing. A missing available version drops its row too. Rows before the
// first header do not count, and a later header sets new positions for the rows below it.
INSTANTIATE_TEST_SUITE_P(
    Listings, ListingTest,
    ::testing::Values(
        ListingCase{"five columns, two rows and the closing sentence",
                    "Name               Id                    Version   Available  Source\n" + kDashes +
                        "\n"
                        "Mozilla Firefox    Mozilla.Firefox       124.0.1   125.0.2    winget\n"
                        "Git                Git.Git               2.43.0    2.44.0     winget\n"
                        "2 upgrades available.\n",
                    {{"Mozilla Firefox", "Mozilla.Firefox", "124.0.1", "125.0.2"}, {"Git", "Git.Git", "2.43.0", "2.44.0"}}},
        ListingCase{"rows before the first header are ignored",
                    "Old Tool  Old.Tool  1.0  2.0  winget\n"
                    "Name      Id        Version Available Source\n" + kDashes +
                        "\n"
                        "New Tool  New.Tool  1.0     2.0       winget\n",
                    {{"New Tool", "New.Tool", "1.0", "2.0"}}},
        ListingCase{"a second table with its own header and widths",
                    "Name Id    Version Available Source\n" + kDashes +
                        "\n"
                        "Git  Git.G 2.43.0  2.44.0    winget\n"
                        "1 upgrade available.\n"
                        "\n"
                        "The following packages have an upgrade available, but require explicit targeting for upgrade:\n"
                        "Name    Id              Version  Available Source\n" + kDashes +
                        "\n"
                        "Discord Discord.Discord 1.0.9035 1.0.9040  winget\n",
                    {{"Git", "Git.G", "2.43.0", "2.44.0"}, {"Discord", "Discord.Discord", "1.0.9035", "1.0.9040"}}},
        ListingCase{"a row without its available version gives nothing",
                    "Name      Id        Version   Available  Source\n" + kDashes +
                        "\n"
                        "Tool One  One.Tool  1.0                  winget\n"
                        "Tool Two  Two.Tool  1.0       2.0        winget\n",
                    {{"Tool Two", "Two.Tool", "1.0", "2.0"}}},
        ListingCase{"three pieces by the two-space rule give nothing",
                    "Name Id Version Available Source\n" + kDashes + "\nOnly  Three  Pieces\n", {}},
        ListingCase{"columns touching by one space are cut at the header's positions",
                    "Name         Id                 Version Available Source\n"
                    "--------------------------------------------------------\n"
                    "Foo Bar Tool Contoso.FooBarTool 2.0.1   2.0.2     winget\n"
                    "Git          Git.Git            2.43.0  2.44.0    winget\n"
                    "2 upgrades available.\n",
                    {{"Foo Bar Tool", "Contoso.FooBarTool", "2.0.1", "2.0.2"}, {"Git", "Git.Git", "2.43.0", "2.44.0"}}},
        ListingCase{"every column full",
                    "Name         Id                 Version   Available Source\n"
                    "Microsoft Edge Update Microsoft.EdgeUpdate 1.3.185.17 1.3.187.37 winget\n"
                    "Name                  Id                   Version    Available  Source\n"
                    "-----------------------------------------------------------------------\n"
                    "Microsoft Edge Update Microsoft.EdgeUpdate 1.3.185.17 1.3.187.37 winget\n",
                    {{"Microsoft Edge Update", "Microsoft.EdgeUpdate", "1.3.185.17", "1.3.187.37"}}},
        ListingCase{"a name of wide characters counts two columns each",
                    "Name        Id              Version Available Source\n"
                    "----------------------------------------------------\n"
                    "\u817e\u8baf QQ     Tencent.QQ      9.7.1   9.7.3     winget\n"
                    "\u5fae\u4fe1\u8f93\u5165\u6cd5  Tencent.WeType  1.0.2   1.1.0     winget\n",
                    {{"\u817e\u8baf QQ", "Tencent.QQ", "9.7.1", "9.7.3"},
                     {"\u5fae\u4fe1\u8f93\u5165\u6cd5", "Tencent.WeType", "1.0.2", "1.1.0"}}},
        ListingCase{"a truncated name and a version with a blank",
                    "Name                 Id            Version  Available Source\n"
                    "------------------------------------------------------------\n"
                    "Very Long Program N\u2026 Vendor.Long   < 1.2    1.3       winget\n",
                    {{"Very Long Program N\u2026", "Vendor.Long", "< 1.2", "1.3"}}},
        ListingCase{"a long closing sentence is no row",
                    "Name Id      Version Available Source\n"
                    "-------------------------------------\n"
                    "Git  Git.Git 2.43.0  2.44.0    winget\n"
                    "1 upgrade available.\n"
                    "3 package(s) have pins that prevent upgrade. Use the 'winget pin' command to view and edit pins. "
                    "Using the --include-pinned argument may show more results.\n"
                    "1 package(s) have version numbers that cannot be determined. Use --include-unknown to see all "
                    "results.\n",
                    {{"Git", "Git.Git", "2.43.0", "2.44.0"}}},
        ListingCase{"rows that do not follow the header fall back to the two-space rule",
                    "Name Id Version Available Source\n" + kDashes +
                        "\n"
                        "App One  Vendor.AppOne  1.0  2.0  winget\n",
                    {{"App One", "Vendor.AppOne", "1.0", "2.0"}}},
        ListingCase{"a header without the available column uses the two-space rule",
                    "Name       Id          Version\n" + kDashes +
                        "\n"
                        "Tool Name  Tool.Id  1.0  2.0\n",
                    {{"Tool Name", "Tool.Id", "1.0", "2.0"}}},
        ListingCase{"an identifier with a blank is refused",
                    "Name Id Version Available Source\n" + kDashes + "\nFoo  Contoso.Foo 1.0  2.0  winget\n", {}},
        ListingCase{"spinner, lone CRs, CR LF and other line breaks",
                    "   - \r   \\ \r" + std::string(30, ' ') +
                        "\rName  Id     Version Available Source\r\n"
                        "-------------------------------------\r\n"
                        "One   One.A  1.0     1.1       winget\r"
                        "Two   Two.B  2.0     2.1       winget\xc2\x85"
                        "Three Thr.C  3.0     3.1       winget\xe2\x80\xa8"
                        "Four  Fou.D  4.0     4.1       winget\x0c",
                    {{"One", "One.A", "1.0", "1.1"},
                     {"Two", "Two.B", "2.0", "2.1"},
                     {"Three", "Thr.C", "3.0", "3.1"},
                     {"Four", "Fou.D", "4.0", "4.1"}}},
        ListingCase{"a package named with the header's words is a row",
                    "Name                      Id            Version Available Source\n"
                    "----------------------------------------------------------------\n"
                    "Name Id Version Available Vendor.Header 1.0     2.0       winget\n"
                    "Git                       Git.Git       2.43.0  2.44.0    winget\n",
                    {{"Name Id Version Available", "Vendor.Header", "1.0", "2.0"}, {"Git", "Git.Git", "2.43.0", "2.44.0"}}},
        ListingCase{"a package named with dashes is a row",
                    "Name          Id        Version Available Source\n"
                    "------------------------------------------------\n"
                    "------------- Dash.Dash 1.0     2.0       winget\n"
                    "Git           Git.Git   2.43.0  2.44.0    winget\n",
                    {{"-------------", "Dash.Dash", "1.0", "2.0"}, {"Git", "Git.Git", "2.43.0", "2.44.0"}}},
        ListingCase{"a header with no rows", "Name Id Version Available Source\n" + kDashes + "\n", {}},
        ListingCase{"nothing but dashes", kDashes + "\n" + kDashes, {}}),
    [](const auto& test_info) {
        // GoogleTest accepts letters, digits and underscores in these names, so the rest is
        // replaced one for one: "spinner, lone CRs" becomes "spinner__lone_CRs".
        std::string name;
        // The cast is needed because isalnum is undefined for a negative value, which a plain char
        // may hold.
        for (const char* p = test_info.param.title; *p; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        return name;
    });

TEST(PlainName, OnlyTheScansOwnSymbolComesOff) {
    // The symbol comes off once and only together with the blank after it. A rocket written twice
    // therefore loses the first one, and a rocket directly followed by "Spotify" stays. The first
    // case also drops the variation selector U+FE0F behind its symbol. Names that start with a
    // letter of another script, and the empty name, come back unchanged.
    const std::pair<std::string, std::string> cases[] = {
        {"\U0001F5D1\uFE0F User Temp", "User Temp"},
        {"\U0001F680 Spotify", "Spotify"},
        {"\U0001F4C2 \u65E5\u672C tool", "\u65E5\u672C tool"},
        {"\U0001F680 \U0001F680 Rocket", "\U0001F680 Rocket"},  // a name that begins with the symbol itself
        {"\u65E5\u672C tool", "\u65E5\u672C tool"},             // no symbol: a name of its own
        {"Git", "Git"},
        {"\U0001F680Spotify", "\U0001F680Spotify"},
        {"", ""},
    };
    for (const auto& [name, plain] : cases) EXPECT_EQ(plain_name(name), plain) << name;
}

TEST(WingetNoPackage, OnlyWingetsOwnLineSaysSo) {
    // The sentence must begin its line, though blanks and spinner frames ended by a lone CR may
    // come before it. The words "No package found" are not enough: a row for "No package found
    // Fixer" starts with them too. Nor does the full sentence count when other text stands before
    // it. Empty output says nothing about packages and gives false.
    const std::pair<std::string, bool> cases[] = {
        {"No package found matching input criteria.\r\n", true},
        {"   - \r   \\ \rNo installed package found matching input criteria.\r\n", true},
        {"\r\n  No package found matching input criteria.\r\n", true},
        {"", false},
        {"Name Id Version Available Source\n" + kDashes + "\nGit  Git.Git  2.43.0  2.44.0  winget\n", false},
        // A package of that name, in a row, is an update like any other.
        {"Name                   Id           Version Available Source\n"
         "------------------------------------------------------------\n"
         "No package found Fixer Vendor.Fixer 1.0     2.0       winget\n",
         false},
        {"Found No package found matching input criteria.\r\n", false},
    };
    for (const auto& [output, said] : cases) EXPECT_EQ(platform::winget_found_no_package(output), said) << output;
}

TEST(ListingBadInput, AnyBytesGiveNoCrashAndNoInventedRecords) {
    // The length 40 cuts the first text just after the byte 0xE2, so it ends inside a multi-byte
    // sequence; its 0xFF, 0xFE and lone 0x80 are not valid UTF-8 either. The others try tabs in
    // place of blanks, a name of 200000 characters, a text of nothing but line breaks, and a row
    // of nothing but blanks. Their size also exposes a reader whose work grows much faster than
    // its input.
    const std::vector<std::string> inputs = {
        std::string("Name Id Version Available\n\xff\xfe\x80 abc  \xc3  d\xe2\x82  e\n", 40),
        "Name\tId\tVersion\tAvailable\nA\tB\tC\tD\n",
        "Name Id Version Available Source\n" + std::string(200000, 'x') + "  a  b  c\n",
        std::string(100000, '\r'),
        "Name Id Version Available Source\n" + std::string(5000, ' ') + "\n",
    };
    for (const auto& input : inputs) {
        const auto records = parse_winget_upgrade_output(input);
        for (const auto& r : records) {
            // Whatever the bytes were, a record must carry an identifier, and one without a blank.
            EXPECT_FALSE(r.id.empty());
            EXPECT_EQ(r.id.find(' '), std::string::npos);
        }
    }
    EXPECT_TRUE(parse_winget_upgrade_output(inputs[1]).empty());  // tabs are not column gaps
    // The long row still has four pieces set apart by two blanks: the run of x as name, then a, b
    // and c. Length alone is no reason to drop it.
    EXPECT_EQ(parse_winget_upgrade_output(inputs[2]).size(), 1u);
}

// --- listings headed in other languages -------------------------------------------
//
// winget heads its listing in the Windows display language: the header is
// found by the dashes under it and its columns by where its words start, wide
// characters counting two columns. The texts below are laid out as winget
// lays them out: each column padded to its widest value in console columns,
// one blank between columns, lines ending in CR LF.

struct LanguageCase {
    // Shown when a case fails and also turned into the test's name.
    const char* title;
    std::string text;
    std::vector<ProgramUpdate> expected;
};

// Prints the title alone, which keeps the long listing out of the test's description.
void PrintTo(const LanguageCase& c, std::ostream* os) { *os << c.title; }

// These headers share no fixed words, so the dashed line directly below has to identify them; a
// blank line in between breaks that link. The English words are the exception and work without
// dashes, which is why the German header alone gives nothing. In the Russian case the dashes
// follow spinner frames wiped out by backspaces, and the line must still be recognised.
class WingetLanguageTest : public ::testing::TestWithParam<LanguageCase> {};

TEST_P(WingetLanguageTest, ReadsTheRecordsUnderAHeaderInAnyLanguage) {
    // Row order and table order both count here, as the two vectors are compared element by
    // element.
    EXPECT_EQ(parse_winget_upgrade_output(GetParam().text), GetParam().expected);
}

// In the Chinese header the first word takes 4 columns and 9 blanks follow, so ID starts at column
// 13, right after "Foo Bar Tool" and its blank. Counted in characters it would be 11, and the name
// would be cut to "Foo Bar Too". The Korean header has six words for five columns: the name of the
// available column starts at column 36 and contains a blank, yet 8.6.5 must still be read from
// there. Closing sentences in the table's language must not become rows.
INSTANTIATE_TEST_SUITE_P(
    Languages, WingetLanguageTest,
    ::testing::Values(
        LanguageCase{"German",
                     "   - \r   \\ \r   | \r   / \r                                        \r"  // the spinner
                     "Name                     ID              Version Verfügbar Quelle\r\n"
                     "-----------------------------------------------------------------\r\n"
                     "Bürosoftware Größe Plus  Contoso.Buero   1.0     1.1       winget\r\n"
                     "Mozilla Firefox (x64 de) Mozilla.Firefox 124.0.1 125.0.2   winget\r\n"
                     "2 Aktualisierungen verfügbar.\r\n",
                     {{"Bürosoftware Größe Plus", "Contoso.Buero", "1.0", "1.1"},
                      {"Mozilla Firefox (x64 de)", "Mozilla.Firefox", "124.0.1", "125.0.2"}}},
        LanguageCase{"French",
                     "Nom                      ID              Version Disponible Source\r\n"
                     "------------------------------------------------------------------\r\n"
                     "Éditeur de texte Élégant Contoso.Editeur 3.2     3.3        winget\r\n"
                     "Lecteur vidéo            VideoLAN.VLC    3.0.18  3.0.20     winget\r\n"
                     "2 mises à niveau disponibles.\r\n",
                     {{"Éditeur de texte Élégant", "Contoso.Editeur", "3.2", "3.3"},
                      {"Lecteur vidéo", "VideoLAN.VLC", "3.0.18", "3.0.20"}}},
        LanguageCase{"Turkish",
                     "Ad                      Kimlik           Sürüm Kullanılabilir Kaynak\r\n"
                     "---------------------------------------------------------------------\r\n"
                     "Güvenlik Duvarı Şifreli Contoso.Guvenlik 5.0   5.1            winget\r\n"
                     "Çizim Aracı             Contoso.Cizim    2.4.1 2.5.0          msstore\r\n"
                     "2 yükseltme kullanılabilir.\r\n",
                     {{"Güvenlik Duvarı Şifreli", "Contoso.Guvenlik", "5.0", "5.1"},
                      {"Çizim Aracı", "Contoso.Cizim", "2.4.1", "2.5.0"}}},
        LanguageCase{"Russian",
                     "Имя                   ИД             Версия Доступно Источник\r\n"
                     "\b-\b\\\b|\b/\b-------------------------------------------------------------\r\n"
                     "Яндекс Браузер        Yandex.Browser 23.9.1 24.1.0   winget\r\n"
                     "Файловый менеджер Про Contoso.Files  1.0.0  1.2.0    winget\r\n"
                     "Доступно обновлений: 2.\r\n",
                     {{"Яндекс Браузер", "Yandex.Browser", "23.9.1", "24.1.0"},
                      {"Файловый менеджер Про", "Contoso.Files", "1.0.0", "1.2.0"}}},
        LanguageCase{"Chinese",
                     "   - \r   \\ \r   | \r   / \r                                        \r"  // the spinner
                     "名称         ID                 版本  可用  源\r\n"
                     "--------------------------------------------------\r\n"
                     "微信输入法   Tencent.WeType     1.0.2 1.1.0 winget\r\n"
                     "腾讯QQ 音乐  Tencent.QQMusic    19.5  20.0  winget\r\n"
                     "Foo Bar Tool Contoso.FooBarTool 2.0.1 2.0.2 winget\r\n"
                     "3 升级可用。\r\n",
                     {{"微信输入法", "Tencent.WeType", "1.0.2", "1.1.0"},
                      {"腾讯QQ 音乐", "Tencent.QQMusic", "19.5", "20.0"},
                      {"Foo Bar Tool", "Contoso.FooBarTool", "2.0.1", "2.0.2"}}},
        LanguageCase{"Chinese header over rows of ASCII names",
                     "名称         ID                 版本  可用  源\r\n"
                     "--------------------------------------------------\r\n"
                     "Foo Bar Tool Contoso.FooBarTool 2.0.1 2.0.2 winget\r\n"
                     "1 升级可用。\r\n",
                     {{"Foo Bar Tool", "Contoso.FooBarTool", "2.0.1", "2.0.2"}}},
        LanguageCase{"Korean, a column name of two words",
                     "이름      ID                  버전  사용 가능 원본\r\n"
                     "----------------------------------------------------\r\n"
                     "카카오톡  Kakao.KakaoTalk     3.9.1 3.9.2     winget\r\n"
                     "Notepad++ Notepad++.Notepad++ 8.6   8.6.5     winget\r\n"
                     "2 업그레이드를 사용할 수 있습니다.\r\n",
                     {{"카카오톡", "Kakao.KakaoTalk", "3.9.1", "3.9.2"},
                      {"Notepad++", "Notepad++.Notepad++", "8.6", "8.6.5"}}},
        LanguageCase{"German, a row before the header and a second table",
                     "Alt  Alt.Werkzeug  1.0  2.0  winget\r\n"
                     "Name ID      Version Verfügbar Quelle\r\n"
                     "-------------------------------------\r\n"
                     "Git  Git.Git 2.43.0  2.44.0    winget\r\n"
                     "1 Aktualisierung verfügbar.\r\n"
                     "\r\n"
                     "Die folgenden Pakete haben ein verfügbares Upgrade, erfordern jedoch eine explizite Zielsetzung für "
                     "das Upgrade:\r\n"
                     "Name    ID              Version  Verfügbar Quelle\r\n"
                     "-------------------------------------------------\r\n"
                     "Discord Discord.Discord 1.0.9035 1.0.9040  winget\r\n",
                     {{"Git", "Git.Git", "2.43.0", "2.44.0"}, {"Discord", "Discord.Discord", "1.0.9035", "1.0.9040"}}},
        LanguageCase{"a header without dashes under it is no header unless it is English",
                     "Name ID      Version Verfügbar Quelle\r\n"
                     "Git  Git.Git 2.43.0  2.44.0    winget\r\n",
                     {}},
        LanguageCase{"a blank line above the dashes is no header",
                     "Git  Git.Git  2.43.0  2.44.0  winget\r\n"
                     "\r\n"
                     "-------------------------------------\r\n"
                     "Vim  Vim.Vim  9.0  9.1  winget\r\n",
                     {}}),
    [](const auto& test_info) {
        std::string name;
        // Bytes of accented or wide characters can be negative as plain char, hence the cast. A
        // comma and the blank after it give two underscores.
        for (const char* p = test_info.param.title; *p; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        return name;
    });


// --- one Windows Update entry ------------------------------------------------------

class FakeEntry : public platform::UpdateEntry {
public:
    // Empty optional: the entry has no title, which differs from a title that is an empty string.
    std::optional<std::string> title_value;
    std::optional<double> size;  // nothing: unreadable
    std::optional<std::string> title() override { return title_value; }
    bool is_hidden() override { return false; }
    double max_download_size() override {
        // Plays an entry whose size cannot be read: the property throws instead of returning a
        // value. The code is 0x80020005 as a signed number, the COM type mismatch.
        if (!size) throw platform::ComError(-2147352571, "Type mismatch.");
        return *size;
    }
    // This and the fixed values below let the test see that the fields are copied from the entry
    // and not made up.
    std::string update_id() override { return "uid"; }
    std::int64_t revision_number() override { return 7; }
    bool is_downloaded() override { return true; }
    bool eula_accepted() override { return true; }
    void accept_eula() override {}
};

TEST(DriverEntry, FieldsComeFromTheEntry) {
    struct Case {
        std::optional<std::string> title;
        std::optional<double> size;
        std::string name;
        // In units of 1048576 bytes, rounded to two decimals.
        double size_mb;
    };
    // 1234567 / 1048576 is about 1.1774 and gives 1.18. The last two sizes lie on both sides of
    // the rounding limit: 0.095 MB is 99614.72 bytes, so 99615 rounds up to 0.1 and 99614 down to
    // 0.09. An absent title and an empty one both become "Unknown Driver". A size that throws and
    // one that is not a number both become 0, and the entry is still reported with its other
    // fields.
    const std::vector<Case> cases = {
        {"Intel Display", 1234567.0, "Intel Display", 1.18},
        {std::nullopt, 1048576.0, "Unknown Driver", 1.0},
        {"", 0.0, "Unknown Driver", 0.0},
        {"Realtek Audio", std::nullopt, "Realtek Audio", 0.0},
        {"Odd size", std::nan(""), "Odd size", 0.0},
        {"Just over", 99615.0, "Just over", 0.1},
        {"Just under", 99614.0, "Just under", 0.09},
    };
    for (const auto& c : cases) {
        // A new entry for each case, so no title or size is carried over from the one before.
        FakeEntry entry;
        entry.title_value = c.title;
        entry.size = c.size;
        const auto d = driver_update_from_entry(entry);
        EXPECT_EQ(d.name, c.name);
        EXPECT_EQ(d.description, "Available via Windows Update");
        EXPECT_EQ(d.update_id, "uid");
        EXPECT_EQ(d.revision, 7);
        // Allows for the last bits of a double but not for an unrounded size such as 1.1774.
        EXPECT_DOUBLE_EQ(d.size_mb, c.size_mb) << c.name;
        EXPECT_TRUE(d.is_downloaded);
    }
}

}  // namespace
