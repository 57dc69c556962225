#include "app/settings/managed_settings.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>


namespace kn {
namespace {

// The permission record's shape, as the host's permissions have it.
struct SessionPermissions {
    bool control = false, clipboard = false, files = false, audio = false, privacy = false, terminal = false,
         tunnel = false, print = false, microphone = false, restart = false, annotate = false;
};

class ManagedSettingsTest : public ::testing::Test {
protected:
    std::filesystem::path dir = std::filesystem::temp_directory_path() / ("kn-managed-" + std::to_string(::getpid()));
    void SetUp() override { std::filesystem::create_directories(dir / "managed"); }
    void TearDown() override { std::filesystem::remove_all(dir); }
    // Defaults with the managed file holding the given object (none: no managed file).
    std::unique_ptr<UserDefaults> defaults(const std::string& managed = "") {
        if (!managed.empty()) std::ofstream(dir / "managed" / "org.json") << managed;
        return std::make_unique<UserDefaults>(dir / "defaults.json", dir / "managed");
    }
};

TEST_F(ManagedSettingsTest, KeysAndFeaturesBothWays) {
    for (auto f : ManagedSettings::allFeatures) EXPECT_EQ(ManagedSettings::featureFromKey(ManagedSettings::featureKey(f)), f);
    EXPECT_FALSE(ManagedSettings::featureFromKey("allowprinting"));
    EXPECT_EQ(ManagedSettings::managedKeys().size(), 28u);
    EXPECT_EQ(ManagedSettings::managedKeys()[9], "allowLANConnections");
    EXPECT_EQ(ManagedSettings::managedKeys()[27], "shareUsageCounts");
}

TEST_F(ManagedSettingsTest, NoManagedFileAllowsEverything) {
    auto d = defaults();
    // A value the user or a settings file wrote is not the organisation's.
    (void)d->set("allowTerminal", false);
    for (auto f : ManagedSettings::allFeatures) EXPECT_TRUE(ManagedSettings::managedValue(*d, f));
    SessionPermissions all{.control = true, .clipboard = true, .files = true, .audio = true, .terminal = true,
                           .tunnel = true, .print = true, .microphone = true};
    auto clamped = ManagedSettings::clamp(*d, all);
    EXPECT_TRUE(clamped.terminal && clamped.control && clamped.microphone);
    EXPECT_FALSE(ManagedSettings::anyForced(*d));
}

TEST_F(ManagedSettingsTest, ForcedValuesLockTheirFeatureOnly) {
    auto d = defaults(R"({"allowTerminal": false, "allowSound": "no", "allowUnattendedAccess": false})");
    EXPECT_FALSE(ManagedSettings::managedValue(*d, ManagedSettings::terminal));
    EXPECT_TRUE(ManagedSettings::managedValue(*d, ManagedSettings::sound));  // a text is no lock
    EXPECT_FALSE(ManagedSettings::managedValue(*d, ManagedSettings::unattendedAccess));
    SessionPermissions granted{.control = true, .files = true, .terminal = true, .restart = true};
    auto clamped = ManagedSettings::clamp(*d, granted);
    EXPECT_FALSE(clamped.terminal);
    EXPECT_TRUE(clamped.control && clamped.files && clamped.restart);
    EXPECT_FALSE(clamped.clipboard);  // nothing is switched on
    EXPECT_TRUE(ManagedSettings::anyForced(*d));
}

TEST_F(ManagedSettingsTest, AnyForcedByAnyManagedKey) {
    EXPECT_TRUE(ManagedSettings::anyForced(*defaults(R"({"lockOnSessionEnd": "always"})")));
    std::filesystem::remove(dir / "managed" / "org.json");
    EXPECT_FALSE(ManagedSettings::anyForced(*defaults(R"({"somethingElse": 1})")));
}

}  // namespace
}  // namespace kn
