#include "app/ui/settings_model.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "platform/defaults/user_defaults.h"

using namespace kn::ui;

namespace {
const std::set<std::string> kAllPanes = {"access", "security", "account", "team", "profiles",
                                         "session", "keyboard", "billing", "ai", "browser"};

std::vector<std::string> titles(const std::vector<SettingsTab>& tabs) {
    std::vector<std::string> out;
    for (const auto& t : tabs) out.push_back(t.title);
    return out;
}

struct TempDefaults {
    std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                ("kn-settings-model-" + std::to_string(::getpid()));
    std::unique_ptr<kn::UserDefaults> defaults;
    TempDefaults() {
        std::filesystem::remove_all(dir);
        defaults = std::make_unique<kn::UserDefaults>(dir / "defaults.json", dir / "managed");
    }
    ~TempDefaults() { std::filesystem::remove_all(dir); }
};
}  // namespace

TEST(SettingsTabsModel, TeamOnlyForAnAdministratorAndTabsWithoutPanesLeftOut) {
    auto plain = visibleSettingsTabs(false, kAllPanes);
    ASSERT_EQ(plain.size(), 10u);
    EXPECT_EQ(plain[7].title, "Time & Cost");
    EXPECT_EQ(plain[7].name, "billing");
    auto admin = visibleSettingsTabs(true, kAllPanes);
    EXPECT_EQ(titles(admin), (std::vector<std::string>{"General", "Access", "Security", "Account", "Team", "Profiles",
                                                       "Session", "Keyboard", "Time & Cost", "AI", "Browser"}));
    // Panes plug in over time; General is always there.
    EXPECT_EQ(titles(visibleSettingsTabs(true, {"ai"})), (std::vector<std::string>{"General", "AI"}));

    EXPECT_EQ(settingsTabIndex(admin, "ai"), 9);
    EXPECT_EQ(settingsTabIndex(plain, "team"), 0);  // the stored tab is absent: the first one shows
    EXPECT_EQ(settingsTabIndex(plain, "nonsense"), 0);
}

TEST(SettingsCaptions, FollowTheirSettings) {
    EXPECT_EQ(smallBannerCaption("circle"),
              "It becomes a small circle where it was; click the circle to see the banner again.");
    EXPECT_EQ(smallBannerCaption("Menubar"), smallBannerCaption("circle"));  // exactly "menubar" only
    EXPECT_EQ(smallBannerCaption("menubar").substr(0, 16), "The banner goes;");

    EXPECT_EQ(updateStatusCaption(true, true), "Updates install by themselves as soon as Kestrelon isn't in use.");
    EXPECT_EQ(updateStatusCaption(true, false), "You are asked before an update is installed.");
    EXPECT_EQ(updateStatusCaption(false, true), "Use Kestrelon \u2192 Check for Updates\u2026 to update.");

    EXPECT_EQ(autostartCaption(false), "Turn on \u201cShow in tray\u201d to start in the background.");
    struct Case {
        bool enabled, approval, menuBar, expected;
    };
    for (auto c : {Case{true, false, true, true}, Case{false, true, true, true}, Case{true, false, false, false},
                   Case{false, false, true, false}})
        EXPECT_EQ(startHiddenEnabled(c.enabled, c.approval, c.menuBar), c.expected);
}

TEST(SettingsStore, DefaultsWrongTypesAndTheOwnConnectionFollowingBeta) {
    TempDefaults temp;
    auto& d = *temp.defaults;
    GeneralSettings fresh = readGeneralSettings(d);
    EXPECT_TRUE(fresh.showMenuBar);
    EXPECT_EQ(fresh.appearance, "system");
    EXPECT_FALSE(fresh.rememberBannerPosition);
    EXPECT_EQ(fresh.shrinkBannerAfter, 10);
    EXPECT_EQ(fresh.bannerSmall, "circle");
    EXPECT_TRUE(fresh.notifications);

    d.set("bannerShrinkAfter", "soon");
    d.set("showNotifications", "no");
    d.set("appearance", 3);
    GeneralSettings wrong = readGeneralSettings(d);
    EXPECT_EQ(wrong.shrinkBannerAfter, 10);
    EXPECT_TRUE(wrong.notifications);
    EXPECT_EQ(wrong.appearance, "system");

    EXPECT_FALSE(ownTransportSetting(d));
    d.set("receiveBetaUpdates", true);
    EXPECT_TRUE(ownTransportSetting(d));
    d.set("ownTransportSwitch", false);
    EXPECT_FALSE(ownTransportSetting(d));  // once chosen, beta no longer moves it
}
