// The colour test's readings of the received picture and its rows.

#include "viewer/viewer_color_kit.h"

#include <gtest/gtest.h>
#include <lcms2.h>

#include "platform/crypto/base64.h"
#include "platform/webrtc/video.h"
#include "viewer/viewer_test_fixture.h"

namespace kn::test {
namespace {

// A frame whose left half is dark and right half light (grey, full-range I420).
std::shared_ptr<webrtc::VideoFrame> halves(int w, int h, std::uint8_t left, std::uint8_t right) {
    auto frame = std::make_shared<webrtc::VideoFrame>();
    frame->width = w;
    frame->height = h;
    frame->i420.assign(std::size_t(w) * h + 2 * std::size_t((w + 1) / 2) * ((h + 1) / 2), 128);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) frame->i420[std::size_t(y) * w + x] = x < w / 2 ? left : right;
    return frame;
}

TEST(PictureColorKit, SquaresAreCutToThePicture) {
    auto ramp = [](int x, int y) { return std::array<int, 3>{x, y, x + y}; };
    EXPECT_EQ(PictureColorKit::squareMean(10, 10, 0.5, 0.5, 2, ramp), (std::array<int, 3>{5, 5, 10}));
    // At the corner only the 3 × 3 pixels inside count: mean of 0, 1, 2 is 1.
    EXPECT_EQ(PictureColorKit::squareMean(10, 10, 0, 0, 2, ramp), (std::array<int, 3>{1, 1, 2}));
    EXPECT_EQ(PictureColorKit::squareMean(10, 10, 1, 1, 0, ramp), (std::array<int, 3>{9, 9, 18}));
    EXPECT_FALSE(PictureColorKit::squareMean(0, 10, 0.5, 0.5, 2, ramp));
    EXPECT_FALSE(PictureColorKit::squareMean(10, 10, std::nan(""), 0.5, 2, ramp));

    auto patches = PictureColorKit::readPatches(Json::parse(R"([{"x": 0.25, "y": 0.5, "r": 10, "g": 20, "b": 300, "p3": true},
                                                                 {"x": "a", "r": 1.5}, 7])"));
    ASSERT_EQ(patches.size(), 3u);
    EXPECT_EQ(patches[0].color, (std::array<int, 3>{10, 20, 255}));
    EXPECT_TRUE(patches[0].p3);
    EXPECT_EQ(patches[1].x, 0);
    EXPECT_EQ(patches[1].color, (std::array<int, 3>{0, 0, 0}));
    EXPECT_FALSE(patches[2].p3);
}

// The patches read from the latest frame (in their own space), and none without a picture; rows pair
// the host's capture and this screen's colours only when their counts match, and the remote display's
// profile gives the colour it can show.
TEST(PictureColorKit, ReadsTheFrameAndMakesRows) {
    dispatch::ManualClock clock;
    ViewerParts parts;
    auto& v = parts.make();
    PictureColorKit kit;
    const Json patches = Json::parse(R"([{"x": 0.2, "y": 0.5, "r": 16, "g": 16, "b": 16},
                                         {"x": 0.8, "y": 0.5, "r": 235, "g": 235, "b": 235},
                                         {"x": 0.8, "y": 0.5, "r": 255, "g": 0, "b": 0, "p3": true}])");
    ColorTestKit::Reading got;
    kit.measurePatches(v, patches, false, [&](ColorTestKit::Reading r) { got = std::move(r); });
    EXPECT_FALSE(got);
    {
        std::lock_guard lock(v.recording.frameLock);
        v.recording.latestFrame = halves(64, 32, 30, 220);
    }
    kit.measurePatches(v, patches, false, [&](ColorTestKit::Reading r) { got = std::move(r); });
    ASSERT_TRUE(got);
    ASSERT_EQ(got->size(), 3u);
    EXPECT_EQ((*got)[0][0], (*got)[0][2]);          // grey stays grey
    EXPECT_LT((*got)[0][0] + 100, (*got)[1][0]);    // dark half, light half
    auto point = kit.pointColors(v, 0.8, 0.5, false);
    ASSERT_TRUE(point);
    EXPECT_EQ(point->srgb, (*got)[1]);

    cmsUInt32Number size = 0;
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsSaveProfileToMem(srgb, nullptr, &size);
    std::vector<std::uint8_t> icc(size);
    cmsSaveProfileToMem(srgb, icc.data(), &size);
    cmsCloseProfile(srgb);
    const auto profile = crypto::base64Encode(crypto::ByteView(icc.data(), icc.size()));

    const std::vector<ColorTest::Channels> remote{{1, 1, 1}, {2, 2, 2}, {3, 3, 3}};
    const std::vector<ColorTest::Channels> shownP3{{10, 10, 10}, {200, 200, 200}, {234, 51, 35}};
    auto rows = kit.rows(patches, *got, remote, shownP3, profile);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[2].id, "2");
    EXPECT_TRUE(rows[2].p3);
    EXPECT_EQ(rows[1].remote, remote[1]);
    EXPECT_EQ(rows[2].shown, shownP3[2]);            // a P3 row takes this screen's P3 colour as it is
    EXPECT_EQ(rows[1].shown, (ColorTest::Channels{200, 200, 200}));  // grey is grey in both spaces
    ASSERT_TRUE(rows[0].display && rows[2].display);
    EXPECT_LE(ColorTest::difference(*rows[0].display, rows[0].expected), 1);
    EXPECT_GE(ColorTest::difference(*rows[2].display, rows[2].expected), 4);  // P3 red beyond an sRGB screen

    auto plain = kit.rows(patches, *got, std::vector<ColorTest::Channels>{{1, 1, 1}}, std::nullopt, "not base64!");
    ASSERT_EQ(plain.size(), 3u);
    EXPECT_FALSE(plain[0].remote);
    EXPECT_FALSE(plain[0].shown);
    EXPECT_FALSE(plain[0].display);
    EXPECT_TRUE(kit.rows(patches, {{1, 2, 3}}, std::nullopt, std::nullopt, std::nullopt).empty());
}

}  // namespace
}  // namespace kn::test
