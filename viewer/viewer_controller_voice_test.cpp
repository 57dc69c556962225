// The call's microphone hooks, the customer's speaking, the start of a call, carried calls and monitor
// windows.
#include <gtest/gtest.h>

#include "testing/log_capture.h"
#include "tools/session_recorder/session_recorder.h"
#include "viewer/viewer_features.h"
#include "viewer/viewer_test_fixture.h"

namespace kn {
namespace {

using namespace std::chrono_literals;
using Mode = ViewerController::Mode;

struct VoiceTest : ::testing::Test {
    ViewerController& start(test::ViewerParts& parts, Mode mode) {
        auto& v = parts.make(mode);
        parts.connected();
        clock.runUntilIdle();
        parts.input->taken();
        return v;
    }
    static std::vector<std::string> types(test::ViewerParts& parts) {
        std::vector<std::string> out;
        for (auto& b : parts.input->taken()) out.push_back(test::parsed(b).value("t", ""));
        return out;
    }
    dispatch::ManualClock clock;
    test::ViewerParts callParts, screenParts;
};

// Packets go out on the "audio" channel as binary messages until 64,000 bytes wait there; none are queued.
TEST_F(VoiceTest, VoicePacketsAreDroppedNotQueued) {
    auto& v = start(screenParts, Mode::screen);
    v.sendVoicePacket("lost");  // no channel yet
    auto audio = std::make_shared<fakes::Channel>("audio");
    v.setAudioChannel(audio);
    for (std::uint64_t waiting : {0ull, 63'999ull, 64'000ull, 1'000'000ull}) {
        audio->buffered = waiting;
        v.sendVoicePacket("p" + std::to_string(waiting));
    }
    audio->open = false;
    audio->buffered = 0;
    v.sendVoicePacket("closed");
    auto sent = audio->taken();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].data, "p0");
    EXPECT_EQ(sent[1].data, "p63999");
    EXPECT_TRUE(sent[0].binary);
}

// The gate holds the microphone for 0.3 s after the customer's voice, except while it feeds the remote
// computer's virtual microphone, with voice processing on, or with headphones.
TEST_F(VoiceTest, EchoGateHoldsOnlyWhileTheVoicePlaysOnSpeakers) {
    auto& v = start(screenParts, Mode::screen);
    auto& mic = *screenParts.fx.mic;
    EXPECT_FALSE(v.holdsMicrophone());
    v.customerVoiceLevel(0.5f);
    EXPECT_TRUE(v.holdsMicrophone());
    v.sound.feedsDeviceMic = true;
    EXPECT_FALSE(v.holdsMicrophone());
    v.sound.feedsDeviceMic = false;
    mic.on = mic.wanted = true;  // voice processing runs
    EXPECT_FALSE(v.holdsMicrophone());
    mic.wanted = false;
    bool headphones = true;
    v.services.headphonesInUse = [&] { return headphones; };
    EXPECT_FALSE(v.holdsMicrophone());
    headphones = false;
    EXPECT_TRUE(v.holdsMicrophone());
    clock.advance(300ms);
    EXPECT_FALSE(v.holdsMicrophone());
}

struct Movie final : tools::SessionRecorder {
    std::expected<void, std::string> start(const std::string&) override { return {}; }
    void addPicture(const webrtc::VideoFrame&) override {}
    void addSound(std::span<const std::int16_t> samples, int) override { sound.insert(sound.end(), samples.begin(), samples.end()); }
    void stop(std::function<void(std::optional<std::filesystem::path>)> done) override { done(std::nullopt); }
    std::vector<std::int16_t> sound;
};

