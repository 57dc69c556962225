#include "picture/capture/cursor_tracker.h"

#include <gtest/gtest.h>
#include <png.h>

#include "testing/x_client.h"
#include "testing/xvfb.h"

namespace kn {
namespace {

using namespace std::chrono_literals;

std::string unbase64(const std::string& text) {
    std::string out;
    int bits = 0, value = 0;
    for (char c : text) {
        const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        const char* at = std::strchr(digits, c);
        if (c == '=' || !at) break;
        value = (value << 6) | int(at - digits);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += char((value >> bits) & 0xFF);
        }
    }
    return out;
}

class CursorTrackerTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!x.ok()) GTEST_SKIP() << "no Xvfb";
        setenv("DISPLAY", x.display().c_str(), 1);
        display::forgetCachedMonitors();
        client = std::make_unique<testing::XClient>(x.display());
        tracker = CursorTracker::make();
        tracker->displayID = display::mainDisplayID();
        tracker->send = [this](const nlohmann::json& m, display::DisplayID d) { sent.push_back({m, d}); };
    }
    void TearDown() override {
        unsetenv("DISPLAY");
        display::forgetCachedMonitors();
    }
    std::vector<nlohmann::json> messages(const char* type) {
        std::vector<nlohmann::json> out;
        for (auto& [m, d] : sent)
            if (m["t"] == type) out.push_back(m);
        return out;
    }
    testing::Xvfb x{1280, 800};
    std::unique_ptr<testing::XClient> client;
    std::shared_ptr<CursorTracker> tracker;
    std::vector<std::pair<nlohmann::json, display::DisplayID>> sent;
};

TEST_F(CursorTrackerTest, MovesGivePositionsToFiveDecimals) {
    client->warp(123, 45);
    tracker->tick();
    auto cpos = messages("cpos");
    ASSERT_EQ(cpos.size(), 1u);
    EXPECT_EQ(cpos[0].dump(), R"({"t":"cpos","x":0.09609,"y":0.05625})");
    tracker->tick();
    EXPECT_EQ(messages("cpos").size(), 1u);  // no move, nothing sent
    client->warp(124, 45);
    tracker->tick();
    EXPECT_EQ(messages("cpos").size(), 2u);
}

TEST_F(CursorTrackerTest, InjectedMovesAreMarked) {
    std::optional<display::Point> injected = display::Point{500, 300};
    tracker->lastInjectedPoint = [&] { return injected; };
    client->fakeMotion(501, 298);
    tracker->tick();
    auto cpos = messages("cpos");
    ASSERT_EQ(cpos.size(), 1u);
    EXPECT_EQ(cpos[0]["by"], "t");
    client->warp(900, 700);  // the customer's own mouse
    tracker->tick();
    cpos = messages("cpos");
    ASSERT_EQ(cpos.size(), 2u);
    EXPECT_FALSE(cpos[1].contains("by"));
}

TEST_F(CursorTrackerTest, ShapeChangeGivesAPngOfTheCursor) {
    dispatch::ManualClock clock;
    client->setCursorGlyph(68);
    tracker->start();
    clock.advance(60ms);
    auto shapes = messages("cursor");
    ASSERT_EQ(shapes.size(), 1u);
    auto source = capture::openX11Source(x.display());
    ASSERT_TRUE(source);
    auto cursor = (*source)->cursorImage();
    ASSERT_TRUE(cursor);
    std::string png = unbase64(shapes[0]["png"].get<std::string>());
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_memory(&image, png.data(), png.size()));
    image.format = PNG_FORMAT_RGBA;
    std::vector<std::uint8_t> rgba(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr));
    ASSERT_EQ(int(image.width), cursor->width);
    ASSERT_EQ(int(image.height), cursor->height);
    int opaque = 0;
    for (std::size_t i = 0; i < cursor->argb.size(); ++i) {
        std::uint32_t p = cursor->argb[i];
        ASSERT_EQ(rgba[4 * i + 3], p >> 24);
        if ((p >> 24) == 255) {
            ++opaque;
            ASSERT_EQ(rgba[4 * i], (p >> 16) & 0xFF);
            ASSERT_EQ(rgba[4 * i + 2], p & 0xFF);
        }
    }
    EXPECT_GT(opaque, 0);
    EXPECT_DOUBLE_EQ(shapes[0]["w"].get<double>(), cursor->width / 1280.0);
    EXPECT_DOUBLE_EQ(shapes[0]["hy"].get<double>(), cursor->hotY / 1280.0);
    // Unchanged: no second picture; after stop and start it comes again.
    clock.advance(200ms);
    EXPECT_EQ(messages("cursor").size(), 1u);
    tracker->stop();
    tracker->start();
    clock.advance(60ms);
    EXPECT_EQ(messages("cursor").size(), 2u);
    tracker->stop();
}

