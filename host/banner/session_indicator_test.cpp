#include "host/banner/session_indicator.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace kn {
namespace {

using namespace std::chrono_literals;

// A window whose animations end at once; it records what it was asked.
struct FakeWindow : IndicatorWindow {
    std::function<std::pair<double, double>()> fitting;
    bool* pointer;
    Rect frame_{0, 0, 420, 48};
    bool visible = false;
    double alpha = 1;
    int shown = 0;
    bool watching = false;
    FakeWindow(std::function<std::pair<double, double>()> f, bool* p) : fitting(std::move(f)), pointer(p) {}
    std::pair<double, double> fittingSize() override { return fitting(); }
    Rect frame() const override { return frame_; }
    void setFrame(const Rect& f) override { frame_ = f; }
    void showInFront() override { visible = true, ++shown; }
    void takeOffScreen() override { visible = false; }
    bool isVisible() const override { return visible; }
    void setAlpha(double a) override { alpha = a; }
    bool pointerInside() const override { return *pointer; }
    void setMorphing(bool) override {}
    void fadeContent(double, double, std::function<void()> done) override { done(); }
    void animateFrame(const Rect& f, double, Curve, std::function<void()> done) override {
        frame_ = f;
        done();
    }
    void fadeWindow(double a, double, std::function<void()> done) override {
        alpha = a;
        done();
    }
    void watchOutsideClicks(std::function<void()>) override { watching = true; }
    void stopWatchingClicks() override { watching = false; }
};

class SessionIndicatorTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        char pattern[] = "/tmp/kn-banner-XXXXXX";
        ASSERT_TRUE(::mkdtemp(pattern));
        folder = pattern;
        ::setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
    }
    static void TearDownTestSuite() { std::filesystem::remove_all(folder); }
    void SetUp() override {
        for (auto key : {"bannerShrinkAfter", "bannerWhenSmall", "rememberBannerPosition", "indicatorTopLeft"})
            (void)UserDefaults::standard().remove(key);
        indicator = SessionIndicator::make({[this] { return screens; },
                                            [this] {
                                                // The content fits the circle while collapsed.
                                                auto fitting = [this] {
                                                    return indicator->model().collapsed ? std::pair{42.0, 42.0} : size;
                                                };
                                                return std::make_unique<FakeWindow>(fitting, &pointer);
                                            },
                                            [this] { return trayIcon; }});
    }
    FakeWindow& window() { return *static_cast<FakeWindow*>(indicator->window()); }
    void update(int sessions, bool urgent = false) { indicator->update("Ada is connected", {}, false, true, sessions, urgent); }

    static inline std::filesystem::path folder;
    dispatch::ManualClock clock;
    std::vector<Screen> screens = {{{0, 0, 1920, 1080}, {0, 28, 1920, 1052}}, {{1920, 0, 1280, 1024}, {1920, 0, 1280, 1024}}};
    std::pair<double, double> size{400, 44};
    bool pointer = false, trayIcon = false;
    std::shared_ptr<SessionIndicator> indicator;
};

TEST_F(SessionIndicatorTest, PlacedCentredBelowTheTopThenShrinksToTheCircle) {
    update(1);
    EXPECT_EQ(window().frame(), (Rect{760, 36, 400, 44}));
    EXPECT_TRUE(window().visible);
    clock.advance(9s);
    EXPECT_FALSE(indicator->model().collapsed);
    clock.advance(1s);
    EXPECT_TRUE(indicator->model().collapsed);
    EXPECT_EQ(window().frame(), (Rect{939, 37, 42, 42}));
    // A second session opens the circle again; the shrink follows after the delay.
    size = {400, 44};
    update(2);
    EXPECT_FALSE(indicator->model().collapsed);
    clock.advance(10s);
    EXPECT_TRUE(indicator->model().collapsed);
}

TEST_F(SessionIndicatorTest, ShrinkSettings) {
    struct Case {
        Json value;
        bool collapsedAtOnce;
        bool collapsedAfter60;
    } cases[] = {{0, false, false}, {-1, true, true}, {"5", false, true}, {30, false, true}};
    for (auto& c : cases) {
        SetUp();
        (void)UserDefaults::standard().set("bannerShrinkAfter", c.value);
        update(1);
        EXPECT_EQ(indicator->model().collapsed, c.collapsedAtOnce) << c.value;
        clock.advance(60s);
        EXPECT_EQ(indicator->model().collapsed, c.collapsedAfter60) << c.value;
    }
    EXPECT_EQ(SessionIndicator::shrinkChoices().front().label, std::string("Right away"));
}

TEST_F(SessionIndicatorTest, RightAwayCircleShrinksAgainFiveSecondsAfterOpening) {
    (void)UserDefaults::standard().set("bannerShrinkAfter", -1);
    update(1);
    ASSERT_TRUE(indicator->model().collapsed);
    indicator->setCollapsed(false);
    clock.advance(4s);
    EXPECT_FALSE(indicator->model().collapsed);
    clock.advance(1s);
    EXPECT_TRUE(indicator->model().collapsed);
}

