// Drawing on the remote screen, the colour measurement with its three sources, the colour test's
// time-out, the small prompts and the monitor and browser links, on fakes and the manual clock.

#include <gtest/gtest.h>

#include "viewer/viewer_test_fixture.h"

namespace kn::test {
namespace {

using namespace std::chrono_literals;
using Kind = ViewerController::Phase::Kind;

struct Drawing : ::testing::Test, ViewerParts {
    dispatch::ManualClock clock;
    ViewerController& start() {
        auto& v = make();
        connected();
        clock.runUntilIdle();
        input->taken();
        return v;
    }
    std::vector<Json> sent() {
        clock.runUntilIdle();
        std::vector<Json> out;
        for (auto& b : input->taken()) out.push_back(parsed(b));
        return out;
    }
};

TEST_F(Drawing, StrokesTravelAndUndo) {
    auto& v = start();
    v.shown.annotationColor = "#00ff00";
    v.drawPoint(1, 0.1, 0.1);  // no stroke under way
    EXPECT_TRUE(sent().empty());
    v.drawPoint(0, 0.1, 0.2);
    v.drawPoint(2, 0.3, 0.4);
    auto m = sent();
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m[0]["pts"], Json::parse("[[0.1,0.2]]"));
    EXPECT_EQ(m[0]["end"], false);
    EXPECT_EQ(m[1]["end"], true);
    EXPECT_EQ(m[0]["id"], m[1]["id"]);
    EXPECT_EQ(m[1]["color"], "#00ff00");
    ASSERT_EQ(v.drawing.annotations.strokes().size(), 1u);
    EXPECT_EQ(v.drawing.annotations.strokes()[0].points.size(), 2u);
    EXPECT_TRUE(v.drawing.annotations.strokes()[0].finished.has_value());

    v.drawShape({{0.5, 0.5}});  // one point: nothing
    EXPECT_TRUE(sent().empty());
    v.drawShape({{0.123456, 0.5}, {-0.000005, 0.7}});
    m = sent();
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0]["pts"], Json::parse("[[0.12346,0.5],[-0.00001,0.7]]"));
    const auto shape = m[0]["id"].get<std::string>();

    v.undoStroke();
    EXPECT_EQ(sent(), std::vector<Json>{(Json{{"t", "draw-remove"}, {"ids", {shape}}})});
    v.clearDrawing();
    v.undoStroke();  // nothing left
    v.clearDrawing();  // always sent
    EXPECT_EQ(sent(), (std::vector<Json>{{{"t", "draw-clear"}}, {{"t", "draw-clear"}}}));
}

// Values from colorjs.io (srgb → p3, clamped and rounded to 8 bits).
// A fading stroke shows fully for 6.5 s after it ended and is gone at 8 s; colour texts read as hex.
TEST(AnnotationModelFade, OpacityRemovalAndColours) {
    AnnotationModel model;
    model.apply("a", {{0.1, 0.1}}, "#0a84ff", 100.0, true);
    model.apply("b", {{0.2, 0.2}}, "#0a84ff", std::nullopt, true);  // still being drawn
    model.apply("c", {{0.3, 0.3}}, "#0a84ff", 100.0, false);
    EXPECT_TRUE(model.hasFadingStroke());
    const auto& a = model.strokes()[0];
    for (auto [at, alpha] : std::vector<std::pair<double, double>>{{100, 1}, {106.49, 1}, {107.25, 0.5}, {108, 0}, {120, 0}})
        EXPECT_NEAR(strokeOpacity(a, at), alpha, 1e-9) << at;
    EXPECT_EQ(strokeOpacity(model.strokes()[1], 200), 1);
    EXPECT_FALSE(model.removeFaded(108));
    EXPECT_TRUE(model.removeFaded(108.01));
    ASSERT_EQ(model.strokes().size(), 2u);
    EXPECT_EQ(model.strokes()[0].id, "b");
    EXPECT_FALSE(model.hasFadingStroke());

    for (auto [text, rgb] : std::vector<std::pair<std::string, std::uint32_t>>{
             {"#0a84ff", 0x0a84ff}, {"##ff3b30#", 0xff3b30}, {" 0x34c759", 0x34c759}, {"#12zz", 0x12}, {"red", 0}, {"", 0}, {"###", 0}})
        EXPECT_EQ(rgbFromHex(text), rgb) << text;
}

TEST(ColorMeasure, SrgbToDisplayP3MatchesTheReference) {
    const std::vector<std::pair<std::array<int, 3>, std::array<int, 3>>> cases{
        {{255, 0, 0}, {234, 51, 35}},     {{0, 255, 0}, {117, 251, 76}},   {{0, 0, 255}, {0, 0, 245}},
        {{255, 255, 255}, {255, 255, 255}}, {{0, 0, 0}, {0, 0, 0}},        {{128, 64, 32}, {120, 67, 39}},
        {{10, 200, 150}, {91, 197, 153}}, {{255, 59, 48}, {235, 78, 61}}, {{1, 2, 3}, {1, 2, 3}},
        {{240, 240, 10}, {240, 240, 80}}};
    for (auto& [srgb, p3] : cases) EXPECT_EQ(srgbToP3(srgb), p3) << srgb[0] << "," << srgb[1] << "," << srgb[2];
}

