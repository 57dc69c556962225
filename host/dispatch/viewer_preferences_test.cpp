#include "host/dispatch/viewer_preferences.h"

#include <gtest/gtest.h>

#include "host/dispatch/sent_session.h"

#include "testing/log_capture.h"

namespace kn {
namespace {

using Session = testing::SentSession;

class PreferencesTest : public ::testing::Test {
protected:
    PreferencesTest() {
        ViewerPreferences::Parts parts;
        parts.sessions = [this] { return sessions; };
        parts.applyQualityMode = [this](const std::string& m) { calls.push_back("quality " + m); };
        parts.updateActivityReports = [this] { calls.push_back("activity"); };
        parts.updateAudio = [this] { calls.push_back("audio"); };
        parts.showDesktopCover = [this] { calls.push_back("cover"); };
        parts.removeDesktopCover = [this] { calls.push_back("uncover"); };
        prefs = std::make_unique<ViewerPreferences>(std::move(parts));
    }
    std::shared_ptr<ControlledSession> make(const char* id, ControlledSession::Mode mode) {
        auto s = std::make_shared<Session>(id, TechnicianIdentity{}, mode, true);
        sessions.push_back(s);
        return s;
    }
    std::vector<std::shared_ptr<ControlledSession>> sessions;
    std::vector<std::string> calls;
    std::unique_ptr<ViewerPreferences> prefs;
};

TEST_F(PreferencesTest, QualityAndWishes) {
    auto a = make("A", ControlledSession::Mode::screen);
    prefs->setQualityMode(Json::object());
    prefs->setQualityMode({{"mode", 3}});
    prefs->setQualityMode({{"mode", "speed"}});
    prefs->setWantsFlag(*a, {{"on", "yes"}}, "on", &ViewerPreferences::Wishes::activity, [this] { calls.push_back("f"); });
    prefs->setWantsFlag(*a, {{"focus", true}}, "focus", &ViewerPreferences::Wishes::focus, [this] { calls.push_back("f"); });
    EXPECT_EQ(calls, (std::vector<std::string>{"quality balanced", "quality balanced", "quality speed", "f", "f"}));
    EXPECT_FALSE(prefs->wishes("A").activity);
    EXPECT_TRUE(prefs->wishes("A").focus);
}

TEST_F(PreferencesTest, WallpaperHiddenWhileAnyScreenSessionAsks) {
    testing::LogCapture log;
    auto a = make("A", ControlledSession::Mode::screen), b = make("B", ControlledSession::Mode::screen);
    auto files = make("F", ControlledSession::Mode::files);
    prefs->setWallpaperHidden(*files, {{"on", true}});
    EXPECT_FALSE(prefs->wallpaperHidden());
    prefs->setWallpaperHidden(*a, {{"on", true}});
    prefs->setWallpaperHidden(*b, {{"on", true}});
    prefs->setWallpaperHidden(*a, {{"on", false}});
    EXPECT_TRUE(prefs->wallpaperHidden());
    prefs->setWallpaperHidden(*b, {{"on", false}});
    EXPECT_EQ(calls, (std::vector<std::string>{"cover", "uncover"}));
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"Kestrelon host: wallpaper hidden in the picture",
                                                     "Kestrelon host: wallpaper shown in the picture"}));
    // A session that ends takes its wish with it.
    prefs->setWallpaperHidden(*a, {{"on", true}});
    sessions.erase(sessions.begin());
    prefs->sessionsChanged();
    EXPECT_FALSE(prefs->wallpaperHidden());
    EXPECT_FALSE(prefs->wishes("A").hidesWallpaper);
}

}  // namespace
}  // namespace kn
