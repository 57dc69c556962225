#include "host/dispatch/viewer_abilities.h"

#include <gtest/gtest.h>

#include "host/session/host_session.h"

namespace kn {
namespace {

struct Owner : HostSessionOwner {
    void sendSignal(const SignalMessage&) override {}
};

TEST(ViewerAbilities, AudioStepsAndSoundWishes) {
    for (auto [kbps, step] : {std::pair{100.0, 96}, {40.0, 32}, {56.0, 48}, {500.0, 320}, {128.0, 128}, {-5.0, 8}})
        EXPECT_EQ(ViewerAbilities::nearestAudioStep(kbps), step) << kbps;

    dispatch::ManualClock clock;
    auto owner = std::make_shared<Owner>();
    auto session = HostSession::make("s", HostSession::Mode::screen, true, owner);
    ViewerAbilities::applyAudioSettings(*session, {{"on", true}, {"codecs", {"aac", "opus"}}, {"ms", 20}, {"longMs", 60}}, true);
    EXPECT_TRUE(session->wantsAudio);
    EXPECT_EQ(session->audioCodec, AudioCodec::opus);
    EXPECT_EQ(session->audioKbps, 128);
    EXPECT_EQ(session->audioFrames, 960u);
    EXPECT_TRUE(session->takesLongSound);
    ViewerAbilities::applyAudioSettings(*session, {{"on", true}, {"kbps", 40}, {"ms", 40}}, false);
    EXPECT_FALSE(session->wantsAudio);  // the session's permissions deny sound
    EXPECT_EQ(session->audioCodec, AudioCodec::aac);
    EXPECT_EQ(session->audioKbps, 32);
    EXPECT_EQ(session->audioFrames, 480u);

    ControlValues limits;
    limits.set("down", 5000.0);
    ViewerAbilities::applyViewerLimits(*session, limits, {{"deflate", true}, {"termStream", 1}, {"av1", 2}});
    EXPECT_TRUE(session->readsDeflate);
    EXPECT_FALSE(session->readsTermStream);
    EXPECT_EQ(session->viewerAV1, 2);
    EXPECT_EQ(session->peerDownLimit, 5000);
    ViewerAbilities::applyViewerLimits(*session, {}, Json::object());
    EXPECT_EQ(session->viewerAV1, 0);
    EXPECT_EQ(session->peerDownLimit, 0);

    ViewerAbilities::giveUpAV1(*session, true);
    EXPECT_TRUE(session->av1.av1GivenUp);
}

}  // namespace
}  // namespace kn
