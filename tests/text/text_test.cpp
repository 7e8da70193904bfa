/*
 * Pins the text helpers down to single bytes: ASCII case, UTF-8 checking, decoding and repair,
 * console columns, line splitting, escaping, and error and path texts. Most tests are tables of
 * input and expected result, and the two largest tables are parameterized so that each row is a
 * test with its own name. Many inputs sit right beside a limit, the last accepted value next to
 * the first refused one. Bytes are written as hex escapes so that the encoding of the source file
 * does not matter to them.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/text.h"

using namespace quorlin::platform;

namespace {

// googletest accepts only ASCII letters, digits and underscores in a parameter's name, so "ascii
// with nul" becomes ascii_with_nul. Names must also be unique within a suite: two titles that
// differ just in punctuation would clash. The cast matters because isalnum is undefined for a
// negative char.
std::string name_of(const char* title) {
    std::string name;
    for (const char* p = title; *p; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return name;
}

// --- lower-casing ------------------------------------------------------------------

TEST(LowerAscii, ChangesOnlyTheLettersAToZ) {
    struct Case {
        std::string text, lowered;
    };
    // Literals are split after a hex escape when a hex digit follows, since "\x9CBER" would read
    // on into the B and E. The string with a NUL is given its length, because otherwise it would
    // end at the NUL.
    const std::vector<Case> cases = {
        {"Git.Git", "git.git"},
        {"AZ az @[`{ 09 -_", "az az @[`{ 09 -_"},  // the neighbours of A-Z and a-z stay
        {"", ""},
        // UTF-8 is left byte for byte: lead bytes 0xC3/0xC4 are no Latin-1 capitals.
        {"\xC3\x9C" "BER \xC4\xB0ZM\xC4\xB0R", "\xC3\x9C" "ber \xC4\xB0zm\xC4\xB0r"},  // ÜBER İZMİR
        {"\xD0\x96\xD0\x98", "\xD0\x96\xD0\x98"},                                  // ЖИ
        {"\xFF\xC0\xDE Q", "\xFF\xC0\xDE q"},                                      // not UTF-8 at all
        {std::string("A\0B", 3), std::string("a\0b", 3)},
    };
    for (const auto& c : cases) EXPECT_EQ(lower_ascii(c.text), c.lowered) << c.text;
}

TEST(LowerAscii, EqualityIgnoresOnlyAsciiCase) {
    struct Case {
        const char* a;
        const char* b;
        bool equal;
    };
    // Lengths must match too: "Run" is a prefix of "Runs" and still not equal. Comparing with the
    // case bit masked out would wrongly accept the last two pairs.
    const Case cases[] = {
        {"Git.Git", "gIT.gIT", true},
        {"RUN", "run", true},
        {"", "", true},
        {"Run", "Runs", false},
        {"\xC3\x9C", "\xC3\xBC", false},  // Ü and ü: not an ASCII pair
        {"@", "`", false},                // 0x40 and 0x60 differ by the case bit but are no letters
        {"[", "{", false},
    };
    for (const auto& c : cases) EXPECT_EQ(equals_ignoring_ascii_case(c.a, c.b), c.equal) << c.a << " / " << c.b;
}

// --- UTF-8 -------------------------------------------------------------------------

struct Utf8Case {
    // Passes through name_of to become the name of the test.
    const char* title;
    std::string bytes;
    bool valid;
};

class Utf8ValidityTest : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8ValidityTest, IsValidUtf8) { EXPECT_EQ(is_valid_utf8(GetParam().bytes), GetParam().valid); }

// The rows come in pairs around the limits. E0 A0 80 is U+0800, the first that needs three bytes,
// and E0 9F BF is just below it. F0 90 80 80 is U+10000, with F0 8F BF BF below. ED 9F BF is
// U+D7FF, and ED A0 80 would be the surrogate U+D800. F4 8F BF BF is U+10FFFF, and F4 90 80 80
// lies past the end. C0 and C1 can only begin overlong forms, so no byte after them helps.
INSTANTIATE_TEST_SUITE_P(
    Sequences, Utf8ValidityTest,
    ::testing::Values(Utf8Case{"empty", "", true},
                      Utf8Case{"ascii with nul", std::string("a\0b", 3), true},
                      Utf8Case{"two bytes lowest", "\xC2\x80", true},
                      Utf8Case{"three bytes lowest", "\xE0\xA0\x80", true},
                      Utf8Case{"last before the surrogates", "\xED\x9F\xBF", true},
                      Utf8Case{"first after the surrogates", "\xEE\x80\x80", true},
                      Utf8Case{"four bytes lowest", "\xF0\x90\x80\x80", true},
                      Utf8Case{"highest code point", "\xF4\x8F\xBF\xBF", true},
                      Utf8Case{"mixed text", "Gr\xC3\xB6\xC3\x9F" "e \xE4\xB8\xAD \xF0\x9F\x98\x80", true},
                      Utf8Case{"overlong slash in two", "\xC0\xAF", false},
                      Utf8Case{"overlong in two with C1", "\xC1\xBF", false},
                      Utf8Case{"overlong in three", "\xE0\x80\xAF", false},
                      Utf8Case{"overlong three just below", "\xE0\x9F\xBF", false},
                      Utf8Case{"overlong in four", "\xF0\x80\x80\xAF", false},
                      Utf8Case{"overlong four just below", "\xF0\x8F\xBF\xBF", false},
                      Utf8Case{"first surrogate", "\xED\xA0\x80", false},
                      Utf8Case{"last surrogate", "\xED\xBF\xBF", false},
                      Utf8Case{"past U+10FFFF", "\xF4\x90\x80\x80", false},
                      Utf8Case{"lead F5", "\xF5\x80\x80\x80", false},
                      Utf8Case{"byte FF", "a\xFF", false},
                      Utf8Case{"lone continuation", "\x80", false},
                      Utf8Case{"truncated two", "\xC3", false},
                      Utf8Case{"truncated three", "x\xE2\x82", false},
                      Utf8Case{"truncated four", "\xF0\x9F\x98", false},
                      Utf8Case{"continuation missing inside", "\xE2\x28\xA1", false},
                      Utf8Case{"continuation too many", "\xC3\xA9\xA9", false}),
    [](const auto& test) { return name_of(test.param.title); });

TEST(NextCodePoint, DecodesEachLengthAndStepsOverOneBadByte) {
    const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80" "\xE2\x82" "x";  // a é € 😀, a cut €, x
    struct Step {
        // What one call returns and where it leaves the position.
        std::optional<char32_t> value;
        std::size_t after;
    };
    // The good characters take 1, 2, 3 and 4 bytes, so the position goes to 1, 3, 6 and 10. The
    // cut sequence E2 82 is given up one byte at a time, to 11 and then 12, and decoding picks up
    // again at x.
    const std::vector<Step> expected = {{U'a', 1},     {U'\u00E9', 3}, {U'\u20AC', 6}, {U'\U0001F600', 10},
                                        {std::nullopt, 11}, {std::nullopt, 12}, {U'x', 13}};
    std::size_t at = 0;
    for (const auto& step : expected) {
        // The call moves `at` forward itself. Each step starts where the last one ended, so a
        // wrong advance shows up in the steps after it as well.
        const auto cp = next_code_point(text, at);
        EXPECT_EQ(cp, step.value);
        EXPECT_EQ(at, step.after);
    }
    EXPECT_EQ(at, text.size());
    // A bad byte and the end of the text both give nullopt; a caller can tell them apart by
    // whether the position moved. A loop must therefore stop at text.size(), not at the first
    // nullopt.
    EXPECT_EQ(next_code_point(text, at), std::nullopt);  // at the end: nothing, and no step past it
    EXPECT_EQ(at, text.size());
}

TEST(Utf8Replacing, EachBadPartBecomesOneReplacementCharacter) {
    struct Case {
        std::string bytes, text;
    };
    // U+FFFD, the replacement character, in UTF-8.
    const std::string fffd = "\xEF\xBF\xBD";
    // Bad bytes are grouped here, unlike in next_code_point: E2 82 could have begun a character,
    // so the two become one mark. F0 must be followed by 90 to BF, so in F0 80 80 the lead stands
    // alone and each stray continuation byte gets its own mark, three in all. ED A0 80 breaks up
    // in the same way.
    const std::vector<Case> cases = {
        {"plain \xC3\xA9 \xF0\x9F\x98\x80", "plain \xC3\xA9 \xF0\x9F\x98\x80"},
        {"a\xFF" "b", "a" + fffd + "b"},
        {"\xE2\x82x", fffd + "x"},                 // a cut sequence is one bad part
        {"\xF0\x9F\x98", fffd},                    // so is a cut four-byte one at the end
        {"\xF0\x80\x80", fffd + fffd + fffd},      // F0 80 starts nothing valid: three parts
        {"\xED\xA0\x80", fffd + fffd + fffd},      // a surrogate
        {"\xC0\xAF", fffd + fffd},                 // an overlong form
        {"\xC3\xC3\xA9", fffd + "\xC3\xA9"},       // a lead cut short by another lead
        {"", ""},
    };
    for (const auto& c : cases) {
        const std::string out = utf8_replacing_invalid(c.bytes);
        EXPECT_EQ(out, c.text) << c.bytes;
        // The result must pass the checker tested above, whatever went in.
        EXPECT_TRUE(is_valid_utf8(out));
    }
}

// --- console width -----------------------------------------------------------------

struct WidthCase {
    // Also names the test, through name_of, so it must stay unique in the table.
    const char* title;
    char32_t code_point;
    int width;
};

class ConsoleWidthTest : public ::testing::TestWithParam<WidthCase> {};

TEST_P(ConsoleWidthTest, CountsColumns) { EXPECT_EQ(console_width(GetParam().code_point), GetParam().width); }

// Many rows are exceptions inside or beside a range with another width. U+303F takes one column
// among wide CJK signs, and U+FE0F takes none while U+FE10 right after it takes two. A leading
// Hangul consonant is two wide and the vowel and final that join it are zero, so a syllable in
// parts is as wide as a composed one: 2 + 0 + 0. The sun U+2600 is narrow, the check mark U+2705
// wide. Unassigned code points of the third plane count as wide too.
INSTANTIATE_TEST_SUITE_P(
    CodePoints, ConsoleWidthTest,
    ::testing::Values(
        // one column
        WidthCase{"latin letter", U'A', 1}, WidthCase{"blank", U' ', 1}, WidthCase{"e acute", U'\u00E9', 1},
        WidthCase{"dotless i", U'\u0131', 1}, WidthCase{"cyrillic zhe", U'\u0416', 1},
        WidthCase{"soft hyphen", U'\u00AD', 1}, WidthCase{"halfwidth katakana", U'\uFF76', 1},
        WidthCase{"halfwidth ideographic full stop", U'\uFF61', 1}, WidthCase{"half fill space", U'\u303F', 1},
        WidthCase{"yijing hexagram", U'\u4DC0', 1}, WidthCase{"circled number on black square", U'\u3248', 1},
        WidthCase{"sun as text", U'\u2600', 1}, WidthCase{"replacement character", U'\uFFFD', 1},
        // none
        WidthCase{"combining acute", U'\u0301', 0}, WidthCase{"combining double breve below", U'\u1AB0', 0},
        WidthCase{"combining dot above right", U'\u1DC0', 0}, WidthCase{"combining enclosing circle", U'\u20DD', 0},
        WidthCase{"hebrew point", U'\u05B4', 0}, WidthCase{"devanagari vowel sign", U'\u0941', 0},
        WidthCase{"zero width space", U'\u200B', 0}, WidthCase{"zero width joiner", U'\u200D', 0},
        WidthCase{"word joiner", U'\u2060', 0}, WidthCase{"variation selector 16", U'\uFE0F', 0},
        WidthCase{"combining half mark", U'\uFE20', 0}, WidthCase{"byte order mark", U'\uFEFF', 0},
        WidthCase{"hangul vowel jungseong", U'\u1161', 0}, WidthCase{"hangul final jongseong", U'\u11A8', 0},
        WidthCase{"combining katakana voiced mark", U'\u3099', 0},
        // two
        WidthCase{"hangul choseong", U'\u1100', 2}, WidthCase{"hangul syllable ga", U'\uAC00', 2},
        WidthCase{"hangul syllable last", U'\uD7A3', 2}, WidthCase{"cjk radical", U'\u2E80', 2},
        WidthCase{"ideographic space", U'\u3000', 2}, WidthCase{"hiragana a", U'\u3042', 2},
        WidthCase{"katakana a", U'\u30A2', 2}, WidthCase{"cjk ideograph", U'\u4E2D', 2},
        WidthCase{"cjk extension a", U'\u3400', 2}, WidthCase{"yi syllable", U'\uA000', 2},
        WidthCase{"compatibility ideograph", U'\uF900', 2}, WidthCase{"vertical comma", U'\uFE10', 2},
        WidthCase{"small form comma", U'\uFE50', 2}, WidthCase{"fullwidth A", U'\uFF21', 2},
        WidthCase{"fullwidth yen", U'\uFFE5', 2}, WidthCase{"check mark emoji", U'\u2705', 2},
        WidthCase{"cross mark emoji", U'\u274C', 2}, WidthCase{"grinning face", U'\U0001F600', 2},
        WidthCase{"thermometer", U'\U0001F321', 2}, WidthCase{"rocket", U'\U0001F680', 2},
        WidthCase{"clown face", U'\U0001F921', 2}, WidthCase{"supplementary ideograph", U'\U00020000', 2},
        WidthCase{"unassigned in the third plane", U'\U00030000', 2}),
    [](const auto& test) { return name_of(test.param.title); });

TEST(ConsoleWidth, OfATextIsTheSumOfItsCodePoints) {
    struct Case {
        std::string text;
        std::size_t width;
    };
    // Two ideographs, a blank and two letters make 2 + 2 + 1 + 1 + 1 = 7. A variation selector
    // adds nothing and does not widen the sign before it, so the warning sign stays at 1. Bytes
    // that do not decode still take a column each: FF FE a b gives 4.
    const std::vector<Case> cases = {
        {"", 0},
        {"Name", 4},
        {"\xE5\x90\x8D\xE7\xA7\xB0", 4},                        // 名称
        {"\xE8\x85\xBE\xE8\xAE\xAF QQ", 7},                      // 腾讯 QQ
        {"e\xCC\x81", 1},                                       // e + combining acute
        {"\xE2\x9A\xA0\xEF\xB8\x8F", 1},                        // ⚠ + variation selector
        {"K\xC4\xB1rm\xC4\xB1z\xC4\xB1", 7},                    // Kırmızı: two bytes, one column
        {"\xFF\xFE" "ab", 4},                                   // an invalid byte counts one column
        {"\xE2\x82", 2},                                        // and so does each byte of a cut sequence
    };
    for (const auto& c : cases) EXPECT_EQ(console_width(c.text), c.width) << c.text;
}

// --- lines -------------------------------------------------------------------------

TEST(SplitLines, CutsAtEveryKindOfLineBreak) {
    using Lines = std::vector<std::string_view>;
    struct Case {
        std::string text;
        Lines lines;
    };
    // A break ends a line and does not open another, so "a\nb\n" has two lines and "\n" has one
    // empty line. In "\r\r\n" the first CR is a break by itself and CR LF is the second, hence two
    // empty lines. 0x1C to 0x1E break a line but 0x1F does not. C2 85, E2 80 A8 and E2 80 A9 are
    // breaks of two and three bytes, which must match as a whole.
    const std::vector<Case> cases = {
        {"", {}},
        {"one", {"one"}},
        {"a\nb\n", {"a", "b"}},
        {"a\r\nb\r\n", {"a", "b"}},
        {"a\rb", {"a", "b"}},
        {"a\n\nb", {"a", "", "b"}},
        {"\n", {""}},
        {"\r\r\n", {"", ""}},
        {"a\x0b" "b\x0c" "c\x1c" "d\x1d" "e\x1e" "f", {"a", "b", "c", "d", "e", "f"}},
        {"a\xC2\x85" "b\xE2\x80\xA8" "c\xE2\x80\xA9" "d", {"a", "b", "c", "d"}},
        // Only CR takes a following LF into its break.
        {"a\x0b\nb\x1c\nc\x1d\nd\x1e\ne\xE2\x80\xA9\n", {"a", "", "b", "", "c", "", "d", "", "e", ""}},
        {"tab\tand unit\x1fseparator stay", {"tab\tand unit\x1fseparator stay"}},
        {"\xE2\x80\xAA kept \xC2\x84", {"\xE2\x80\xAA kept \xC2\x84"}},  // near misses of the separators
    };
    for (const auto& c : cases) EXPECT_EQ(split_lines(c.text), c.lines) << c.text;
}

TEST(EscapeControls, NoLineBreakSurvivesAndOrdinaryTextIsUntouched) {
    const std::pair<std::string, std::string> cases[] = {
        {"Run\\OneDrive \"C:\\Program Files\\x.exe\" /background", "Run\\OneDrive \"C:\\Program Files\\x.exe\" /background"},
        {"B\xC3\xBCro \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80 tab\there", "B\xC3\xBCro \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80 tab\there"},
        {"evil\n2026-12-15 10:00:00 | INFO | forged", "evil\\n2026-12-15 10:00:00 | INFO | forged"},
        {"a\r\nb", "a\\r\\nb"},
        {std::string("nul\0bell\x07" "esc\x1b" "del\x7f", 17), "nul\\x00bell\\x07esc\\x1bdel\\x7f"},
        {"v\x0b" "f\x0c" "s\x1e", "v\\x0bf\\x0cs\\x1e"},
        {"nel\xC2\x85" "ls\xE2\x80\xA8" "ps\xE2\x80\xA9", "nel\\u0085ls\\u2028ps\\u2029"},
        // C1 controls: CSI would let a name drive the terminal it is printed on.
        {"csi\xC2\x9B" "31m ind\xC2\x84", "csi\\u009b31m ind\\u0084"},
        // Marks, embeddings, overrides and isolates: "txt.exe" must not show as "exe.txt".
        {"invoice\xE2\x80\xAEtxt.exe", "invoice\\u202etxt.exe"},
        {"\xE2\x80\x8E\xE2\x80\x8F\xE2\x80\xAA\xE2\x80\xAB\xE2\x80\xAC\xE2\x80\xAD\xD8\x9C",
         "\\u200e\\u200f\\u202a\\u202b\\u202c\\u202d\\u061c"},
        {"\xE2\x81\xA6x\xE2\x81\xA7y\xE2\x81\xA8z\xE2\x81\xA9", "\\u2066x\\u2067y\\u2068z\\u2069"},
        // Near misses (hyphenation point, word joiner, no-break space, Arabic
        // letters beside the mark) and a cut sequence stay as they are.
        {"\xE2\x80\xA7 \xE2\x81\xA0 \xC2\xA0 \xD8\x9B\xD8\x9D \xE2\x80", "\xE2\x80\xA7 \xE2\x81\xA0 \xC2\xA0 \xD8\x9B\xD8\x9D \xE2\x80"},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(escape_controls(text), expected);
        // Ties the two functions together: a break that split_lines knows and escape_controls lets
        // through would give a second line. An empty text has no lines at all, which the 0u allows
        // for. The escaped string is a temporary that lives until the end of this statement, long
        // enough for the views cut from it.
        EXPECT_EQ(split_lines(escape_controls(text)).size(), text.empty() ? 0u : 1u) << expected;
    }
}

TEST(SecondsText, WritesSecondsAsAPersonWould) {
    using std::chrono::milliseconds;
    // Zeros at the end of the fraction go, and the point with them: 2250 ms gives 2.25 and 10000
    // ms gives 10. Zeros inside it stay, so 1001 ms is 1.001. For -250 ms the whole seconds are 0,
    // which has no sign, so the minus must be written separately to get -0.25.
    const std::pair<milliseconds, const char*> cases[] = {
        {milliseconds(10000), "10"}, {milliseconds(45000), "45"}, {milliseconds(500), "0.5"},
        {milliseconds(2250), "2.25"}, {milliseconds(1001), "1.001"}, {milliseconds(0), "0"},
        {milliseconds(240000), "240"}, {milliseconds(-1500), "-1.5"}, {milliseconds(-250), "-0.25"},
    };
    for (const auto& [duration, expected] : cases) EXPECT_EQ(seconds_text(duration), expected) << duration.count();
}

// --- errors and paths ----------------------------------------------------------------

TEST(ErrnoText, NamesTheNumberTheReasonAndThePath) {
    // Takes either an errno number or a std::error_code. The path is put between the quotes as
    // given: its backslashes are single, doubled here just for C++, and its UTF-8 bytes are not
    // escaped.
    EXPECT_EQ(errno_text(ENOENT, "/tmp/gone file"), "[Errno 2] No such file or directory: '/tmp/gone file'");
    EXPECT_EQ(errno_text(EACCES, "C:\\Windows\\Temp\\x.tmp"),
              "[Errno 13] Permission denied: 'C:\\Windows\\Temp\\x.tmp'");
    EXPECT_EQ(errno_text(std::make_error_code(std::errc::device_or_resource_busy), "b\xC3\xBCro"),
              "[Errno 16] Device or resource busy: 'b\xC3\xBCro'");
}

TEST(PathUtf8, RoundTripsNamesOutsideAnyCodePage) {
    // Letters from several scripts and an emoji, which no single Windows code page holds together;
    // the empty name must survive as well.
    const std::vector<std::string> names = {"plain/file.txt", "B\xC3\xBCro/\xC5\x9E" "irket.lnk",
                                            "\xE6\x97\xA5\xE6\x9C\xAC/\xF0\x9F\x98\x80.json", ""};
    for (const auto& name : names) {
        const std::filesystem::path path = path_from_utf8(name);
        EXPECT_EQ(path_utf8(path), name);
        // Compared without path_utf8, so that an error made in one direction and undone in the
        // other cannot pass as a round trip.
        EXPECT_TRUE(path.u8string() == std::u8string(name.begin(), name.end())) << name;  // no code page between
    }
    // The path must also be split properly at the slash, leaving a file name that is still whole
    // UTF-8.
    EXPECT_EQ(path_utf8(path_from_utf8("\xE6\x97\xA5\xE6\x9C\xAC/\xF0\x9F\x98\x80.json").filename()),
              "\xF0\x9F\x98\x80.json");
}

}  // namespace
