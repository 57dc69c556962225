#include "app/mainwindow/branding.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

#include "app/mainwindow/invite_request.h"
#include "platform/defaults/user_defaults.h"
#include "platform/log/log.h"
#include "viewer/viewer_controller.h"

using namespace kn;
namespace fs = std::filesystem;

namespace {

struct BrandingTest : ::testing::Test {
    fs::path dir = fs::temp_directory_path() / ("kn-branding-" + std::to_string(::getpid()));
    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<Branding> branding;
    void SetUp() override {
        fs::create_directories(dir);
        defaults = std::make_unique<UserDefaults>(dir / "defaults.json", dir / "managed");
        branding = std::make_unique<Branding>(*defaults);
    }
    void TearDown() override { fs::remove_all(dir); }
    Branding::Bytes bytes() { return std::make_shared<const std::vector<std::uint8_t>>(std::vector<std::uint8_t>{1}); }
};

}  // namespace

TEST(Branding, ColoursOfSixHexDigitsOnly) {
    EXPECT_EQ(Branding::color("#FF8000"), (RGBA{1, 128 / 255.0, 0, 1}));
    EXPECT_EQ(Branding::color("ff8000"), (RGBA{1, 128 / 255.0, 0, 1}));
    for (const char* bad : {"", "#", "fff", "#ff80001", "ff80zz", "##ff8000", " ff8000"})
        EXPECT_EQ(Branding::color(bad), std::nullopt) << bad;
}

