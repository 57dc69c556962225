#include "app/settings/session_settings.h"
#include "app/settings/session_pane.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/clipboard/clipboard.h"
#include "platform/defaults/user_defaults.h"
#include "platform/dispatch/dispatch.h"

namespace kn {
namespace {

namespace SS = SessionSettings;
using namespace std::chrono_literals;

class SessionSettingsTest : public ::testing::Test {
protected:
    std::filesystem::path dir = std::filesystem::temp_directory_path() / ("kn-session-" + std::to_string(::getpid()));
    std::unique_ptr<UserDefaults> defaults;
    void SetUp() override {
        std::filesystem::create_directories(dir / "managed");
        reopen();
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    void reopen() { defaults = std::make_unique<UserDefaults>(dir / "defaults.json", dir / "managed"); }
    std::string stored() {
        std::ifstream in(dir / "defaults.json");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
};

TEST_F(SessionSettingsTest, RegistrationMigratesOnceAndWritesNoDefaults) {
    (void)defaults->set("sessionToolbarLabels", true);
    (void)defaults->set("transmitRetina", false);
    SS::registerDefaults(*defaults);
    EXPECT_EQ(defaults->string("sessionToolbarStyle"), "both");
    EXPECT_EQ(defaults->doubleValue("transmitResolution"), 1.0);
    EXPECT_EQ(SS::registeredDefaults().size(), 30u);
    // A registered default is no value: it never reaches the file, and it blocks no migration.
    EXPECT_EQ(stored().find("preventDisplaySleep"), std::string::npos);
    EXPECT_TRUE(defaults->boolean("preventDisplaySleep"));
    EXPECT_EQ(defaults->integer("tileStoreMB"), 512);
    auto first = stored();
    reopen();
    SS::registerDefaults(*defaults);
    EXPECT_EQ(stored(), first);
}

TEST_F(SessionSettingsTest, MigrationLeavesNewerAndOddValuesAlone) {
    (void)defaults->set("transmitRetina", "no");  // not a Bool
    (void)defaults->set("sessionToolbarLabels", true);
    (void)defaults->set("sessionToolbarStyle", "text");
    SS::registerDefaults(*defaults);
    EXPECT_EQ(SS::toolbarStyle(*defaults), SS::ToolbarStyle::text);
    EXPECT_FALSE(defaults->object("transmitResolution") && stored().find("transmitResolution") != std::string::npos);
    EXPECT_EQ(SS::transmitResolution(*defaults), 2.0);
}

TEST_F(SessionSettingsTest, ReadersAndTheirFallbacks) {
    SS::registerDefaults(*defaults);
    struct Case {
        Json direct, team;
        double wantDirect, wantTeam;
    } resolutions[] = {
        {0.75, nullptr, 2.0, 2.0}, {0.5, nullptr, 0.5, 0.5}, {1.0, 0.0, 1.0, 1.0}, {"x", 3.0, 2.0, 2.0},
        {1.0, 1.5, 1.0, 1.5},
    };
    for (auto& c : resolutions) {
        (void)defaults->set("transmitResolution", c.direct);
        (void)defaults->set("transmitResolutionTeamRelay", c.team);
        EXPECT_EQ(SS::transmitResolution(*defaults), c.wantDirect) << c.direct;
        EXPECT_EQ(SS::teamRelayResolution(*defaults), c.wantTeam) << c.direct << c.team;
    }
    for (auto [p, want] : {std::pair{-3, "quality"}, {0, "quality"}, {3, "balanced"}, {4, "speed"}, {9, "speed"}}) {
        (void)defaults->set("sessionPriority", p);
        EXPECT_EQ(SS::priorityName(*defaults), want) << p;
    }
    EXPECT_EQ(SS::audioQuality(*defaults), "medium");
    (void)defaults->set("audioQuality", "k320");
    EXPECT_EQ(SS::audioQuality(*defaults), "k320");
    (void)defaults->set("audioQuality", "K320");
    EXPECT_EQ(SS::audioQuality(*defaults), "medium");
    EXPECT_EQ(SS::pushToTalkKeyCode(*defaults), 63);
    (void)defaults->set("pushToTalkKey", "rightControl");
    EXPECT_EQ(SS::pushToTalkKeyCode(*defaults), 62);
    EXPECT_EQ(SS::pushToTalkKeyLabel(*defaults), "Right ⌃ Control");
    EXPECT_EQ(SS::resolutionLabel(1.5), "1.5×");
    EXPECT_EQ(SS::resolutionLabel(0.7), "Low");
    EXPECT_EQ(SS::voiceQualityLabel(192), "192 kbit/s – recommended");
    EXPECT_EQ(SS::voiceQualityLabel(64), "64 kbit/s");
    EXPECT_FALSE(SS::recordAutomatically(*defaults, std::nullopt));
    EXPECT_TRUE(SS::recordAutomatically(*defaults, true));
}

TEST(LocalShortcutTest, TextForms) {
    auto m = LocalShortcut{46, 0x140000, "M"};
    EXPECT_EQ(m.text(), "46 1310720 M");
    EXPECT_EQ(m.label(), "⌃⌘M");
    struct Case {
        const char* text;
        std::optional<LocalShortcut> want;
    } cases[] = {
        {"46 1310720 M", m},
        {"  46   1310720    M", m},
        {"49 1048576 Page Up", LocalShortcut{49, 0x100000, "Page Up"}},
        {"46 1441792 M", LocalShortcut{46, 0x160000, "M"}},
        {"46 4294967295 M", LocalShortcut{46, 0x1E0000, "M"}},
        {"46 1310720", std::nullopt},
        {"46 1310720 ", std::nullopt},
        {"46 x M", std::nullopt},
        {"65536 0 M", std::nullopt},
        {"-1 0 M", std::nullopt},
        {"46 +5 M", std::nullopt},
        {"", std::nullopt},
    };
    for (auto& c : cases) EXPECT_EQ(LocalShortcut::fromText(c.text), c.want) << c.text;
}

TEST(LocalShortcutTest, FromKeyEvents) {
    constexpr auto cmd = LocalShortcut::kCommand, shift = LocalShortcut::kShift;
    struct Case {
        LocalShortcut::KeyEvent event;
        std::optional<LocalShortcut> want;
    } cases[] = {
        {{49, 0, " "}, std::nullopt},
        {{96, 0, ""}, LocalShortcut{96, 0, "F5"}},
        {{96, shift, ""}, LocalShortcut{96, shift, "F5"}},
        {{0, cmd | 0x100, "a"}, LocalShortcut{0, cmd, "A"}},
        {{0, shift, "a"}, std::nullopt},
        {{0, cmd, " \t"}, std::nullopt},
        {{36, LocalShortcut::kControl, "\r"}, LocalShortcut{36, LocalShortcut::kControl, "↩"}},
        {{111, 0, ""}, LocalShortcut{111, 0, "F12"}},
    };
    for (auto& c : cases) EXPECT_EQ(LocalShortcut::fromEvent(c.event), c.want) << c.event.keyCode;
}

TEST_F(SessionSettingsTest, StoredShortcutsFallBack) {
    EXPECT_EQ(SS::fullScreenBarsShortcut(*defaults).text(), "46 1310720 M");
    (void)defaults->set("quickNoteShortcut", "45 1310720");
    EXPECT_EQ(SS::quickNoteShortcut(*defaults).label(), "⌃⌘N");
    (void)defaults->set("quickNoteShortcut", "1 524288 S");
    EXPECT_EQ(SS::quickNoteShortcut(*defaults).label(), "⌥S");
}

TEST_F(SessionSettingsTest, PictureAndSlowLinkMemories) {
    (void)defaults->set("sessionPicture", "zovuzIrev");
    SS::setPicture(*defaults, SS::Picture::video, "111");
    SS::setPicture(*defaults, SS::Picture::video, "");
    EXPECT_EQ(SS::picture(*defaults, "111"), SS::Picture::video);
    EXPECT_EQ(SS::picture(*defaults, "222"), SS::Picture::zovuzIrev);
    (void)defaults->set("sessionPicturePerComputer", Json{{"111", "bogus"}});
    EXPECT_EQ(SS::picture(*defaults, "111"), SS::Picture::zovuzIrev);
    EXPECT_EQ(defaults->dictionary("sessionPicturePerComputer")->size(), 1u);

    SS::setSlowLink(*defaults, false, "111");
    EXPECT_FALSE(defaults->object("sessionSlowLinkPerComputer"));  // nothing written
    SS::setSlowLink(*defaults, true, "111");
    EXPECT_TRUE(SS::slowLink(*defaults, "111"));
    SS::setSlowLink(*defaults, false, "111");
    EXPECT_EQ(defaults->dictionary("sessionSlowLinkPerComputer"), Json::object());
    // A wrong shape counts as empty and the next write replaces it.
    (void)defaults->set("sessionSlowLinkPerComputer", Json::array({1, 2}));
    SS::setSlowLink(*defaults, true, "9");
    EXPECT_EQ(defaults->dictionary("sessionSlowLinkPerComputer"), (Json{{"9", true}}));
}

TEST_F(SessionSettingsTest, TimedMemoriesOnTheManualClock) {
    dispatch::ManualClock clock;
    SS::setLinkRate(*defaults, 4321.9, "111");
    SS::setFarRelayResult(*defaults, 3, 7, false, "111");
    EXPECT_EQ(SS::linkRate(*defaults, "111"), 4321);
    EXPECT_EQ(SS::farRelayResult(*defaults, "111"), (std::pair<std::int64_t, std::int64_t>(3, 7)));
    clock.setWallTime(clock.wallNow() + std::chrono::seconds(604'799));
    EXPECT_TRUE(SS::farRelayResult(*defaults, "111"));
    clock.setWallTime(clock.wallNow() + 1s);
    EXPECT_FALSE(SS::farRelayResult(*defaults, "111"));
    // Clearing a computer without an entry writes nothing, so the stale entry stays for now.
    SS::setFarRelayResult(*defaults, 0, 0, true, "222");
    EXPECT_TRUE(defaults->dictionary("sessionFarRelayPerComputer")->contains("111"));
    SS::setFarRelayResult(*defaults, 1, 2, false, "222");
    EXPECT_FALSE(defaults->dictionary("sessionFarRelayPerComputer")->contains("111"));
    EXPECT_TRUE(SS::linkRate(*defaults, "111"));
    clock.setWallTime(clock.wallNow() + std::chrono::seconds(2'592'000 - 604'800 - 1));
    EXPECT_TRUE(SS::linkRate(*defaults, "111"));
    clock.setWallTime(clock.wallNow() + 1s);
    EXPECT_FALSE(SS::linkRate(*defaults, "111"));
    (void)defaults->set("sessionLinkRatePerComputer", Json{{"111", Json::array({1e300, 1e300})}});
    EXPECT_FALSE(SS::linkRate(*defaults, "111"));
}

TEST_F(SessionSettingsTest, TheFiveHundredAndFirstMonitorDropsTheOldest) {
    dispatch::ManualClock clock;
    Json many = Json::object();
    double start = std::chrono::duration<double>(clock.wallNow().time_since_epoch()).count();
    for (int i = 0; i < 500; ++i) many[std::to_string(1000 + i)] = Json{{"display", i}, {"at", start + i}};
    many["1250"].erase("at");  // counts as 0, so it goes first
    (void)defaults->set("sessionMonitorPerComputer", many);
    clock.setWallTime(clock.wallNow() + 1000s);
    SS::setMonitor(*defaults, Json{{"display", 7}}, "999");
    auto dict = *defaults->dictionary("sessionMonitorPerComputer");
    EXPECT_EQ(dict.size(), 500u);
    EXPECT_FALSE(dict.contains("1250"));
    EXPECT_TRUE(dict.contains("1000"));
    SS::setMonitor(*defaults, Json{{"display", 8}}, "998");
    dict = *defaults->dictionary("sessionMonitorPerComputer");
    EXPECT_FALSE(dict.contains("1000"));
    EXPECT_EQ((*SS::monitor(*defaults, "998"))["display"], 8);
}

TEST_F(SessionSettingsTest, ClipboardClearedOnlyWhenUnchanged) {
    clipboard::FakeClipboard board;
    auto count = board.writeTechnicianText("from the session");
    EXPECT_FALSE(SS::clearClipboardIfUnchanged(*defaults, std::nullopt, board));
    clipboard::Content copied;
    copied.text = "the user's";
    board.set(copied);
    EXPECT_FALSE(SS::clearClipboardIfUnchanged(*defaults, count, board));
    EXPECT_EQ(board.read().text, "the user's");
    SS::registerDefaults(*defaults);
    count = board.writeTechnicianText("again");
    EXPECT_TRUE(SS::clearClipboardIfUnchanged(*defaults, count, board));
    EXPECT_FALSE(board.read().text);
}

}  // namespace
}  // namespace kn

namespace kn {
namespace {
TEST(SessionPaneTest, StepsAndLabels) {
    for (auto [slider, step] : {std::pair{-1.0, 0}, {0.49, 0}, {0.5, 1}, {2.5, 3}, {3.49, 3}, {9.0, 4}})
        EXPECT_EQ(SessionPane::priorityStep(slider), step) << slider;
    EXPECT_EQ(SessionPane::durationLabel(300), "5 minutes");
    EXPECT_EQ(SessionPane::durationLabel(14400), "4 hours");
    EXPECT_EQ(SessionPane::durationLabel(604800), "1 week");
    EXPECT_EQ(SessionPane::tileStoreChoices()[3].label, "1 GB");
}
}  // namespace
}  // namespace kn
