#include "OsServices.h"

#include <gtest/gtest.h>

TEST(ShellQuote, KeepsValueOneWord) {
    EXPECT_EQ(os::shellQuote("plain"), "'plain'");
    EXPECT_EQ(os::shellQuote("a b;rm -rf /"), "'a b;rm -rf /'");
    EXPECT_EQ(os::shellQuote("it's"), "'it'\\''s'");
    EXPECT_EQ(os::shellQuote(""), "''");
}

TEST(ShellQuote, SurvivesTheShell) {
    const std::string hostile = "x'; echo pwned; '$(id)`id`\"";
    std::string out;
    ASSERT_EQ(os::shell().capture("printf %s " + os::shellQuote(hostile), out), 0);
    EXPECT_EQ(out, hostile);
}