TEST(Branding, ContactLinesBecomeLinksWhenTheyReadAsOneAddress) {
    struct Case {
        const char* line;
        const char* url;  // nullptr: no link
    } cases[] = {
        {"+41 44 123 45 67", "tel:+41441234567"},
        {"help@support.example", "mailto:help@support.example"},
        {"www.support.example", "https://www.support.example"},
        {"https://support.example/help", "https://support.example/help"},
        {"Call us any time", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        auto links = Branding::lineLinks(c.line, true);
        if (!c.url) {
            EXPECT_TRUE(links.empty()) << c.line;
            continue;
        }
        ASSERT_EQ(links.size(), 1u) << c.line;
        EXPECT_EQ(links[0], (Branding::Link{0, std::string_view(c.line).size(), c.url}));
    }
    // In running text: each address where it stands; the sentence's full stop is not part of it.
    std::string text = "Mail help@support.example or see support.example/faq. Phone 044 123 45 67";
    auto links = Branding::links(text);
    ASSERT_EQ(links.size(), 3u);
    EXPECT_EQ(links[0].url, "mailto:help@support.example");
    EXPECT_EQ(links[1].url, "https://support.example/faq");
    EXPECT_EQ(text.substr(links[1].start, links[1].length), "support.example/faq");
    EXPECT_EQ(links[2].url, "tel:0441234567");
    EXPECT_TRUE(Branding::links("version 1.5 of 2024").empty());
    // Long texts from the server are read without running out of stack.
    for (char c : {'a', '1', '.', ' '}) {
        std::string longText(200000, c);
        longText += "x.example";
        (void)Branding::lineLinks(longText, true);
        (void)Branding::links(longText);
    }
}

TEST_F(BrandingTest, CardLookFollowsTheBranding) {
    EXPECT_EQ(brandCardLook(*branding, false).variant, BrandCardLook::Variant::none);
    branding->info = Branding::Info{};
    branding->info->name = "Support AG";
    branding->info->style = "image";
    auto look = brandCardLook(*branding, false);
    EXPECT_EQ(look.variant, BrandCardLook::Variant::text);  // the picture has not loaded yet
    EXPECT_FALSE(look.background);
    EXPECT_FALSE(look.contactBlock);
    branding->image = bytes();
    EXPECT_EQ(brandCardLook(*branding, false).variant, BrandCardLook::Variant::picture);

    branding->info->style = "text";
    branding->info->phone = "+41 44 123 45 67";
    branding->info->website = "support.example";
    look = brandCardLook(*branding, false);
    EXPECT_EQ(look.contacts, (std::vector<std::string>{"+41 44 123 45 67", "support.example"}));
    EXPECT_TRUE(look.contactBlock);

    // The logo against the card's assumed background: a plate when the contrast is below 2.
    branding->logo = bytes();
    struct Case {
        double luminance;
        bool mono, dark;
        BrandCardLook::LogoTile tile;
        double plate;
    } cases[] = {
        {0.76, false, false, BrandCardLook::LogoTile::plate, 0.11},
        {0.10, false, false, BrandCardLook::LogoTile::plain, 0},
        {0.02, false, true, BrandCardLook::LogoTile::plate, 0.96},
        {0.50, true, true, BrandCardLook::LogoTile::templated, 0},
    };
    for (const auto& c : cases) {
        branding->logoTone = Branding::Tone{c.luminance, c.mono};
        look = brandCardLook(*branding, c.dark);
        EXPECT_EQ(look.logo, c.tile) << c.luminance;
        EXPECT_DOUBLE_EQ(look.plateWhite, c.plate) << c.luminance;
    }
    // A brand background colour, or no tone at all, shows the plain logo.
    branding->info->background = "#003366";
    look = brandCardLook(*branding, false);
    EXPECT_EQ(look.logo, BrandCardLook::LogoTile::plain);
    ASSERT_TRUE(look.background);
    ASSERT_TRUE(look.palette.primary);  // white on a dark background
    EXPECT_EQ(*look.palette.primary, (RGBA{1, 1, 1, 1}));
    EXPECT_EQ(look.palette.secondary->a, 0.75);
    branding->info->background = "";
    branding->logoTone.reset();
    EXPECT_EQ(brandCardLook(*branding, false).logo, BrandCardLook::LogoTile::plain);
}

TEST_F(BrandingTest, RemovingTheCardClearsTheBrandAndLogsWhichOne) {
    std::vector<std::string> lines;
    log::setObserver([&](std::string_view line) { lines.emplace_back(line); });
    int reloads = 0, changes = 0;
    branding->reload = [&] { reloads++; };
    branding->onChange = [&] { changes++; };
    branding->setBrand("acme");
    EXPECT_EQ(branding->current(), "acme");
    branding->info = Branding::Info{};
    branding->logo = bytes();
    removeBrandCard(*branding);
    log::setObserver(nullptr);
    EXPECT_EQ(defaults->string("brandID"), std::nullopt);
    EXPECT_FALSE(branding->info);
    EXPECT_FALSE(branding->logo);
    EXPECT_EQ(reloads, 2);
    EXPECT_EQ(changes, 2);
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find("Kestrelon brand: removed (acme)"), std::string::npos);
    lines.clear();
    log::setObserver([&](std::string_view line) { lines.emplace_back(line); });
    removeBrandCard(*branding);
    log::setObserver(nullptr);
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find("Kestrelon brand: removed (none)"), std::string::npos);
}

TEST(InviteRequest, ProfileValidityLineAndLetter) {
    TechnicianProfile profile;
    profile.name = "Ada";
    Json object = inviteProfile(profile, std::nullopt);
    EXPECT_EQ(object, (Json{{"name", "Ada"}, {"company", ""}, {"phone", ""}, {"email", ""}, {"website", ""}}));
    EXPECT_EQ(inviteProfile(profile, "AAAA")["portrait"], "AAAA");
    EXPECT_EQ(inviteValidityLine("", ""), "Valid for 30 days and for several customers. You appear as your account.");
    EXPECT_EQ(inviteValidityLine("Ada", "Support AG"),
              "Valid for 30 days and for several customers. You appear as Ada (Support AG).");
    EXPECT_EQ(inviteMailAddress("", "Ada"), std::nullopt);
    auto mail = inviteMailAddress("https://x.example/invite/abc", "Ada");
    ASSERT_TRUE(mail);
    EXPECT_TRUE(mail->starts_with("mailto:?subject=Remote%20support&body=Hello%2C%0A%0Ato%20let%20me%20help"));
    EXPECT_NE(mail->find("https%3A%2F%2Fx.example%2Finvite%2Fabc"), std::string::npos);
    EXPECT_TRUE(mail->ends_with("Kind%20regards%0AAda"));
}
