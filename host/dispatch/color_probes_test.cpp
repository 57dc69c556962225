#include "host/dispatch/color_probes.h"

#include <gtest/gtest.h>

#include "host/dispatch/host_control.h"
#include "host/dispatch/sent_session.h"
#include "picture/capture/pixel_buffer.h"

namespace kn {
namespace {

// A 4 x 2 picture: its left half one colour, its right half another, written as the capture writes them.
std::shared_ptr<PixelBuffer> twoColours(std::uint32_t left, std::uint32_t right) {
    static thread_local std::vector<std::uint8_t> pixels;
    pixels.assign(32, 0);
    capture::Image image;
    image.width = 4, image.height = 2, image.stride = 16;
    image.data = pixels.data();
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x) {
            std::uint32_t rgb = x < 2 ? left : right;
            auto* p = &pixels[static_cast<std::size_t>(y) * 16 + x * 4];
            p[0] = rgb & 255, p[1] = (rgb >> 8) & 255, p[2] = (rgb >> 16) & 255, p[3] = 255;
        }
    auto out = std::make_shared<PixelBuffer>();
    convertBGRA(image, *out);
    return out;
}

// The picture holds 8-bit luma and chroma, so a colour comes back within one step.
void near(const std::array<int, 3>& got, const std::array<int, 3>& want) {
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], want[i], 1) << i;
}

TEST(ColorProbes, MeasuresInSRGBAndDisplayP3) {
    // Display P3 values of sRGB primaries and grey as colour-management references give them.
    auto red = *measurePoint(*twoColours(0xFF0000, 0x808080), 0.1, 0.5);
    near(red.srgb, {255, 0, 0});
    near(red.p3, {234, 51, 35});
    auto grey = *measurePoint(*twoColours(0xFF0000, 0x808080), 0.9, 0.5);
    near(grey.srgb, {128, 128, 128});
    near(grey.p3, grey.srgb);
    EXPECT_FALSE(measurePoint(PixelBuffer{}, 0.5, 0.5));
    EXPECT_FALSE(measurePoint(*twoColours(0, 0), std::nan(""), 0.5));
    // Points outside the picture are taken at its edge.
    EXPECT_EQ(measurePoint(*twoColours(0xFF0000, 0x808080), -3, 7)->srgb, red.srgb);
}

TEST(ColorProbes, AnswersWithTheRequestsIdOrNoPicture) {
    dispatch::ManualClock clock;
    std::shared_ptr<const PixelBuffer> picture;
    bool wideAsked = false;
    int applied = 0;
    HostControl::Parts parts;
    parts.colors.lastPicture = [&](const ControlledSession&, std::function<void(std::shared_ptr<const PixelBuffer>)> take) {
        take(picture);
    };
    parts.colors.wideFrames = [&] { return wideAsked = true; };
    parts.colors.applyWideColor = [&] { ++applied; };
    HostControl control(ControlDispatcher::Services{}, std::move(parts));
    auto session = std::make_shared<testing::SentSession>("S", TechnicianIdentity{}, ControlledSession::Mode::screen, false);
    ControlFacts facts;
    auto send = [&](const Json& m) {
        control.dispatcher.handleControlMessage(m, session, facts);
        clock.runUntilIdle();
    };
    send({{"t", "color-measure"}, {"x", 0.5}, {"y", 0.5}});
    picture = twoColours(0x00FF00, 0x00FF00);
    send({{"t", "color-measure"}, {"x", 0}, {"y", 0}, {"id", 7}});
    send({{"t", "color-measure"}, {"x", 0}});  // no y: dropped
    facts.mode = ControlledSession::Mode::files;
    send({{"t", "color-measure"}, {"x", 0}, {"y", 0}});  // screen mode only
    ASSERT_EQ(session->sent.size(), 2u);
    EXPECT_EQ(session->sent[0], (Json{{"t", "color-measure"}, {"id", 0}, {"error", "no picture"}}));
    EXPECT_EQ(session->sent[1]["id"], 7);
    near(session->sent[1]["srgb"].get<std::array<int, 3>>(), {0, 255, 0});

    session->sent.clear();
    send({{"t", "video-colors"}});
    EXPECT_TRUE(session->sent.empty());
    EXPECT_EQ(session->wideVideo, false);
    send({{"t", "video-colors"}, {"wide", true}});
    EXPECT_EQ(session->sent, (std::vector<Json>{{{"t", "video-p3"}, {"on", true}}}));
    EXPECT_EQ(session->wideVideo, true);
    EXPECT_TRUE(wideAsked);
    EXPECT_EQ(applied, 2);
}

}  // namespace
}  // namespace kn

