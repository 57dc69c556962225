// The colour test's bookkeeping and the point colours on the manual clock, with a fake patch reader
// and the host's messages through the dispatch table.

#include "viewer/viewer_color_test.h"

#include <gtest/gtest.h>

#include "viewer/viewer_messages.h"
#include "viewer/viewer_test_fixture.h"

namespace kn::test {
namespace {

using namespace std::chrono_literals;
using ColorKind = ColorTest::State::Kind;

struct Kit final : ColorTestKit {
    std::vector<Reading> readings;  // one per reading, the last repeats
    int reads = 0;
    Reading lastRemote, lastShown;
    void measurePatches(ViewerController&, const Json&, bool, std::function<void(Reading)> done) override {
        const auto at = static_cast<std::size_t>(reads++);
        done(readings.empty() ? std::nullopt : readings[std::min(at, readings.size() - 1)]);
    }
    std::vector<std::pair<double, double>> patchPoints(const Json& patches) override {
        return std::vector<std::pair<double, double>>(patches.size(), {0.5, 0.5});
    }
    std::vector<ColorTest::Row> rows(const Json&, const std::vector<ColorTest::Channels>& reading, const Reading& remote,
                                     const Reading& shown, const std::optional<std::string>&) override {
        lastRemote = remote;
        lastShown = shown;
        std::vector<ColorTest::Row> out;
        for (std::size_t i = 0; i < reading.size(); ++i)
            out.push_back({std::to_string(i), {255, 0, 0}, reading[i], false, std::nullopt,
                           remote ? std::optional((*remote)[i]) : std::nullopt, std::nullopt});
        return out;
    }
    std::optional<ColorTest::PointColors::Colors> pointColors(ViewerController&, double, double, bool) override {
        return ColorTest::PointColors::Colors{{10, 20, 30}, {11, 21, 31}};
    }
};

struct ColorTests : ::testing::Test, ViewerParts {
    dispatch::ManualClock clock;
    std::shared_ptr<Kit> kit = std::make_shared<Kit>();
    std::shared_ptr<ViewerColorTest> test;
    ViewerController& start() {
        auto& v = make();
        ViewerMessages::Parts parts;
        parts.colorTest = [this](ViewerController&, const std::string& type, const Json& m) { test->take(type, m); };
        v.services.otherMessages = std::make_shared<ViewerMessages>(parts);
        connected();
        input->taken();  // what the start itself sent
        test = ViewerColorTest::make(viewer, kit);
        return v;
    }
    std::vector<Json> sent() {
        std::vector<Json> out;
        for (auto& b : input->taken()) out.push_back(parsed(b));
        return out;
    }
    static Json patches(int n) {
        Json list = Json::array();
        for (int i = 0; i < n; ++i) list.push_back({{"x", 0.1 * i}, {"y", 0.5}});
        return list;
    }
};

TEST_F(ColorTests, NoPatchesFromAnOlderHost) {
    start();
    test->start();
    EXPECT_EQ(sent(), (std::vector<Json>{{{"t", "color-test"}, {"on", true}}}));
    clock.advance(5900ms);
    EXPECT_EQ(test->colorTest.kind, ColorKind::waiting);
    clock.advance(200ms);
    EXPECT_EQ(test->colorTest.failure, "The remote Mac didn't show the test patches. It needs Kestrelon 0.20.82 or later.");
    test->start();
    viewer->handleChannelMessage({{"t", "color-test"}, {"patches", Json::array()}});
    EXPECT_EQ(test->colorTest.failure, "The remote Mac couldn't show the test patches.");
}

TEST_F(ColorTests, AStableReadingEndsAfterTwoUnchangedComparisons) {
    start();
    kit->readings = {std::vector<ColorTest::Channels>{{250, 0, 0}, {0, 0, 250}}, std::vector<ColorTest::Channels>{{251, 1, 0}, {0, 0, 251}}};
    test->shownColors = [](const std::vector<std::pair<double, double>>& points, const std::string& space, int n) -> ColorTestKit::Reading {
        EXPECT_EQ(space, "Display P3");
        EXPECT_EQ(n, 2);
        return std::vector<ColorTest::Channels>(points.size(), ColorTest::Channels{249, 0, 0});
    };
    test->start();
    viewer->handleChannelMessage({{"t", "color-test"}, {"patches", patches(2)}, {"displayICC", "Color LCD"}, {"os", "macOS 14.5"}});
    EXPECT_EQ(test->colorTest.kind, ColorKind::measuring);
    sent();
    clock.advance(2s);  // first reading: nothing to compare with
    clock.advance(1s);  // unchanged once
    EXPECT_TRUE(sent().empty());
    clock.advance(1s);  // unchanged twice: the host's capture is asked
    EXPECT_EQ(kit->reads, 3);
    EXPECT_EQ(sent(), (std::vector<Json>{{{"t", "color-test-sample"}}}));
    viewer->handleChannelMessage({{"t", "color-test-sample"}, {"colors", {{255, 0, 0}, {0, 0, 255}}}});
    ASSERT_EQ(test->colorTest.kind, ColorKind::done);
    EXPECT_EQ(sent(), (std::vector<Json>{{{"t", "color-test"}, {"on", false}}}));
    EXPECT_TRUE(kit->lastRemote);
    EXPECT_TRUE(kit->lastShown);
    ASSERT_EQ(test->details.size(), 16u);
    EXPECT_EQ(test->details[6], (std::pair<std::string, std::string>{"Measured after", "4 s"}));
    EXPECT_EQ(test->details[9], (std::pair<std::string, std::string>{"Remote macOS", "macOS 14.5"}));
    EXPECT_EQ(test->details[7].second, "123 456 789");
    // A late second answer changes nothing.
    clock.advance(3s);
    EXPECT_EQ(test->colorTest.kind, ColorKind::done);
}

TEST_F(ColorTests, AChangingReadingEndsAfterTheEleventhAndAMissingSampleIsLeftOut) {
    start();
    for (int i = 0; i < 11; ++i) kit->readings.push_back(std::vector<ColorTest::Channels>{{i * 2, 0, 0}});
    test->start();
    viewer->handleChannelMessage({{"t", "color-test"}, {"patches", patches(1)}});
    clock.advance(2s);
    for (int i = 0; i < 10; ++i) clock.advance(1s);
    EXPECT_EQ(kit->reads, 11);
    clock.advance(2s);  // no sample from the host
    ASSERT_EQ(test->colorTest.kind, ColorKind::done);
    EXPECT_FALSE(kit->lastRemote);
    EXPECT_EQ(test->details[6].second, "12 s");
}

TEST_F(ColorTests, NoPictureToMeasure) {
    start();
    test->start();
    viewer->handleChannelMessage({{"t", "color-test"}, {"patches", patches(1)}});
    sent();
    clock.advance(20s);
    EXPECT_EQ(test->colorTest.failure, "There was no picture to measure.");
    EXPECT_EQ(kit->reads, 11);
    EXPECT_EQ(sent(), (std::vector<Json>{{{"t", "color-test"}, {"on", false}}}));
}

TEST_F(ColorTests, ANewStartMakesTheOldRunsStepsInert) {
    start();
    kit->readings = {std::vector<ColorTest::Channels>{{1, 1, 1}}};
    test->start();
    viewer->handleChannelMessage({{"t", "color-test"}, {"patches", patches(1)}});
    clock.advance(2s);
    test->start();  // waiting again
    clock.advance(3s);
    EXPECT_EQ(kit->reads, 1);
    EXPECT_EQ(test->colorTest.kind, ColorKind::waiting);
}

TEST_F(ColorTests, PointColors) {
    auto& v = start();
    v.shown.measuringColor = true;
    test->setColorPicking(false);
    EXPECT_EQ(v.session.notice, ViewerColorTest::kPickHint);
    test->shownColors = [](const std::vector<std::pair<double, double>>&, const std::string& space, int) -> ColorTestKit::Reading {
        return std::vector<ColorTest::Channels>{space == "sRGB" ? ColorTest::Channels{9, 19, 29} : ColorTest::Channels{8, 18, 28}};
    };
    test->measurePoint(0.25, 0.75);
    EXPECT_FALSE(v.shown.measuringColor);
    EXPECT_FALSE(v.session.notice);
    auto out = sent();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0], (Json{{"t", "color-measure"}, {"x", 0.25}, {"y", 0.75}, {"id", 1}}));
    ASSERT_TRUE(test->pointColors->received);
    clock.advance(250ms);
    ASSERT_TRUE(test->pointColors->shown);
    EXPECT_EQ(test->pointColors->shown->srgb, (ColorTest::Channels{9, 19, 29}));
    v.handleChannelMessage({{"t", "color-measure"}, {"id", 2}, {"srgb", {1, 2, 3}}, {"p3", {1, 2, 3}}});
    EXPECT_FALSE(test->pointColors->remoteDone);
    v.handleChannelMessage({{"t", "color-measure"}, {"id", 1}, {"srgb", {1, 2, 3}}, {"p3", {1, 2}}});
    EXPECT_TRUE(test->pointColors->remoteDone);
    EXPECT_FALSE(test->pointColors->remote);  // not three integers each
    v.handleChannelMessage({{"t", "color-measure"}, {"id", 1}, {"srgb", {1, 2, 3}}, {"p3", {1, 2, 3}}});
    EXPECT_FALSE(test->pointColors->remote);  // one answer only
    EXPECT_EQ(ViewerColorTest::colorListText(ColorTest::Channels{255, 0, 12}), "255,0,12");
    EXPECT_EQ(ViewerColorTest::colorListText(std::nullopt), "-");
    EXPECT_EQ(ColorTest::difference({250, 0, 0}, {255, 3, 0}), 5);
}

}  // namespace
}  // namespace kn::test
