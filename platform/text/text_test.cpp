#include "platform/text/text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace t = kn::text;

TEST(Text, CountsUserVisibleCharacters) {
    struct Case {
        const char* text;
        std::size_t count;
    } cases[] = {
        {"", 0},
        {"abc", 3},
        {"Cafe\u0301", 4},                                            // e + combining acute
        {"a\u0308\u0323", 1},                                         // two marks on one letter
        {"\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466", 1},  // family joined by ZWJ
        {"\U0001F44D\U0001F3FD!", 2},                                 // thumbs up, skin tone
        {"\U0001F1E9\U0001F1EA\U0001F1EB\U0001F1F7", 2},              // two flags
        {"\u1100\u1161\u11A8", 1},                                    // Hangul syllable as jamo
        {"한국어", 3},
        {"\r\n", 1},
        {"a\xff", 2},  // an ill-formed byte is one replacement character
    };
    for (const auto& c : cases) {
        EXPECT_EQ(t::characterCount(c.text), c.count) << c.text;
        EXPECT_EQ(t::characters(c.text).size(), c.count) << c.text;
    }
}

TEST(Text, PrefixNeverCutsACharacter) {
    const char* family = "\U0001F468\u200D\U0001F469\u200D\U0001F467";
    EXPECT_EQ(t::prefixCharacters(std::string(family) + "abc", 1), family);
    EXPECT_EQ(t::prefixCharacters("Cafe\u0301!", 4), "Cafe\u0301");
    EXPECT_EQ(t::prefixCharacters("ab", 5), "ab");
    EXPECT_EQ(t::prefixCharacters("ab", 0), "");
    EXPECT_EQ(t::characters(std::string(family) + "e\u0301\r\nx", 3),
              (std::vector<std::string>{family, "e\u0301", "\r\n"}));
}

