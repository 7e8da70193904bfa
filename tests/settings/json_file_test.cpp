/*
 * Pins down how JSON is turned into text and back: number form, file layout, the form used in log
 * lines, and the errors of reading and writing. The first tests work on values in memory, the
 * later ones on files in a temporary home. Exact text is compared because the layout itself is
 * part of what is promised, and key order counts too, since ordered_json keeps insertion order.
 */
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <limits>

#include "utils/json_file.h"
#include "support/test_env.h"

using namespace quorlin;
using json = nlohmann::ordered_json;
namespace fs = std::filesystem;

TEST(JsonFile, DoublesTakeTheirShortestForm) {
    struct Case {
        double value;
        const char* text;
    };
    // The pairs around each limit show where the form changes: 1e15 is written out in full and
    // 1e16 gets an exponent, 0.0001 is written out and 0.00001 becomes "1e-05". Whole numbers keep
    // ".0", so they read back as doubles, and an exponent has at least two digits.
    const Case cases[] = {
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {12.5, "12.5"},
        {0.1 + 0.2, "0.30000000000000004"},
        {1.0 / 3.0, "0.3333333333333333"},
        {100.0, "100.0"},
        {1e15, "1000000000000000.0"},
        {1e16, "1e+16"},
        {1.5e300, "1.5e+300"},
        {0.0001, "0.0001"},
        {0.00001, "1e-05"},
        {-2.5e-7, "-2.5e-07"},
        {123456.789, "123456.789"},
        {5e-324, "5e-324"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shortest_double_text(c.value), c.text);
        // from_chars leaves its target alone when it fails, so a start value that no case uses
        // keeps a failed parse from passing as 0.0.
        double back = 1.0;
        const std::string text = c.text;
        std::from_chars(text.data(), text.data() + text.size(), back);
        EXPECT_EQ(back, c.value) << c.text;  // reads back as the same double
        // -0.0 and 0.0 compare equal, so the sign needs a check of its own.
        EXPECT_EQ(std::signbit(back), std::signbit(c.value)) << c.text;
    }
}

TEST(JsonFile, FileFormHasTwoSpaceIndentNonAsciiAsIsAndNoFinalLineBreak) {
    json value = json::object();
    value["text"] = "Türkçe \"quoted\" \\ \n\t\x01";
    value["number"] = 42;
    value["negative"] = -7;
    value["fraction"] = 2.0;
    value["flag"] = false;
    value["nothing"] = nullptr;
    value["empty_list"] = json::array();
    value["empty_map"] = json::object();
    value["list"] = json::array({1, json::object({{"k", "v"}})});
    // JSON has no way to write NaN, so null takes its place.
    value["not_a_number"] = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(dump_json_text(value), R"({
  "text": "Türkçe \"quoted\" \\ \n\t\u0001",
  "number": 42,
  "negative": -7,
  "fraction": 2.0,
  "flag": false,
  "nothing": null,
  "empty_list": [],
  "empty_map": {},
  "list": [
    1,
    {
      "k": "v"
    }
  ],
  "not_a_number": null
})");
    EXPECT_EQ(dump_json_text(json::array()), "[]");
}

TEST(JsonFile, DisplayFormIsTheOneLogLinesUse) {
    json map = json::object();
    map["success"] = 3;
    map["name"] = "it's";
    map["size"] = 1.5;
    map["ok"] = true;
    map["none"] = nullptr;
    map["list"] = json::array({"a", "b"});
    // Quotes follow the content: a text with only an apostrophe is put in double quotes. If it
    // holds both kinds, as in the next check, single quotes are used and the apostrophe is
    // escaped.
    EXPECT_EQ(display_value(map), R"({'success': 3, 'name': "it's", 'size': 1.5, 'ok': True, 'none': None, 'list': ['a', 'b']})");
    EXPECT_EQ(display_value(json("line\nbreak 'q' \"d\"")), R"('line\nbreak \'q\' "d"')");
    EXPECT_EQ(display_value(json::array()), "[]");
}

TEST(JsonFile, ANumberBeyondADoubleIsReadAsNullAndCostsNothingElse) {
    struct Case {
        std::string text;
        std::string expected;
    };
    // Too large becomes null, but too small, as in 1e-400, becomes 0.0. The same digits inside a
    // text stay untouched, even after an escaped quote. The last case overflows by length alone,
    // with 401 digits before the point and no exponent.
    const Case cases[] = {
        {R"({"language": "tr", "reboot_delay_seconds": 1e400})", R"({"language": "tr", "reboot_delay_seconds": null})"},
        {R"([-1E+400, 1e-400, 2.5e3, "1e400", "say \"1e999\" twice", 1e999])",
         R"([null, 0.0, 2500.0, "1e400", "say \"1e999\" twice", null])"},
        {"[1" + std::string(400, '0') + ".5, 7]", "[null, 7]"},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_json_text(c.text), json::parse(c.expected)) << c.text;
    // Only that number is forgiven: a file broken elsewhere still fails.
    EXPECT_THROW(parse_json_text(R"({"a": 1e400, "b": })"), json::parse_error);
}

TEST(JsonFile, ReadingTellsWhyItFailed) {
    test::ScopedHome home;
    const fs::path good = home.path() / "good.json";
    test::write_file(good, "{\"a\": \"ş\"}");
    EXPECT_EQ(read_json_file(good), json::parse("{\"a\": \"ş\"}"));

    const fs::path latin1 = home.path() / "latin1.json";
    test::write_file(latin1, "{\"a\": \"\xfe\"}");
    // The byte 0xFE occurs in no valid UTF-8, so the file is refused on reading, with an error
    // type separate from the parse error below.
    EXPECT_THROW(read_utf8_file(latin1), Utf8Error);

    const fs::path broken = home.path() / "broken.json";
    test::write_file(broken, "{\"a\": ");
    EXPECT_THROW(read_json_file(broken), json::parse_error);

    fs::create_directories(home.path() / "folder.json");
    EXPECT_THROW(read_utf8_file(home.path() / "folder.json"), std::runtime_error);
    EXPECT_THROW(read_utf8_file(home.path() / "missing.json"), std::runtime_error);
}

TEST(JsonFile, AtomicWriteReplacesWholeOrLeavesTheOldFile) {
    test::ScopedHome home;
    const fs::path target = home.path() / "state.json";
    write_json_file(target, json::object({{"n", 1}}));
    write_json_file(target, json::object({{"n", 2}}));
    EXPECT_EQ(test::read_file(target), "{\n  \"n\": 2\n}");
    // Counts what lies in the folder after two writes; anything beyond the target would be a
    // leftover.
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(home.path())) ++entries;
    EXPECT_EQ(entries, 1u);  // no temporary file left behind

    // A folder in the way: the write fails and says so.
    fs::create_directories(home.path() / "dir.json" / "x");
    EXPECT_THROW(write_json_file(home.path() / "dir.json", json::object()), std::runtime_error);
    // The inner folder shows that the failed write did not clear away what stood in its place.
    EXPECT_TRUE(fs::is_directory(home.path() / "dir.json" / "x"));
}
