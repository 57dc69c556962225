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

TEST(ViewerAbilities, LimitsStoreEveryAbility) {
    dispatch::ManualClock clock;
    auto owner = std::make_shared<Owner>();
    auto session = HostSession::make("s", HostSession::Mode::screen, true, owner);
    int strips = 0, voice = 0;
    HostControlParts parts;
    parts.updateStripsRead = [&] { ++strips; };
    parts.updateCustomerVoice = [&] { ++voice; };
    ViewerAbilities::applyViewerLimits(*session, {},
                                       {{"binPointer", true}, {"termAck", true}, {"voicePauses", true}, {"videoStrips", 4},
                                        {"ownLink", 2}, {"ownTunnel", 1}, {"ownMove", true}, {"ownHold", 2}, {"ownRollout", 1}},
                                       parts);
    EXPECT_TRUE(session->binaryPointer);
    EXPECT_TRUE(session->viewerAcksTerminal);
    EXPECT_TRUE(session->viewerTakesVoicePauses);
    EXPECT_EQ(session->viewerVideoStrips, 4);
    EXPECT_TRUE(session->peerOwn.transport);
    EXPECT_TRUE(session->peerOwn.tunnel);
    EXPECT_FALSE(session->peerOwn.move);  // a flag counts only as the integer 1
    EXPECT_FALSE(session->peerOwn.hold);
    EXPECT_TRUE(session->peerOwn.rollout);
    EXPECT_EQ(voice, 1);
    EXPECT_EQ(strips, 0);  // the strips decision waits for the main queue
    clock.runUntilIdle();
    EXPECT_EQ(strips, 1);
    ViewerAbilities::applyViewerLimits(*session, {}, {{"ownLink", 1}, {"videoStrips", "4"}}, parts);
    EXPECT_FALSE(session->peerOwn.transport);
    EXPECT_EQ(session->viewerVideoStrips, 0);
}

TEST(ViewerAbilities, FrameRateVoiceAndFarRelayThroughTheDispatcher) {
    dispatch::ManualClock clock;
    auto owner = std::make_shared<Owner>();
    auto session = HostSession::make("s", HostSession::Mode::screen, true, owner);
    int rateChanges = 0, voice = 0;
    HostControlParts parts;
    parts.viewerRateChanged = [&] { ++rateChanges; };
    parts.updateCustomerVoice = [&] { ++voice; };
    ControlDispatcher dispatcher({});
    ViewerAbilities::install(dispatcher, parts);
    auto send = [&](const Json& message) {
        dispatcher.handleControlMessage(message, session, ControlFacts{});
        clock.runUntilIdle();
    };
    for (auto [message, fps] : {std::pair{Json{{"t", "display-fps"}, {"fps", 1000}}, 240},
                                {Json{{"t", "display-fps"}, {"fps", 0}}, 1},
                                {Json{{"t", "display-fps"}}, 60},
                                {Json{{"t", "display-fps"}, {"fps", 120}}, 120}}) {
        send(message);
        EXPECT_EQ(session->viewerFPS, fps) << message.dump();
    }
    send({{"t", "display-fps"}, {"fps", "fast"}});  // a wrong kind counts as absent
    EXPECT_EQ(session->viewerFPS, 60);
    EXPECT_EQ(rateChanges, 5);

    send({{"t", "voice-kbps"}, {"kbps", 4}, {"loss", 50}});
    EXPECT_EQ(session->voiceKbpsWanted, 8);
    EXPECT_EQ(session->voiceLossWanted, 30);
    send({{"t", "voice-kbps"}, {"kbps", 300}});
    EXPECT_EQ(session->voiceKbpsWanted, 256);
    EXPECT_EQ(session->voiceLossWanted, 0);
    send({{"t", "voice-kbps"}, {"loss", 5}});  // without the required rate: dropped
    EXPECT_EQ(voice, 2);

    session->farRelaySince = 12.0;
    send({{"t", "far-relay"}, {"on", true}});
    EXPECT_TRUE(session->farRelaySince);
    send({{"t", "far-relay"}, {"on", false}, {"why", 5}});
    EXPECT_FALSE(session->farRelaySince);
}

}  // namespace
}  // namespace kn
