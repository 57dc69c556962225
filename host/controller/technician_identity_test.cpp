#include "host/controller/technician_identity.h"

#include <gtest/gtest.h>

#include "platform/crypto/base64.h"

namespace kn {
namespace {

std::string repeat(std::string_view piece, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += piece;
    return out;
}

// Base64 of a PNG-headed blob of `size` bytes.
std::string portrait(std::size_t size) {
    crypto::Bytes data(size, 0);
    const std::uint8_t png[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    std::copy(std::begin(png), std::end(png), data.begin());
    return crypto::base64Encode(data);
}

TEST(TechnicianIdentity, NamesAreTrimmedOfBlanksAndCutByVisibleCharacters) {
    struct Case {
        std::optional<std::string> name;
        std::string expected;
    } cases[] = {
        {" \t \t", "IT Support"},
        {std::nullopt, "IT Support"},
        {"  Ann Lee\t", "Ann Lee"},
        {"\n", "\n"},  // line breaks are not trimmed here
        {repeat("a", 65), repeat("a", 64)},
        // "e" with a combining accent is one character: 64 of them are kept whole.
        {repeat("e\xCC\x81", 65), repeat("e\xCC\x81", 64)},
        {"Ann \u00A0", "Ann"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TechnicianIdentity::make(c.name, "", std::nullopt, std::nullopt, std::nullopt, std::nullopt).name,
                  c.expected);
    auto t = TechnicianIdentity::make("A", repeat("c", 81), std::nullopt, " " + repeat("1", 41), repeat("m", 121),
                                      std::nullopt);
    EXPECT_EQ(t.company, repeat("c", 80));
    EXPECT_EQ(t.phone, repeat("1", 40));
    EXPECT_EQ(t.email, repeat("m", 120));
    EXPECT_EQ(t.website, "");
    EXPECT_FALSE(t.verifiedCompany || t.verifiedDomain);
    EXPECT_EQ(t.note, "");
    // Trimming comes before cutting: an inner blank may end the kept part.
    EXPECT_EQ(TechnicianIdentity::make(repeat("a", 63) + " b", "", {}, {}, {}, {}).name, repeat("a", 63) + " ");
}

TEST(TechnicianIdentity, CompanyShownAndItsWarning) {
    struct Case {
        std::string company;
        std::optional<std::string> verifiedCompany, verifiedDomain;
        std::string displayName;
        bool unverified;
    } cases[] = {
        {"Acme", std::nullopt, std::nullopt, "Ann (Acme)", true},
        {"Acme", "Acme Ltd", "", "Ann (Acme)", true},
        {"Other", "Acme Ltd", "acme.example", "Ann (Acme Ltd)", false},
        {"", "Acme Ltd", "acme.example", "Ann (Acme Ltd)", false},
        {"", std::nullopt, std::nullopt, "Ann", false},
    };
    for (const auto& c : cases) {
        auto t = TechnicianIdentity::make("Ann", c.company, {}, {}, {}, {});
        t.verifiedCompany = c.verifiedCompany;
        t.verifiedDomain = c.verifiedDomain;
        EXPECT_EQ(t.displayName(), c.displayName) << c.company;
        EXPECT_EQ(t.hasUnverifiedCompany(), c.unverified) << c.company;
    }
    auto t = TechnicianIdentity::make("Ann", "", {}, {}, "ann@example.org", {});
    EXPECT_EQ(t.contactLines(), std::vector<std::string>{"ann@example.org"});
    t = TechnicianIdentity::make("Ann", "", {}, "1", "e", "w");
    EXPECT_EQ(t.contactLines(), (std::vector<std::string>{"1", "e", "w"}));
}

TEST(TechnicianIdentity, PortraitIsKeptOnlyWhenStrictSmallAndAPicture) {
    auto kept = [](std::optional<std::string> avatar) {
        return TechnicianIdentity::make("Ann", "", avatar, {}, {}, {}).avatar.has_value();
    };
    EXPECT_TRUE(kept(portrait(199'999)));
    EXPECT_FALSE(kept(portrait(200'000)));
    auto broken = portrait(300);
    broken.insert(76, "\n");
    EXPECT_FALSE(kept(broken));
    EXPECT_FALSE(kept(crypto::base64Encode(crypto::Bytes(100, 7))));  // no picture
    EXPECT_FALSE(kept(std::string("")));
    EXPECT_FALSE(kept(std::nullopt));
}

TEST(TechnicianIdentity, NotesGoOnOneLine) {
    struct Case {
        std::optional<std::string> note;
        std::string expected;
    } cases[] = {
        {"two\r\nwords", "two  words"},
        {repeat("x", 300), repeat("x", 200)},
        {std::nullopt, ""},
        {"\n\t one \u2028two \n", "one  two"},
        {"a\u2029b\x0B" "c", "a b c"},
    };
    for (const auto& c : cases) EXPECT_EQ(oneLineNote(c.note), c.expected);
}

}  // namespace
}  // namespace kn