// The hooks given with the start: packets, the recording (not while the gate holds), the level, the stop.
TEST_F(VoiceTest, TheMicrophoneHooksReachTheSession) {
    auto& v = start(screenParts, Mode::screen);
    auto& mic = *screenParts.fx.mic;
    v.setMicrophone(true);
    ASSERT_TRUE(mic.hooks.packet && mic.hooks.hold && mic.hooks.pcm && mic.hooks.level && mic.hooks.stopped);
    auto audio = std::make_shared<fakes::Channel>("audio");
    v.setAudioChannel(audio);
    mic.hooks.packet("voice");
    EXPECT_EQ(audio->taken().size(), 1u);

    auto movie = std::make_shared<Movie>();
    v.services.makeRecorder = [&] { return movie; };
    v.startRecording();
    mic.hooks.pcm({0.5f, -0.5f}, 48'000);
    mic.wanted = false;  // no voice processing: the gate decides
    v.customerVoiceLevel(0.5f);
    EXPECT_TRUE(mic.hooks.hold());
    mic.hooks.pcm({0.25f}, 48'000);  // the customer's voice from the speakers: left out
    EXPECT_EQ(movie->sound, (std::vector<std::int16_t>{16384, -16384}));
    v.stopRecording();

    mic.hooks.level(0.4f);
    mic.hooks.level(0.2f);
    EXPECT_FLOAT_EQ(v.voiceLevels->ownPeak, 0.4f);
    mic.hooks.processingChanged(true);
    clock.runUntilIdle();
    EXPECT_TRUE(v.voice.micProcessing);
    mic.hooks.stopped(std::string("The microphone was unplugged."));
    clock.runUntilIdle();
    EXPECT_FALSE(v.voice.micOn);
    EXPECT_FALSE(v.voice.micProcessing);
    EXPECT_EQ(v.voice.micError, "The microphone was unplugged.");

    v.groupVoiceMixed(std::vector<float>(960), 48'000);
    EXPECT_EQ(mic.delivered, std::vector<std::size_t>{960});
}

// Speaking turns on at the next 0.2-s sample and off within 0.5 s of the last voice; the watch's end
// clears it at once.
TEST_F(VoiceTest, CustomerSpeakingFollowsTheVoice) {
    auto& v = start(screenParts, Mode::screen);
    v.watchCustomerSpeaking(true);
    v.customerVoiceLevel(0.5f);
    clock.advance(200ms);
    EXPECT_TRUE(v.talk.customerSpeaking);
    clock.advance(200ms);  // 0.4 s after the voice
    EXPECT_FALSE(v.talk.customerSpeaking);
    v.customerVoiceLevel(0.5f);
    clock.advance(200ms);
    EXPECT_TRUE(v.talk.customerSpeaking);
    v.watchCustomerSpeaking(false);
    EXPECT_FALSE(v.talk.customerSpeaking);
    v.customerVoiceLevel(0.5f);
    clock.advance(1s);
    EXPECT_FALSE(v.talk.customerSpeaking);
}

// A second grant keeps the start and counts once; a parked voice keeps the microphone off.
TEST_F(VoiceTest, CallStartCountsOnceAndRespectsAParkedVoice) {
    auto& v = start(callParts, Mode::call);
    v.callStarted();
    auto since = v.call.callSince;
    ASSERT_TRUE(since);
    EXPECT_TRUE(callParts.fx.mic->on);
    clock.advance(5s);
    v.callStarted();
    EXPECT_EQ(v.call.callSince, since);
    EXPECT_EQ(callParts.fx.notes->counted["voice_call"], 1);

    auto& parked = start(screenParts, Mode::call);
    parked.sound.voiceParked = true;
    parked.callStarted();
    EXPECT_TRUE(parked.call.callSince);
    EXPECT_FALSE(screenParts.fx.mic->on);
}

// A live call moves into a screen session and back; the carrier's microphone ends as it was before.
TEST_F(VoiceTest, CarriedCallGoesToTheScreenSessionAndBack) {
    testing::LogCapture log;
    auto& call = start(callParts, Mode::call);
    auto& screen = start(screenParts, Mode::screen);
    auto callViewer = callParts.viewer;
    auto screenViewer = screenParts.viewer;

    call.setCarrier(screenViewer);  // not live yet: nothing
    EXPECT_FALSE(screen.voice.carriesCall);
    EXPECT_FALSE(call.sound.voiceParked);

    call.callStarted();
    call.setCallMuted(true);
    clock.runUntilIdle();  // a call sends from its senders' queue
    callParts.input->taken();
    call.setCarrier(screenViewer);
    EXPECT_TRUE(screen.voice.carriesCall);
    EXPECT_FALSE(screen.book.micBeforeCall);
    EXPECT_EQ(screen.book.carriedCall.lock(), callViewer);
    EXPECT_TRUE(screen.call.callMuted);
    EXPECT_TRUE(screenParts.fx.mic->on);
    EXPECT_TRUE(screenParts.fx.mic->mute);
    EXPECT_EQ(types(screenParts), std::vector<std::string>{"customer-mic"});
    EXPECT_TRUE(call.sound.voiceParked);
    EXPECT_FALSE(callParts.fx.mic->on);
    EXPECT_EQ(callParts.fx.voice->stops, 1);
    clock.runUntilIdle();
    auto sent = callParts.input->taken();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(test::parsed(sent[0])["voice"], false);
    EXPECT_TRUE(log.contains("Kestrelon viewer: the call to 123456789 goes on in the screen session"));

    // The same carrier again changes nothing and logs nothing.
    const auto lines = log.lines().size();
    call.setCarrier(screenViewer);
    EXPECT_EQ(log.lines().size(), lines);
    clock.runUntilIdle();
    EXPECT_TRUE(callParts.input->taken().empty());

    // A new connection of the carrier takes the call over again.
    screen.connect.connectionNumber += 1;
    screen.takePermissions(Json{{"microphone", true}});
    EXPECT_EQ(screen.book.carriedOnConnection, screen.connect.connectionNumber);

    // The screen session ends: the voice comes back to the call, whose microphone starts again.
    ViewerFeatures features;
    features.endSession(screen, "", "technician-ended");
    EXPECT_FALSE(call.sound.voiceParked);
    EXPECT_TRUE(callParts.fx.mic->on);
    EXPECT_FALSE(screen.voice.carriesCall);
    EXPECT_FALSE(screenParts.fx.mic->on);  // it was off before the call
    EXPECT_FALSE(screen.call.callMuted);
    EXPECT_TRUE(log.contains("Kestrelon viewer: the call to 123456789 goes on by itself again"));
    clock.runUntilIdle();
    sent = callParts.input->taken();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(test::parsed(sent[0])["voice"], true);
}

// A carrier whose microphone ran before keeps it; a monitor window copies its parent's sound.
TEST_F(VoiceTest, CarrierMicrophoneAndMonitorWindows) {
    auto& call = start(callParts, Mode::call);
    auto& screen = start(screenParts, Mode::screen);
    screen.setMicrophone(true);
    call.callStarted();
    call.setCarrier(screenParts.viewer);
    EXPECT_TRUE(screen.book.micBeforeCall);
    call.setCarrier(nullptr);
    EXPECT_TRUE(screenParts.fx.mic->on);

    // A carrier that is gone already still gives the voice back.
    call.setCarrier(screenParts.viewer);
    EXPECT_TRUE(call.sound.voiceParked);
    auto carrierGone = std::exchange(screenParts.viewer, nullptr);
    carrierGone.reset();
    call.setCarrier(nullptr);
    EXPECT_FALSE(call.sound.voiceParked);
    EXPECT_TRUE(callParts.fx.mic->on);

    auto& parent = start(screenParts, Mode::screen);
    parent.remoteSound.hearsRemoteSound = true;
    parent.remoteSound.remoteSoundQuality = "high";
    auto& monitor = start(callParts, Mode::screen);
    monitor.attachMonitorWindow("2", screenParts.viewer);
    EXPECT_EQ(monitor.connect.monitorOf.lock(), screenParts.viewer);
    EXPECT_EQ(monitor.view.ownMonitor, "2");
    EXPECT_TRUE(monitor.remoteSound.hearsRemoteSound);
    EXPECT_EQ(monitor.remoteSound.remoteSoundQuality, "high");

    monitor.setStartsWithVideo(true);
    EXPECT_TRUE(monitor.talk.startsWithVideo && monitor.media.videoCall);
}

}  // namespace
}  // namespace kn
