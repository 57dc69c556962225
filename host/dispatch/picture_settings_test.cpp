#include "host/dispatch/picture_settings.h"

#include <gtest/gtest.h>

#include "host/session/host_session.h"

namespace kn {
namespace {

struct Owner : HostSessionOwner {
    void sendSignal(const SignalMessage&) override {}
    void applyVideoQuality(HostSession&) override { ++qualityApplied; }
    int qualityApplied = 0;
};

class PictureSettingsTest : public ::testing::Test {
protected:
    PictureSettingsTest() {
        parts.restartCapturePreset = [this] { ++presetRestarts; };
        parts.applyCaptureSettings = [this] { ++captureApplied; };
    }
    dispatch::ManualClock clock;
    std::shared_ptr<Owner> owner = std::make_shared<Owner>();
    std::shared_ptr<HostSession> session = HostSession::make("s", HostSession::Mode::screen, true, owner);
    HostControlParts parts;
    PictureSettings settings{parts};
    int presetRestarts = 0, captureApplied = 0;
};

TEST_F(PictureSettingsTest, PixelScale) {
    const std::pair<Json, double> cases[] = {
        {{{"scale", 3}}, 2}, {{{"scale", 0.1}}, 0.5}, {{{"on", false}}, 1}, {Json::object(), 2}, {{{"scale", 1.5}, {"on", false}}, 1.5},
    };
    for (const auto& [message, scale] : cases) {
        settings.applyPixelScale(*session, message);
        EXPECT_EQ(session->pixelScale, scale) << message.dump();
        EXPECT_EQ(session->codecScale, scale);
    }
    EXPECT_EQ(owner->qualityApplied, 5);
}

TEST_F(PictureSettingsTest, ColorModes) {
    settings.applyColorMode(*session, {{"mode", "4096"}});
    EXPECT_EQ(settings.colorMode(), "full");
    EXPECT_EQ(presetRestarts, 0);
    settings.applyColorMode(*session, {{"mode", "gray"}});
    settings.applyColorMode(*session, {{"mode", "gray"}});
    EXPECT_EQ(presetRestarts, 1);
    EXPECT_EQ(session->codecOptions.colorMode, "gray");
    settings.applyColorMode(*session, {{"mode", 256}});
    EXPECT_EQ(session->codecOptions.colorMode, "full");
}

TEST_F(PictureSettingsTest, ViewSizeAndCodecChoices) {
    ControlValues size;
    size.set("w", 0.0);
    size.set("h", 600.0);
    settings.applyViewSize(*session, size);
    EXPECT_FALSE(session->viewSize);
    EXPECT_TRUE(session->viewSizeReported);
    size.set("w", 800.0);
    settings.applyViewSize(*session, size);
    EXPECT_EQ(session->viewSize, (std::pair<std::int64_t, std::int64_t>{800, 600}));
    EXPECT_EQ(captureApplied, 2);

    ControlValues codec;
    codec.set("lanes", std::int64_t(3));
    codec.set("colors", std::int64_t(2));
    codec.set("intra", std::vector<std::string>{"hevc", "h264"});
    codec.set("linkKbps", 2000.0);
    for (auto [format, held] : {std::pair{0, 1}, {12, 8}, {4, 4}}) {
        settings.applyCodecSettings(*session, codec, {{"piecesFormat", format}});
        EXPECT_EQ(session->codecPiecesFormat, held);
    }
    EXPECT_EQ(session->viewerLanes, 3);
    EXPECT_TRUE(session->codecOptions.ownColors);
    EXPECT_EQ(session->viewerLinkBits, 2000000);
    EXPECT_EQ(session->codecOptions.intra, (std::vector<std::string>{"hevc", "h264"}));
    codec.set("lanes", std::int64_t(0));
    settings.applyCodecSettings(*session, codec, Json::object());
    EXPECT_EQ(session->viewerLanes, 3);  // kept when the message has none
    EXPECT_EQ(session->codecPiecesFormat, 1);
}

TEST_F(PictureSettingsTest, RememberedDisplayWhileOthersWatch) {
    std::vector<std::uint32_t> switched;
    int listsSent = 0;
    parts.switchDisplay = [&](std::uint32_t d, bool) { switched.push_back(d); };
    parts.sendDisplays = [&](HostSession&) { ++listsSent; };
    bool others = true;
    parts.othersWatchMainPicture = [&](const HostSession&) { return others; };
    settings.chooseDisplay(*session, 5, {{"remembered", true}});
    EXPECT_TRUE(switched.empty());
    clock.advance(std::chrono::milliseconds(3499));
    EXPECT_EQ(listsSent, 0);
    clock.advance(std::chrono::milliseconds(1));
    EXPECT_EQ(listsSent, 1);
    others = false;
    settings.chooseDisplay(*session, 5, {{"remembered", true}});
    settings.chooseDisplay(*session, 6, Json::object());
    EXPECT_EQ(switched, (std::vector<std::uint32_t>{5, 6}));

    // A window for another monitor never moves the main capture: it shows the display itself.
    auto main = HostSession::make("m", HostSession::Mode::screen, true, owner);
    session->extraOf = main;
    std::vector<std::uint32_t> shown;
    parts.extraWindowShows = [&](HostSession&, std::uint32_t d) {
        shown.push_back(d);
        return true;
    };
    settings.chooseDisplay(*session, 7, {{"remembered", true}});
    EXPECT_EQ(shown, std::vector<std::uint32_t>{7});
    EXPECT_EQ(switched.size(), 2u);
}

}  // namespace
}  // namespace kn