TEST_F(Drawing, AMeasurementTakesItsOwnRunsAnswersOnly) {
    auto& v = start();
    // A grey video frame: the received colour is read from it.
    auto frame = std::make_shared<webrtc::VideoFrame>();
    frame->width = 4;
    frame->height = 4;
    frame->i420.assign(16 + 8, 128);
    v.videoFrameArrived(frame);
    v.shown.measuringColor = true;
    v.setNotice(std::string(ViewerController::kMeasureHint));
    v.measureColor(0.5, 0.5);
    EXPECT_FALSE(v.shown.measuringColor);
    EXPECT_FALSE(v.session.notice.has_value());
    ASSERT_TRUE(v.drawing.pointColors && v.drawing.pointColors->received);
    const auto grey = v.drawing.pointColors->received->srgb;
    EXPECT_NEAR(grey[0], 128, 20);
    EXPECT_EQ(grey[0], grey[1]);
    auto m = sent();
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0], (Json{{"t", "color-measure"}, {"x", 0.5}, {"y", 0.5}, {"id", 1}}));
    clock.advance(250ms);
    EXPECT_EQ(v.drawing.pointColors->shown, v.drawing.pointColors->received);

    // A second measurement: the first one's answer is stale; a wrong-typed answer changes nothing.
    v.measureColor(0.1, 0.1);
    v.takeRemoteColors({{"t", "color-measure"}, {"id", 1}, {"srgb", {1, 2, 3}}, {"p3", {1, 2, 3}}});
    v.takeRemoteColors({{"t", "color-measure"}, {"id", 2}, {"srgb", {1, 2, "3"}}, {"p3", {1, 2, 3}}});
    EXPECT_FALSE(v.drawing.pointColors->remote.has_value());
    EXPECT_FALSE(v.drawing.pointColors->remoteDone);
    v.takeRemoteColors({{"t", "color-measure"}, {"id", 2}, {"srgb", {1, 2, 3}}, {"p3", {4, 5, 6}}});
    EXPECT_EQ(v.drawing.pointColors->remote, (PointColors::Colors{{1, 2, 3}, {4, 5, 6}}));

    // Without an answer the wait for the host ends after 2 s.
    v.measureColor(0.2, 0.2);
    clock.advance(2s);
    EXPECT_TRUE(v.drawing.pointColors->remoteDone);
    EXPECT_FALSE(v.drawing.pointColors->remote.has_value());
}

TEST_F(Drawing, PromptsAndTheColourTest) {
    auto& v = start();
    v.askFileAccess();
    v.askFileAccess();
    v.setViewOnly(true);
    v.startColorTest();
    auto m = sent();
    ASSERT_EQ(m.size(), 4u);
    EXPECT_EQ(m[0], (Json{{"t", "ask-files"}}));
    EXPECT_EQ(m[1]["t"], "mods");  // every modifier released before watching only
    EXPECT_EQ(m[2], (Json{{"t", "viewonly"}, {"on", true}}));
    EXPECT_EQ(m[3], (Json{{"t", "color-test"}, {"on", true}}));
    EXPECT_EQ(v.drawing.colorTest, ViewerController::ColorTestState::waiting);
    clock.advance(6s);
    EXPECT_EQ(v.drawing.colorTest, ViewerController::ColorTestState::failed);

    v.connect.twoFactorPrompt = "Code?";
    v.twoFactorAnswered("123 456");
    EXPECT_EQ(v.connect.twoFactorCode, "123456");
    EXPECT_FALSE(v.connect.twoFactorPrompt.has_value());
    v.twoFactorAnswered(std::nullopt);
    EXPECT_EQ(v.session.phase, ViewerController::Phase::ended("Two-factor code not entered."));
}

TEST_F(Drawing, MonitorLinksWaitForTheDisplayList) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
        {"2", "b"}, {"+1", "a"}, {"all", "0"}, {"4", std::nullopt}, {"0", std::nullopt}, {"-1", std::nullopt},
        {"abc", std::nullopt}, {"1x", std::nullopt}};
    for (auto& [wish, shown] : cases) {
        auto& v = start();
        v.followLink(wish, std::nullopt);
        EXPECT_TRUE(v.drawing.linkedMonitor.has_value()) << wish;  // no display list yet
        v.view.displays = Json::parse(R"([{"id":"a"},{"id":"b"},{"id":"c"}])");
        input->taken();
        v.followMonitorLink();
        EXPECT_FALSE(v.drawing.linkedMonitor.has_value());
        auto m = sent();
        if (shown) {
            ASSERT_FALSE(m.empty()) << wish;
            EXPECT_EQ(m.back(), (Json{{"t", "display"}, {"id", *shown}})) << wish;
        } else {
            EXPECT_EQ(v.session.notice, "This computer has no monitor " + wish + ".") << wish;
        }
    }
}

TEST_F(Drawing, ABrowseLinkOpensOnceTheFactsAreKnown) {
    for (auto [version, control, opens] : std::vector<std::tuple<std::string, bool, bool>>{
             {"0.20.185", true, true}, {"0.20.184", true, false}, {"0.20.185", false, false}}) {
        auto& v = make();
        std::vector<std::optional<std::string>> opened;
        v.services.openRemoteBrowser = [&](ViewerController&, const std::optional<std::string>& a) { opened.push_back(a); };
        v.followLink(std::nullopt, "");
        clock.advance(2s);
        EXPECT_TRUE(opened.empty());  // not connected yet
        connected();
        RemoteInfo info;
        info.details["app_version"] = std::string(version);
        v.session.remoteInfo = info;
        v.session.remotePermissions = {{"control", control}};
        clock.advance(500ms);
        clock.advance(2s);
        EXPECT_EQ(opened.size(), opens ? 1u : 0u) << version;
        if (opens) EXPECT_EQ(opened[0], std::nullopt);
        else EXPECT_EQ(v.session.notice->substr(0, 39), "The browser through this computer isn't");
    }
}

}  // namespace
}  // namespace kn::test