TEST_F(SessionIndicatorTest, PointerOnTheBannerOrOpenDetailsPutTheShrinkOff) {
    update(1);
    pointer = true;
    clock.advance(10s);
    EXPECT_FALSE(indicator->model().collapsed);
    clock.advance(3s);
    EXPECT_FALSE(indicator->model().collapsed);
    pointer = false;
    indicator->setDetailsOpen(true);
    EXPECT_TRUE(window().watching);
    clock.advance(6s);
    EXPECT_FALSE(indicator->model().collapsed);
    indicator->setDetailsOpen(false);
    EXPECT_FALSE(window().watching);
    clock.advance(10s);
    EXPECT_TRUE(indicator->model().collapsed);
}

TEST_F(SessionIndicatorTest, TrayModeTucksOnlyWithATrayIcon) {
    (void)UserDefaults::standard().set("bannerWhenSmall", "menubar");
    update(1);
    clock.advance(10s);
    EXPECT_FALSE(indicator->tucked()) << "no tray icon: the circle";
    EXPECT_TRUE(indicator->model().collapsed);

    trayIcon = true;
    SetUp();
    (void)UserDefaults::standard().set("bannerWhenSmall", "menubar");
    update(1);
    clock.advance(10s);
    EXPECT_TRUE(indicator->tucked());
    EXPECT_FALSE(window().visible);
    update(1, /*urgent=*/true);
    EXPECT_FALSE(indicator->tucked());
    EXPECT_TRUE(window().visible);
    indicator->shrink();
    EXPECT_TRUE(indicator->model().collapsed) << "urgent: a circle, never tucked";
    EXPECT_FALSE(indicator->tucked());
    indicator->hide();
    EXPECT_FALSE(indicator->hasWindow());
    EXPECT_EQ(indicator->sessionCount(), 0);
}

TEST_F(SessionIndicatorTest, RightAwayInTrayModeStartsTuckedUntilRevealed) {
    trayIcon = true;
    SetUp();
    (void)UserDefaults::standard().set("bannerWhenSmall", "menubar");
    (void)UserDefaults::standard().set("bannerShrinkAfter", -1);
    update(1);
    EXPECT_TRUE(indicator->tucked());
    EXPECT_EQ(window().shown, 0);
    indicator->reveal();
    EXPECT_FALSE(indicator->tucked());
    EXPECT_TRUE(window().visible);
    // The setting leaving the tray brings a tucked banner back as the circle.
    clock.advance(5s);
    EXPECT_TRUE(indicator->tucked());
    (void)UserDefaults::standard().set("bannerWhenSmall", "circle");
    clock.runUntilIdle();
    EXPECT_FALSE(indicator->tucked());
    EXPECT_TRUE(indicator->model().collapsed);
    EXPECT_EQ(window().frame().w, 42);
}

TEST_F(SessionIndicatorTest, RememberedPositionAndClamping) {
    (void)UserDefaults::standard().set("rememberBannerPosition", true);
    // 3 points outside the visible frame: that place, then held inside the screen.
    (void)UserDefaults::standard().set("indicatorTopLeft", Json::array({-3, 100}));
    update(1);
    EXPECT_EQ(window().frame(), (Rect{0, 100, 400, 44}));
    window().setFrame({1800, 1060, 400, 44});
    indicator->dragEnded();
    EXPECT_EQ(window().frame(), (Rect{1520, 1036, 400, 44}));
    EXPECT_EQ(UserDefaults::standard().object("indicatorTopLeft"), Json::array({1520.0, 1036.0}));
    indicator->hide();
    (void)UserDefaults::standard().set("indicatorTopLeft", Json::array({5000, 100}));  // on no screen: ignored
    update(1);
    EXPECT_EQ(window().frame(), (Rect{760, 36, 400, 44}));
    (void)UserDefaults::standard().set("indicatorTopLeft", Json::array({5000}));
    indicator->hide();
    update(1);
    EXPECT_EQ(window().frame(), (Rect{760, 36, 400, 44}));
}

TEST_F(SessionIndicatorTest, MicrophoneOnOpensTheCircle) {
    update(1);
    indicator->setCollapsed(true);
    indicator->setMicrophone(false, true);
    EXPECT_TRUE(indicator->model().collapsed);
    indicator->setMicrophone(true, true);
    EXPECT_FALSE(indicator->model().collapsed);
}

TEST(BannerDrag, ShortPressIsAClickLongerMovesWithoutTheButton) {
    BannerDrag drag;
    EXPECT_EQ(drag.press(100, 100, 10, 20), BannerDrag::Action::dispatch);
    EXPECT_EQ(drag.drag(102, 102), BannerDrag::Action::dispatch);  // 2.8 points
    EXPECT_EQ(drag.release(), BannerDrag::Action::dispatch);
    drag.press(100, 100, 10, 20);
    EXPECT_EQ(drag.drag(103, 104), BannerDrag::Action::releaseOutsideThenMove);  // 5 points
    EXPECT_EQ(drag.origin(), (std::pair{13.0, 24.0}));
    EXPECT_EQ(drag.drag(150, 100), BannerDrag::Action::move);
    EXPECT_EQ(drag.release(), BannerDrag::Action::dragEnded);
    EXPECT_EQ(drag.drag(1, 1), BannerDrag::Action::dispatch);
}

}  // namespace
}  // namespace kn
