/*
 * These tests pin down three CStringUtils helpers by comparing their results with fixed answers:
 * trimming, ASCII lower-casing and parsing hex text. Each case stands alone, with no shared state
 * or call order, and the tables cover empty, blank and malformed input as well as plain values.
 */
#include "StringUtils.h"

#include <gtest/gtest.h>

TEST(StringUtils, TrimStripsPosixWhiteSpaceAtBothEnds) {
    // The last pair holds an embedded NUL, so both strings are built with explicit lengths. Four
    // bytes go in and three come out: the trailing blank goes, while the NUL stays as ordinary
    // content.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"  ab c \t", "ab c"},
        {"x", "x"},
        {"", ""},
        {"     ", ""},
        {" \t\n\v\f\r", ""},
        {"\r\nmid  dle\v\f", "mid  dle"},
        {"S4EWNX0R123456      ", "S4EWNX0R123456"},
        {std::string("a\0b ", 4), std::string("a\0b", 3)},
    };
    for (const auto& c : cases) EXPECT_EQ(CStringUtils::trim_string(c.first), c.second) << c.first;
}

TEST(StringUtils, TrimKeepsTwentyCharacterSerialWithoutPadding) {
    const std::string serial = "ABCDEFGHIJ0123456789";
    EXPECT_EQ(CStringUtils::trim_string(serial + "    "), serial);
    EXPECT_EQ(CStringUtils::trim_string(serial), serial);
}

TEST(StringUtils, LowerCaseChangesOnlyAsciiLetters) {
    EXPECT_EQ(CStringUtils::toLowerCase("ABC-x1"), "abc-x1");
    EXPECT_EQ(CStringUtils::toLowerCase("Z@[`"), "z@[`");
    EXPECT_EQ(CStringUtils::toLowerCase("\xC4\xD6"), "\xC4\xD6");
    EXPECT_EQ(CStringUtils::toLowerCase(""), "");
}

TEST(StringUtils, Hex2DecReadsLikeHexStreamInput) {
    // Parsing stops at the first character that is no hex digit, so "1fz" gives 0x1f = 31. Too
    // large a value is held at 2^64-1, while a minus sign wraps: "-10" gives 2^64-16.
    const std::vector<std::pair<std::string, uint64_t>> cases = {
        {"0a54", 2644},
        {"a54", 2644},
        {"A54", 2644},
        {"0x0A54", 2644},
        {"0X0a54", 2644},
        {"1b4b", 6987},
        {"1fz", 31},
        {"  \t12", 0x12},
        {"+10", 16},
        {"0000000000000000000000ff", 255},
        {"12 34", 0x12},
        {"", 0},
        {"   ", 0},
        {"zz", 0},
        {"-", 0},
        {"0x", 0},
        {"ffffffffffffffffff", 18446744073709551615ull},
        {"ffffffffffffffff", 18446744073709551615ull},
        {"-1", 18446744073709551615ull},
        {"-10", 18446744073709551600ull},
        {"10000000000000000", 18446744073709551615ull},
    };
    for (const auto& c : cases) EXPECT_EQ(CStringUtils::Hex2Dec(c.first), c.second) << '"' << c.first << '"';
}