TEST(Text, NormalFormsRoundTrip) {
    struct Case {
        const char* composed;
        const char* decomposed;
    } cases[] = {
        {"\u00E9", "e\u0301"},
        {"\u00C5ngstr\u00F6m", "A\u030Angstro\u0308m"},
        {"\u1EC7", "e\u0323\u0302"},  // marks in canonical order: below (220) before above (230)
        {"\uD55C", "\u1112\u1161\u11AB"},
        {"plain", "plain"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(t::toNFD(c.composed), c.decomposed) << c.composed;
        EXPECT_EQ(t::toNFC(c.decomposed), c.composed) << c.composed;
        EXPECT_EQ(t::toNFC(c.composed), c.composed) << c.composed;
    }
    EXPECT_EQ(t::toNFC("e\u0302\u0323"), "\u1EC7");  // marks typed in the other order
}

TEST(Text, FoldsCaseAndAccents) {
    EXPECT_EQ(t::foldCase("Stra\u00DFe \u00C4RGER"), "strasse \u00E4rger");
    EXPECT_EQ(t::foldCase("A\u0308"), "\u00E4");  // folded forms are composed whatever came in
    struct Case {
        const char* a;
        const char* b;
        bool equal;
    } cases[] = {
        {"\u00C4rger", "arger", true},
        {"A\u0308RGER", "\u00E4rger", true},
        {"Cr\u00E8me Br\u00FBl\u00E9e", "CREME BRULEE", true},
        {"Stra\u00DFe", "STRASSE", true},
        {"\u03A3\u038A\u03A3\u03A5\u03A6\u039F\u03A3", "\u03C3\u03B9\u03C3\u03C5\u03C6\u03BF\u03C2", true},  // tonos, final sigma
        {"\u0915\u0941\u0932", "\u0915\u0932", false},  // a Devanagari vowel sign is no accent
        {"arger", "anger", false},
        {"", "", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(t::equalsIgnoringCaseAndAccents(c.a, c.b), c.equal) << c.a << " / " << c.b;
        EXPECT_EQ(t::compareIgnoringCaseAndAccents(c.a, c.b) == 0, c.equal) << c.a << " / " << c.b;
    }
    EXPECT_EQ(t::compareIgnoringCaseAndAccents("\u00C4pfel", "apple"), std::weak_ordering::less);
    EXPECT_EQ(t::compareIgnoringCaseAndAccents("Zoo", "\u00E9cole"), std::weak_ordering::greater);
}

TEST(Text, ContainsIgnoringCaseByLocale) {
    struct Case {
        const char* text;
        const char* part;
        const char* locale;
        bool found;
    } cases[] = {
        {"Kestrelon Support", "SUPPORT", "en", true},
        {"R\u00E9sum\u00E9", "R\u00C9SUM\u00C9", "en", true},
        {"R\u00E9sum\u00E9", "resume", "en", false},  // accents still count
        {"Cafe\u0301", "CAF\u00C9", "en", true},      // either normal form
        {"Cafe\u0301", "Cafe", "en", false},          // the match would end inside a character
        {"q\u0303x", "q", "en", false},               // even where no composed letter exists
        {"\uFF21\uFF22", "\uFF41\uFF42", "en", true},  // full-width letters have case too
        {"Gro\u00DFe Stra\u00DFe", "STRASSE", "de", true},
        {"\u0130stanbul", "ist", "tr", true},
        {"ISTANBUL", "ist", "tr", false},  // in Turkish the capital of i is İ
        {"ISTANBUL", "ist", "en", true},
        {"abc", "", "en", false},
        {"", "a", "en", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(t::containsIgnoringCase(c.text, c.part, c.locale), c.found)
            << c.text << " / " << c.part << " / " << c.locale;
    }
}

TEST(Text, SortsAsAPersonDoes) {
    auto sorted = [](std::vector<std::string> names, const char* locale) {
        std::ranges::sort(names, [&](const auto& a, const auto& b) { return t::localizedStandardCompare(a, b, locale) < 0; });
        return names;
    };
    std::vector<std::string> names{"file10.txt", "Zebra", "File2.txt", "file1.txt", "\u00C4pfel", "file2.txt", "apple"};
    EXPECT_EQ(sorted(names, "en"), (std::vector<std::string>{"\u00C4pfel", "apple", "file1.txt", "file2.txt",
                                                             "File2.txt", "file10.txt", "Zebra"}));
    // Swedish sorts Ä after Z.
    EXPECT_EQ(sorted(names, "sv").back(), "\u00C4pfel");
    // Digit runs compare by value in every script.
    EXPECT_EQ(t::localizedStandardCompare("file\u0662", "file10", "en"), std::weak_ordering::less);
    EXPECT_EQ(t::localizedStandardCompare("v9.2", "v10.1", "en"), std::weak_ordering::less);
    EXPECT_EQ(t::localizedStandardCompare("same", "same", "en"), std::weak_ordering::equivalent);
}

TEST(Text, TellsDigitsOfEveryScript) {
    struct Case {
        const char* text;
        bool decimal;
        bool ascii;
    } cases[] = {
        {"0123456789", true, true},
        {"\u0660\u0661\u0662\u0663", true, false},  // Arabic-Indic
        {"\u06F4\u06F5", true, false},              // Eastern Arabic-Indic
        {"\uFF11\uFF12\uFF13", true, false},        // full-width
        {"\u0967\u0968", true, false},              // Devanagari
        {"12\uFF13", true, false},
        {"", false, false},
        {"12a", false, false},
        {"12 3", false, false},
        {"\u00BD", false, false},  // a fraction is a number but no digit
        {"\u00B2", false, false},
        {"1\xff", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(t::isDecimalDigits(c.text), c.decimal) << c.text;
        EXPECT_EQ(t::isAsciiDigits(c.text), c.ascii) << c.text;
    }
    for (char32_t number : {U'7', U'\u0662', U'\uFF13', U'\u00BD', U'\u00B2', U'\u2167', U'\u2463', U'\u4E94'})
        EXPECT_TRUE(t::isNumber(number)) << std::hex << static_cast<unsigned>(number);
    for (char32_t other : {U'a', U'*', U' ', U'-', U'\u0301', U'\u00E9'})
        EXPECT_FALSE(t::isNumber(other)) << std::hex << static_cast<unsigned>(other);
    EXPECT_EQ(t::codePoints("a\u20AC\U0001F600\xff"), (std::u32string{U'a', U'\u20AC', U'\U0001F600', U'\uFFFD'}));
}
