/*
 * Checks the conversion of byte counts to megabyte texts and of recycle-bin size texts back to
 * bytes. The first test chains megabytes, round_two and the two formatters over one table, so both
 * formatters receive the value already rounded. The parser runs over a parameterised table in
 * which an empty optional means the text must be refused. A last test feeds it oversized and
 * malformed strings.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "utils/sizes.h"

using namespace quorlin;

namespace {

TEST(Sizes, MegabytesRoundedAndWrittenAsTheRecordsKeepThem) {
    struct Case {
        double bytes;
        double rounded;          // round_two(megabytes(bytes))
        const char* short_text;  // short_decimal of it
        const char* two_decimals;
    };
    // The third row is 3 + 123456 / 1048576 = 3.1177, which rounds to 3.12. The last row shows the
    // formatters parting: the short text turns to an exponent while the other writes out all the
    // digits.
    const Case cases[] = {
        {0, 0.0, "0.0", "0.00"},
        {1048576, 1.0, "1.0", "1.00"},
        {3 * 1048576 + 123456, 3.12, "3.12", "3.12"},
        {1048576 * 2.675, 2.67, "2.67", "2.67"},  // 2.675 is 2.67499999... in binary
        {1048576 * 0.005, 0.01, "0.01", "0.01"},  // 0.005 is a little above its decimal text
        {1048576 * 2048.5, 2048.5, "2048.5", "2048.50"},
        {1048576 * 1e17, 1e17, "1e+17", "100000000000000000.00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        const double rounded = round_two(megabytes(c.bytes));
        EXPECT_DOUBLE_EQ(rounded, c.rounded);
        EXPECT_EQ(short_decimal(rounded), c.short_text);
        EXPECT_EQ(format_two_decimals(rounded), c.two_decimals);
    }
    // NaN compares unequal even to itself, so it has to be tested with isnan.
    EXPECT_TRUE(std::isnan(round_two(std::numeric_limits<double>::quiet_NaN())));
    EXPECT_EQ(round_two(std::numeric_limits<double>::infinity()), std::numeric_limits<double>::infinity());
}

// --- recycle-bin size texts --------------------------------------------------

struct SizeCase {
    const char* text;
    std::optional<double> bytes;
};

class RecycleSizeTest : public ::testing::TestWithParam<SizeCase> {};

TEST_P(RecycleSizeTest, ReadsTheTextAsBytes) {
    const auto& c = GetParam();
    const auto bytes = parse_recycle_bin_size(c.text);
    // This must be an ASSERT: once both sides agree on having a value, checking c.bytes alone
    // makes both dereferences below valid.
    ASSERT_EQ(bytes.has_value(), c.bytes.has_value()) << c.text;
    if (c.bytes) {
        EXPECT_DOUBLE_EQ(*bytes, *c.bytes) << c.text;
    }
}

constexpr double KB = 1024.0, MB = 1024.0 * 1024.0, GB = 1024.0 * 1024.0 * 1024.0;

// In these rows a single comma before three digits groups thousands, so "1,234 KB" is 1234 * 1024
// = 1263616 bytes, while before one or two digits it marks decimals. Direction marks around the
// text are skipped, and uneven grouping such as "1,234,5" is refused.
INSTANTIATE_TEST_SUITE_P(Texts, RecycleSizeTest,
                         ::testing::Values(SizeCase{"1,234 KB", 1234 * KB},
                                           SizeCase{"\u200e12.5 MB", 12.5 * MB},
                                           SizeCase{"\u200f2 GB\u200f", 2 * GB},
                                           SizeCase{"512 bytes", 512.0},
                                           SizeCase{"1,5 MB", 1.5 * MB},             // decimal comma
                                           SizeCase{"1.234.567 bytes", 1234567.0},   // points grouping thousands
                                           SizeCase{"1,234,567 KB", 1234567 * KB},
                                           SizeCase{"1.234,5 KB", 1234.5 * KB},
                                           SizeCase{"12,50 MB", 12.5 * MB},
                                           SizeCase{"\u0661\u0662\u0663 KB", 123 * KB},  // Arabic-Indic digits
                                           SizeCase{"0 bytes", 0.0},
                                           // A text naming two units: MB is looked for first, then GB, then KB.
                                           SizeCase{"2 GB MB", 2 * MB},
                                           SizeCase{"2 KB GB", 2 * GB},
                                           SizeCase{"2 KB MB", 2 * MB},
                                           SizeCase{"1.2.3 KB", std::nullopt},
                                           SizeCase{"1,234,5 KB", std::nullopt},
                                           SizeCase{"unknown", std::nullopt},
                                           SizeCase{"", std::nullopt},
                                           SizeCase{". KB", std::nullopt}));

TEST(RecycleSizeBadInput, HugeAndBrokenTextsAreReadOrRefusedQuietly) {
    EXPECT_EQ(parse_recycle_bin_size(std::string(100000, '9') + " GB"), std::nullopt);  // no infinite size
    EXPECT_EQ(parse_recycle_bin_size(std::string(50000, ',')), std::nullopt);
    // The literal is split because a hex escape takes in every hex digit that follows, so 4 and 2
    // would join \xfe. The stray bytes are not valid UTF-8 and must not hide the number.
    const auto broken = parse_recycle_bin_size("\xff\xfe" "42\xc3 KB");
    ASSERT_TRUE(broken.has_value());
    EXPECT_DOUBLE_EQ(*broken, 42 * KB);
}

}  // namespace
