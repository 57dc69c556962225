#include "platform/text/patterns.h"

#include <gtest/gtest.h>

using namespace kn::text;

TEST(Patterns, MatchAndReplaceWithUnicodeDigits) {
    EXPECT_TRUE(matches("^[A-Za-z]+\\d+,\\d+$", "MacBookPro18,3"));
    EXPECT_FALSE(matches("^[A-Za-z]+\\d+,\\d+$", "MacBook Pro"));
    EXPECT_TRUE(matches("\\d", "\u0663"));  // an Arabic-Indic digit is a digit
    EXPECT_FALSE(matches("(", "anything"));  // a broken pattern matches nothing
    EXPECT_EQ(replaceAll("macbook pro (2)", "[-_ ]*(\\(\\d+\\)|\\d+)$", ""), "macbook pro");
    EXPECT_EQ(replaceAll("imac-3", "[-_ ]*(\\(\\d+\\)|\\d+)$", ""), "imac");
    EXPECT_EQ(replaceAll("text", "(", "x"), "text");
}

TEST(Patterns, CaseAndSpace) {
    EXPECT_EQ(lowercased("ÄRGER Straße"), "ärger straße");
    EXPECT_EQ(capitalized("LENOVO"), "Lenovo");
    EXPECT_EQ(capitalized("éCOLE"), "École");
    EXPECT_EQ(capitalized(""), "");
    EXPECT_TRUE(isAllUppercaseLetters("LENOVO"));
    EXPECT_FALSE(isAllUppercaseLetters("HP2"));
    EXPECT_FALSE(isAllUppercaseLetters("O.E.M."));
    EXPECT_FALSE(isAllUppercaseLetters(""));
    EXPECT_EQ(trimHorizontalSpace("\t\u00a0 name \u2003"), "name");
    EXPECT_EQ(trimHorizontalSpace("\nname\n"), "\nname\n");  // line breaks are not horizontal space
}
