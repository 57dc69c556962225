#include "platform/text/uuid.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace t = kn::text;

TEST(Uuid, RandomOnesAreVersion4InUpperCase) {
    const std::regex shape("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");
    std::set<std::string> seen;
    for (int i = 0; i < 1000; ++i) {
        std::string text = t::newUuidText();
        ASSERT_TRUE(std::regex_match(text, shape)) << text;
        EXPECT_EQ(t::Uuid::parse(text)->text(), text);
        seen.insert(text);
    }
    EXPECT_EQ(seen.size(), 1000u);
}

TEST(Uuid, ParsesEitherCaseAndWritesUpperCase) {
    // The DNS namespace UUID of RFC 4122, appendix C.
    auto parsed = t::Uuid::parse("6ba7b810-9dad-11d1-80b4-00c04fd430c8");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->bytes, (std::array<std::uint8_t, 16>{0x6b, 0xa7, 0xb8, 0x10, 0x9d, 0xad, 0x11, 0xd1, 0x80,
                                                           0xb4, 0x00, 0xc0, 0x4f, 0xd4, 0x30, 0xc8}));
    EXPECT_EQ(parsed->text(), "6BA7B810-9DAD-11D1-80B4-00C04FD430C8");
    EXPECT_EQ(t::Uuid::parse("6BA7B810-9dad-11D1-80b4-00C04FD430C8"), parsed);
}

TEST(Uuid, RejectsOtherShapes) {
    for (const char* text : {"", "6BA7B810-9DAD-11D1-80B4-00C04FD430C", "6BA7B810-9DAD-11D1-80B4-00C04FD430C80",
                             "{6BA7B810-9DAD-11D1-80B4-00C04FD430C8}", "6BA7B8109DAD11D180B400C04FD430C8",
                             "6BA7B810-9DAD-11D1-80B4-00C04FD430CG", "6BA7B81-09DAD-11D1-80B4-00C04FD430C8",
                             "6BA7B810-9DAD-11D1-80B4+00C04FD430C8", "6BA7B810-9DAD-11D1-80B4-00C04FD430\xC3\xA9"}) {
        EXPECT_FALSE(t::isUuid(text)) << text;
    }
    EXPECT_TRUE(t::isUuid("00000000-0000-0000-0000-000000000000"));
}
