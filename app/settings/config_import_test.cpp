#include "app/settings/config_import.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/defaults/user_defaults.h"

namespace kn {
namespace {

class ConfigImportTest : public ::testing::Test {
protected:
    std::filesystem::path dir = std::filesystem::temp_directory_path() / ("kn-import-" + std::to_string(::getpid()));
    std::unique_ptr<UserDefaults> defaults;
    void SetUp() override {
        std::filesystem::create_directories(dir / "managed");
        std::ofstream(dir / "managed" / "org.json") << R"({"accessMode": "allowlist"})";
        defaults = std::make_unique<UserDefaults>(dir / "defaults.json", dir / "managed");
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
};

TEST_F(ConfigImportTest, ChoicesAndTheirTexts) {
    ConfigImport::ImportState state;
    state.file = "Desk.kestrelonsettings";
    EXPECT_EQ(state.subtitle("1 March 2025"), "From ?, Kestrelon ?, 1 March 2025.");
    EXPECT_EQ(state.settingsLabel(), "Settings (0)");
    EXPECT_FALSE(state.settingsEnabled());
    EXPECT_FALSE(state.profilesLabel());
    EXPECT_FALSE(state.forcedNote(*defaults));
    state.package.settings = Json{{"accessMode", "everyone"}, {"showMenuBarItem", false}};
    state.package.profiles = Json::array({Json{{"id", "A"}}});
    state.package.computer = "Desk";
    EXPECT_EQ(state.forcedNote(*defaults), "1 of them are set by your organization and stay as they are.");
    EXPECT_EQ(state.profilesLabel(), "Technician profiles (1)");

    struct Case {
        bool settings, profiles, scripts, enabled;
    } cases[] = {{true, false, false, true}, {false, true, false, true}, {false, false, true, false}, {false, false, false, false}};
    for (auto& c : cases) {
        state.settings = c.settings, state.profiles = c.profiles, state.scripts = c.scripts;
        EXPECT_EQ(state.importEnabled(), c.enabled) << c.settings << c.profiles << c.scripts;
    }
}

TEST_F(ConfigImportTest, ImportRunsOnceAndReportsRestart) {
    ConfigImport::ImportState state;
    state.file = "Desk.kestrelonsettings";
    state.package.settings = Json{{"accessMode", "everyone"}, {"showMenuBarItem", false}};
    int counted = 0;
    state.runImport(*defaults, {}, [&] { ++counted; }, {});
    EXPECT_TRUE(state.done && state.restart);
    EXPECT_EQ(state.title(), "Imported.");
    EXPECT_EQ(state.subtitle(""), "Some changes apply once Kestrelon starts again.");
    EXPECT_EQ(defaults->string("accessMode"), "allowlist");
    state.runImport(*defaults, {}, [&] { ++counted; }, {});
    EXPECT_EQ(counted, 1);
    // A second window for the same file changes nothing.
    ConfigImport::ImportState again{.package = state.package, .file = state.file};
    again.runImport(*defaults, {}, {}, {});
    EXPECT_FALSE(again.restart);
    EXPECT_EQ(again.subtitle(""), "The settings apply now.");
}

TEST_F(ConfigImportTest, ManagedSettingsFileNeedsAValue) {
    auto empty = std::make_unique<UserDefaults>(dir / "other.json", dir / "none");
    auto written = ConfigImport::writeManagedSettings(*empty, dir / "Kestrelon.json");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().message, "Tick at least one thing for the profile.");
    EXPECT_FALSE(std::filesystem::exists(dir / "Kestrelon.json"));
    ASSERT_TRUE(ConfigImport::writeManagedSettings(*defaults, dir / "Kestrelon.json"));
    std::ifstream in(dir / "Kestrelon.json");
    EXPECT_EQ(Json::parse(in), (Json{{"accessMode", "allowlist"}}));
}

}  // namespace
}  // namespace kn
