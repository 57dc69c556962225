#include "app/foundation/shared_helpers.h"

#include <gtest/gtest.h>

TEST(HexBytes, KeepsLeadingZeros) {
    std::array<std::uint8_t, 32> digest{};
    for (int i = 0; i < 32; ++i) digest[i] = static_cast<std::uint8_t>(i * 8);
    auto hex = kn::hexBytes(digest);
    EXPECT_EQ(hex[0], "00");
    EXPECT_EQ(hex[1], "08");
    EXPECT_EQ(hex[31], "f8");
    std::string joined;
    for (auto& h : hex) joined += h;
    EXPECT_EQ(joined.size(), 64u);
    EXPECT_EQ(joined.find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST(IsNotIDPattern, OnlyNumeralsAndAsterisksMakeAnIDPattern) {
    struct Case {
        const char* entry;
        bool other;
    } cases[] = {
        {"", false},          {"12*", false},       {"123456789", false}, {"***", false},
        {"1 2", true},        {"office-wifi", true}, {"12a", true},       {"\u0661\u0662\u0663", false},  // Arabic-Indic
        {"\u00bd", false},    {"\u2167", false},    {"\uff11\uff12", false},                             // ½, Ⅷ, full width
        {"12\u00e9", true},
    };
    for (auto& c : cases) EXPECT_EQ(kn::isNotIDPattern(c.entry), c.other) << c.entry;
}