TEST_F(CursorTrackerTest, NoCursorShowsTheArrowOnlyInTheLoginWindowAgent) {
    auto screen = std::make_shared<capture::SyntheticSource>(1280, 800);  // no cursor image
    for (bool agent : {false, true}) {
        sent.clear();
        auto bare = CursorTracker::make([screen]() -> Result<std::shared_ptr<capture::Source>> { return screen; });
        bare->displayID = display::mainDisplayID();
        bare->loginWindowAgent = agent;
        bare->send = [this](const nlohmann::json& m, display::DisplayID d) { sent.push_back({m, d}); };
        for (int i = 0; i < 3; ++i) bare->tick();
        auto shapes = messages("cursor");
        ASSERT_EQ(shapes.size(), agent ? 1u : 0u);
        if (!agent) continue;
        auto arrow = CursorTracker::standardArrow();
        EXPECT_EQ(unbase64(shapes[0]["png"].get<std::string>()), *CursorTracker::cursorPNG(arrow));
        EXPECT_DOUBLE_EQ(shapes[0]["w"].get<double>(), 12 / 1280.0);
        EXPECT_DOUBLE_EQ(shapes[0]["hx"].get<double>(), 0);
    }
}

TEST_F(CursorTrackerTest, StopLetsGoOfTheDisplayConnection) {
    // The tracker stops with the last session: its own X connection must not outlive it.
    std::vector<std::weak_ptr<capture::Source>> opened;
    auto counted = CursorTracker::make([&]() -> Result<std::shared_ptr<capture::Source>> {
        auto source = capture::openX11Source();
        if (!source) return std::unexpected(source.error());
        std::shared_ptr<capture::Source> shared(std::move(*source));
        opened.push_back(shared);
        return shared;
    });
    counted->displayID = display::mainDisplayID();
    counted->send = [](const nlohmann::json&, display::DisplayID) {};
    counted->tick();
    counted->tick();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_FALSE(opened[0].expired());
    counted->stop();
    EXPECT_TRUE(opened[0].expired());
    counted->tick();
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_FALSE(opened[1].expired());
}

TEST_F(CursorTrackerTest, OtherDisplayIsNamed) {
    ASSERT_TRUE(x.setMonitors("640x800+0+0", "640x800+640+0"));
    display::forgetCachedMonitors();
    auto ids = display::activeDisplayIDs();
    ASSERT_EQ(ids.size(), 2u);
    tracker->displayID = ids[0];
    tracker->otherDisplays = {ids[1]};
    client->warp(960, 400);
    tracker->tick();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].second, ids[0]);
    EXPECT_EQ(sent[0].first["x"], 1.5);
    EXPECT_EQ(sent[0].first["d"], std::to_string(ids[1]));
    EXPECT_EQ(sent[1].second, ids[1]);
    EXPECT_EQ(sent[1].first["x"], 0.5);
    EXPECT_FALSE(sent[1].first.contains("d"));
}

}  // namespace
}  // namespace kn