namespace kn {
namespace {

TEST(ColorProbes, TheColourTestsFacts) {
    dispatch::ManualClock clock;
    int hidden = 0;
    bool screenHidden = false;
    std::vector<std::uint32_t> shownOn;
    HostControl::Parts parts;
    auto& c = parts.colors;
    c.displayID = [] { return 9u; };
    c.activeDisplayIDs = [] { return std::vector<std::uint32_t>{1, 2}; };
    c.runsPictureCodec = [](const ControlledSession& s) { return s.id == "codec"; };
    c.displayName = [](std::uint32_t id) { return "M" + std::to_string(id); };
    c.displayICC = [](std::uint32_t id) { return id == 1 ? std::vector<std::uint8_t>{0xFF, 0xD8, 0xFF} : std::vector<std::uint8_t>{}; };
    c.version = "3.1";
    c.os = "Debian GNU/Linux 12 (bookworm)";
    c.captureInfo = [](const ControlledSession&) { return std::string("X11 shared memory 1280x800"); };
    c.screenHidden = [&] { return screenHidden; };
    c.showPatches = [&](std::uint32_t id) {
        shownOn.push_back(id);
        return Json::array({{{"x", 0.1}, {"y", 0.2}, {"rgb", {255, 0, 0}}}});
    };
    c.hidePatches = [&] { ++hidden; };
    HostControl control(ControlDispatcher::Services{}, std::move(parts));
    auto plain = std::make_shared<testing::SentSession>("plain", TechnicianIdentity{}, ControlledSession::Mode::screen, true);
    auto codec = std::make_shared<testing::SentSession>("codec", TechnicianIdentity{}, ControlledSession::Mode::screen, true);
    ControlFacts facts;
    facts.allowControl = true;
    auto send = [&](const std::shared_ptr<testing::SentSession>& s, const Json& m) {
        control.dispatcher.handleControlMessage(m, s, facts);
        clock.runUntilIdle();
    };
    send(plain, {{"t", "color-test"}});
    EXPECT_EQ(hidden, 1);
    EXPECT_TRUE(plain->sent.empty());
    send(plain, {{"t", "color-test"}, {"on", true}});
    send(codec, {{"t", "color-test"}, {"on", true}});  // the captured display is gone: the main one
    screenHidden = true;
    send(codec, {{"t", "color-test"}, {"on", true}});
    facts.viewOnly = true;
    send(plain, {{"t", "color-test"}, {"on", true}});  // without control: nothing
    EXPECT_EQ(shownOn, (std::vector<std::uint32_t>{9, 1}));
    ASSERT_EQ(plain->sent.size(), 1u);
    EXPECT_EQ(plain->sent[0], (Json{{"t", "color-test"},
                                    {"patches", Json::array({{{"x", 0.1}, {"y", 0.2}, {"rgb", {255, 0, 0}}}})},
                                    {"version", "3.1"},
                                    {"os", "Debian GNU/Linux 12 (bookworm)"},
                                    {"display", "M9"},
                                    {"displayICC", ""},
                                    {"capture", "X11 shared memory 1280x800"}}));
    ASSERT_EQ(codec->sent.size(), 2u);
    EXPECT_EQ(codec->sent[0]["display"], "M1");
    EXPECT_EQ(codec->sent[0]["displayICC"], "/9j/");
    EXPECT_EQ(codec->sent[1]["patches"], Json::array());  // hidden screen: no patches, the other facts still
    EXPECT_EQ(codec->sent[1]["display"], "M1");
}

}  // namespace
}  // namespace kn
