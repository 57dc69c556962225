#include "picture/overlay/pointer_overlay.h"

#include <gtest/gtest.h>

namespace kn {
namespace {

struct FakeWindow : PointerOverlay::Window {
    std::uint32_t colour;
    std::int64_t id;
    double x = 0, y = 0;
    bool visible = false, ring = false;
    double progress = 0;
    std::vector<double> progresses;
    void moveTip(double px, double py) override {
        x = px;
        y = py;
    }
    void orderFront() override { visible = true; }
    void orderOut() override { visible = false; }
    bool isVisible() const override { return visible; }
    void setRing(bool v, double p) override {
        ring = v;
        progress = p;
        progresses.push_back(p);
    }
    std::int64_t number() const override { return id; }
};

struct PointerOverlayTest : ::testing::Test {
    dispatch::ManualClock clock;
    std::int64_t nextId = 100;
    std::set<std::uint32_t> excluded;
    int changed = 0;
    PointerOverlay overlay{[this](const PointerOverlay::Technician&, std::uint32_t colour) {
        auto w = std::make_unique<FakeWindow>();
        w->colour = colour;
        w->id = nextId++;
        return w;
    }};
    PointerOverlayTest() {
        overlay.onCaptureExclusion = [this](std::uint32_t n, bool add) {
            if (add) excluded.insert(n);
            else excluded.erase(n);
        };
        overlay.onWindowsChanged = [this] { ++changed; };
    }
    FakeWindow* w(const std::string& s) { return static_cast<FakeWindow*>(overlay.window(s)); }
};

TEST_F(PointerOverlayTest, ColoursFollowTheWindowCount) {
    for (std::string s : {"a", "b", "c", "d", "e"}) overlay.show(s, {s, std::nullopt}, 10, 10);
    EXPECT_EQ(w("a")->colour, 0x007AFFu);
    EXPECT_EQ(w("b")->colour, 0xFF6B00u);
    EXPECT_EQ(w("e")->colour, 0x007AFFu);
    EXPECT_EQ(excluded.size(), 5u);
    EXPECT_EQ(changed, 5);
    for (std::string s : {"c", "d", "e", "a"}) overlay.remove(s);
    overlay.show("f", {"f", std::nullopt}, 0, 0);  // one window left: orange again
    EXPECT_EQ(w("f")->colour, 0xFF6B00u);
    EXPECT_EQ(excluded.size(), 2u);
}

TEST_F(PointerOverlayTest, HidesFourSecondsAfterTheLastMoveAndAClickKeepsItLonger) {
    overlay.show("a", {"Ann", std::nullopt}, 50, -20);  // above the main display
    EXPECT_EQ(w("a")->y, -20);
    clock.advance(std::chrono::seconds(3));
    overlay.show("a", {"Ann", std::nullopt}, 60, 20);
    clock.advance(std::chrono::seconds(3));
    EXPECT_TRUE(w("a")->visible);
    overlay.click("a");
    EXPECT_TRUE(w("a")->ring);
    clock.advance(std::chrono::milliseconds(560));
    EXPECT_FALSE(w("a")->ring);
    EXPECT_DOUBLE_EQ(w("a")->progresses[w("a")->progresses.size() - 2], 1);  // the ring reached its end
    clock.advance(std::chrono::milliseconds(3400));
    EXPECT_TRUE(w("a")->visible);
    clock.advance(std::chrono::milliseconds(100));
    EXPECT_FALSE(w("a")->visible);
    overlay.click("a");  // not visible: nothing
    EXPECT_FALSE(w("a")->ring);
    overlay.show("a", {"Ann", std::nullopt}, 1, 1);  // same window, shown again
    EXPECT_TRUE(w("a")->visible);
    overlay.hide("a");
    EXPECT_FALSE(w("a")->visible);
    overlay.remove("a");
    overlay.remove("a");
    EXPECT_TRUE(excluded.empty());
}

TEST_F(PointerOverlayTest, ArrowAndRing) {
    auto a = PointerOverlay::arrow(18, 26);
    ASSERT_EQ(a.size(), 7u);
    EXPECT_EQ(a[0], (std::pair<double, double>{1, 1}));
    EXPECT_DOUBLE_EQ(a[3].second, 25);
    EXPECT_DOUBLE_EQ(PointerOverlay::ringProgress(0.25), 0.75);
    EXPECT_DOUBLE_EQ(PointerOverlay::ringProgress(0.6), 1);
}

}  // namespace
}  // namespace kn
