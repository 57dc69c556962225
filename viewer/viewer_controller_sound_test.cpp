// The "audio" message and its sync clock; recording and the latest picture.
#include <gtest/gtest.h>

#include "picture/pipeline/sync_clock.h"
#include "tools/session_recorder/session_recorder.h"
#include "viewer/viewer_test_fixture.h"

namespace kn {
namespace {

using namespace std::chrono_literals;
using Kind = ViewerController::Phase::Kind;

struct SoundTest : ::testing::Test {
    ViewerController& start(ViewerController::Mode mode = ViewerController::Mode::screen) {
        auto& v = parts.make(mode);
        parts.connected();
        clock.runUntilIdle();
        parts.input->taken();
        return v;
    }
    std::vector<Json> sent() {
        clock.runUntilIdle();  // a call's sends go through its senders' queue
        std::vector<Json> out;
        for (auto& b : parts.input->taken()) out.push_back(test::parsed(b));
        return out;
    }
    dispatch::ManualClock clock;
    test::ViewerParts parts;
};

TEST_F(SoundTest, EveryQualityStepHasItsRate) {
    auto& v = start();
    const std::vector<std::pair<std::string, int>> steps{{"k8", 8},     {"k16", 16},   {"k24", 24},      {"low", 32},
                                                         {"k48", 48},   {"medium", 64}, {"k96", 96},     {"high", 128},
                                                         {"k160", 160}, {"k192", 192}, {"highest", 256}, {"k320", 320}};
    for (auto& [step, kbps] : steps) {
        v.setRemoteSound(true, step);
        auto m = sent();
        ASSERT_EQ(m.size(), 1u) << step;
        EXPECT_EQ(m[0], (Json{{"t", "audio"}, {"on", true}, {"codecs", {"opus", "aac"}}, {"kbps", kbps}, {"ms", 20},
                              {"longMs", 60}, {"voice", true}, {"sync", false}}))
            << step;
    }
    // The same again, or an unknown step, sends nothing.
    v.setRemoteSound(true, "k320");
    v.setRemoteSound(std::nullopt, "k1000");
    EXPECT_TRUE(sent().empty());
}

// Calls never ask for the remote sound; the clock asks for it while it runs; a monitor window asks for
// neither sound nor voice; an observer never hears it.
TEST_F(SoundTest, WhoWantsTheRemoteSound) {
    auto& call = start(ViewerController::Mode::call);
    call.remoteSound.hearsRemoteSound = true;
    EXPECT_EQ(call.soundSettingsMessage()["on"], false);
    EXPECT_EQ(call.soundSettingsMessage()["voice"], true);
    call.sound.voiceParked = true;
    EXPECT_EQ(call.soundSettingsMessage()["voice"], false);

    auto& v = start();
    v.setSyncClock(true);
    EXPECT_EQ(SyncClock::users(), 1);
    EXPECT_EQ(parts.fx.audio->clock, v.remoteSound.syncClock);
    auto m = sent();
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0]["on"], true);
    EXPECT_EQ(m[0]["sync"], true);
    v.setSyncClock(true);
    EXPECT_TRUE(sent().empty());
    v.connect.observing = true;
    EXPECT_EQ(v.soundSettingsMessage()["on"], false);
    v.connect.observing = false;
    v.remoteSound.syncHeard = true;
    v.setSyncClock(false);
    EXPECT_EQ(SyncClock::users(), 0);
    EXPECT_FALSE(parts.fx.audio->clock);
    EXPECT_FALSE(v.remoteSound.syncHeard);
    EXPECT_EQ(sent().at(0)["on"], false);

    v.connect.isMonitorViewer = true;
    v.remoteSound.hearsRemoteSound = true;
    EXPECT_EQ(v.soundSettingsMessage()["on"], false);
    EXPECT_EQ(v.soundSettingsMessage()["voice"], false);
}

// A change while disconnected reaches the monitor windows and waits; connected, it is sent.
TEST_F(SoundTest, QualityReachesMonitorWindows) {
    auto& v = start();
    test::ViewerParts monitorParts;
    auto& monitor = monitorParts.make();
    v.remoteSound.monitorWindows.push_back(monitorParts.viewer);
    v.setPhase({Kind::reconnecting});
    v.setRemoteSound(true, "high");
    EXPECT_TRUE(sent().empty());
    EXPECT_TRUE(monitor.remoteSound.hearsRemoteSound);
    EXPECT_EQ(monitor.remoteSound.remoteSoundQuality, "high");
}

// A movie writer that notes what it got and checks that pictures come outside the frame lock.
struct Movie final : tools::SessionRecorder {
    std::expected<void, std::string> start(const std::string& title) override {
        titles.push_back(title);
        if (fails) return std::unexpected("disk full");
        return {};
    }
    void addPicture(const webrtc::VideoFrame& frame) override {
        if (viewer && !viewer->recording.frameLock.try_lock()) lockHeld = true;
        else if (viewer) viewer->recording.frameLock.unlock();
        pictures.push_back(frame.width);
    }
    void addSound(std::span<const std::int16_t> samples, int channels) override {
        sound.insert(sound.end(), samples.begin(), samples.end());
        soundChannels = channels;
    }
    void stop(std::function<void(std::optional<std::filesystem::path>)> done) override {
        ++stops;
        done(std::filesystem::path("/tmp/rec.mkv"));
    }
    bool fails = false, lockHeld = false;
    int stops = 0;
    ViewerController* viewer = nullptr;
    std::vector<std::string> titles;
    std::vector<int> pictures;
    std::vector<std::int16_t> sound;
    int soundChannels = 0;
};

// A team policy that starts asking for recordings starts one in a connected screen session.
TEST_F(SoundTest, TeamPolicyStartsTheRecording) {
    auto& v = start();
    auto movie = std::make_shared<Movie>();
    bool required = false;
    v.services.makeRecorder = [&] { return movie; };
    v.services.teamRecordsSessions = [&] { return required; };
    std::vector<std::string> logged;
    v.services.sessionLogAction = [&](const std::string&, const std::string& action) { logged.push_back(action); };
    v.observeTeamPolicy();
    v.observeTeamPolicy();
    NotificationCenter::shared().post("KestrelonTeamPolicyChanged");
    clock.runUntilIdle();
    EXPECT_FALSE(v.recording.isRecording);
    required = true;
    NotificationCenter::shared().post("KestrelonTeamPolicyChanged");
    clock.runUntilIdle();
    EXPECT_TRUE(v.recording.isRecording);
    EXPECT_EQ(movie->titles.size(), 1u);
    EXPECT_EQ(logged, std::vector<std::string>{"Recorded the session"});
}

// The players' sound reaches the recording mixed to one channel; nothing without a recording.
TEST_F(SoundTest, PlayedSoundGoesIntoTheRecordingAsOneChannel) {
    auto& v = start();
    auto movie = std::make_shared<Movie>();
    v.services.makeRecorder = [&] { return movie; };
    v.recordSound({{0.5f, -1.0f}}, 48'000, "remote");
    v.startRecording();
    v.recordSound({{0.5f, 1.0f}, {0.25f, 1.0f}}, 48'000, "customer");
    v.recordSound({}, 48'000, "remote");
    EXPECT_EQ(movie->sound, (std::vector<std::int16_t>{12288, 32767}));
    EXPECT_EQ(movie->soundChannels, 1);

    // The customer's voice level: the peak, and when it was last heard above 0.01.
    v.customerVoiceLevel(0.005f);
    EXPECT_FALSE(v.voiceLevels->heardAt.has_value());
    v.customerVoiceLevel(0.3f);
    v.customerVoiceLevel(0.1f);
    EXPECT_TRUE(v.voiceLevels->heardAt.has_value());
    EXPECT_FLOAT_EQ(v.voiceLevels->theirsPeak, 0.3f);
}

TEST_F(SoundTest, RecordingStartsOnceFeedsFramesAndEndsWithTheSession) {
    auto movie = std::make_shared<Movie>();
    int made = 0;
    parts.fx.services();
    auto& v = start();
    movie->viewer = &v;
    v.services.makeRecorder = [&] {
        ++made;
        return movie;
    };
    EXPECT_FALSE(v.snapshotPicture());
    v.stopRecording();
    EXPECT_TRUE(sent().empty());

    v.startRecording();
    v.startRecording();
    EXPECT_EQ(made, 1);
    EXPECT_TRUE(v.recording.isRecording);
    EXPECT_EQ(sent(), (std::vector<Json>{{{"t", "recording"}, {"on", true}}}));

    auto frame = std::make_shared<webrtc::VideoFrame>();
    frame->width = 16;
    std::thread renderer([&] { v.videoFrameArrived(frame); });
    renderer.join();
    EXPECT_EQ(movie->pictures, std::vector<int>{16});
    EXPECT_FALSE(movie->lockHeld);
    EXPECT_EQ(v.snapshotPicture(), frame);

    v.endSession("Ended.", "technician-ended");
    clock.runUntilIdle();
    EXPECT_EQ(movie->stops, 1);
    EXPECT_FALSE(v.recording.isRecording);
    ASSERT_EQ(parts.fx.notes->received.size(), 1u);
    EXPECT_EQ(parts.fx.notes->received[0].first, "/tmp/rec.mkv");
    v.videoFrameArrived(frame);
    EXPECT_EQ(movie->pictures.size(), 1u);
}

// A start that fails tells no one but the technician, for 8 s unless a newer notice came.
TEST_F(SoundTest, RecordingStartFailureShowsItsNotice) {
    auto& v = start();
    auto movie = std::make_shared<Movie>();
    movie->fails = true;
    v.services.makeRecorder = [&] { return movie; };
    v.startRecording();
    EXPECT_FALSE(v.recording.isRecording);
    EXPECT_EQ(v.session.notice, "The recording could not start.");
    EXPECT_TRUE(sent().empty());
    clock.advance(8s);
    EXPECT_EQ(v.session.notice, std::nullopt);
    v.startRecording();
    clock.advance(2s);
    v.setNotice("newer");
    clock.advance(7s);
    EXPECT_EQ(v.session.notice, "newer");
}

// Push-to-talk opens the microphone muted and unmutes it while held; a release mutes it but keeps it
// running; the remote device microphone or a carried call takes the key away.
TEST_F(SoundTest, PushToTalk) {
    auto& v = start();
    auto& mic = *parts.fx.mic;
    v.session.remotePermissions["microphone"] = true;
    v.pushToTalk(true);
    EXPECT_TRUE(mic.on);
    EXPECT_FALSE(mic.mute);
    EXPECT_TRUE(v.voice.micOn);
    EXPECT_EQ(sent(), (std::vector<Json>{{{"t", "customer-mic"}, {"on", true}, {"processing", true}}}));
    v.pushToTalk(false);
    EXPECT_TRUE(mic.on);
    EXPECT_TRUE(mic.mute);
    EXPECT_FALSE(v.voice.micOn);
    v.pushToTalk(true);
    EXPECT_EQ(mic.starts, 1);
    EXPECT_TRUE(v.voice.micOn);
    EXPECT_TRUE(sent().empty());  // asked once already
    v.pushToTalk(false);

    v.voice.carriesCall = true;
    v.pushToTalk(true);
    EXPECT_FALSE(v.voice.micOn);
    v.voice.carriesCall = false;
    v.voice.deviceMicOn = true;
    v.pushToTalk(true);
    EXPECT_FALSE(v.voice.micOn);
}

// The microphone's start outcome: the error and processing published, and whether it sends decided by
// the device microphone, a carried call's mute, push-to-talk's key, or left as it stands.
TEST_F(SoundTest, MicrophoneStartOutcome) {
    auto& v = start();
    auto& mic = *parts.fx.mic;
    struct Row {
        const char* name;
        bool device, call, callMuted, ptt, held;
        bool error;
        bool muted, on;
    } rows[] = {
        {"plain", false, false, false, false, false, false, true, true},  // muting left as it stands
        {"failed", false, false, false, false, false, true, true, false},
        {"device", true, false, false, true, false, false, false, true},
        {"call muted", false, true, true, false, false, false, true, false},
        {"call", false, true, false, true, false, false, false, true},
        {"ptt up", false, false, false, true, false, false, true, false},
        {"ptt held", false, false, false, true, true, false, false, true},
    };
    for (const auto& r : rows) {
        v.voice.deviceMicOn = r.device;
        v.voice.carriesCall = r.call;
        v.call.callMuted = r.callMuted;
        v.voice.pushToTalkHeld = r.held;
        (void)parts.defaults.set("microphoneMode", r.ptt ? "ptt" : "toggle");
        mic.on = true;
        mic.wanted = true;
        mic.mute = true;
        v.microphoneStarted(r.error ? std::optional<std::string>("Microphone access was not allowed.") : std::nullopt);
        EXPECT_EQ(mic.mute, r.muted) << r.name;
        EXPECT_EQ(v.voice.micOn, r.on) << r.name;
        EXPECT_EQ(v.voice.micProcessing, !r.error) << r.name;
        EXPECT_EQ(v.voice.micError.has_value(), r.error) << r.name;
    }
    v.voice.deviceMicOn = v.voice.carriesCall = v.voice.pushToTalkHeld = false;
    (void)parts.defaults.remove("microphoneMode");
}

// The host's device reports: notices, the "ready" notice once, "approval" keeps the device on,
// "declined" turns it off here and there, a microphone started for the device, bad reports refused.
TEST_F(SoundTest, RemoteDeviceReports) {
    auto& v = start();
    v.session.remotePermissions["deviceMic"] = true;
    v.setDeviceMic(true);
    EXPECT_EQ(v.voice.deviceMicState, "asked");
    EXPECT_EQ(sent(), (std::vector<Json>{{{"t", "device-mic"}, {"on", true}}}));

    v.remoteDeviceState({{"t", "device-mic"}, {"state", "installing"}}, false);
    EXPECT_EQ(v.deviceWaitText(), "Waiting for Kestrelon Microphone on the remote Mac…");
    EXPECT_TRUE(v.voice.deviceMicOn);
    v.remoteDeviceState({{"t", "device-mic"}, {"state", "ready"}, {"on", true}}, false);
    EXPECT_EQ(v.session.notice, "Apps on the remote Mac can now use your microphone as “Kestrelon Microphone”.");
    EXPECT_TRUE(parts.fx.mic->on);
    EXPECT_TRUE(v.voice.micForDevice);
    EXPECT_TRUE(v.voice.micOn);
    v.setNotice(std::nullopt);
    v.remoteDeviceState({{"t", "device-mic"}, {"state", "ready"}, {"on", true}}, false);
    EXPECT_EQ(v.session.notice, std::nullopt);
    sent();
    // Switching the microphone off also switches the device off there.
    v.setMicrophone(false);
    EXPECT_EQ(sent(), (std::vector<Json>{{{"t", "device-mic"}, {"on", false}}}));
    EXPECT_FALSE(v.voice.deviceMicOn);

    v.voice.deviceCameraOn = true;
    v.remoteDeviceState({{"t", "device-camera"}, {"state", "approval"}, {"on", false}}, true);
    EXPECT_TRUE(v.voice.deviceCameraOn);
    EXPECT_EQ(v.session.notice, "Kestrelon Camera must be allowed once on the remote Mac: in System Settings, which opened there.");
    EXPECT_EQ(v.deviceWaitText(), "Waiting for Kestrelon Camera on the remote Mac…");
    v.remoteDeviceState({{"t", "device-camera"}, {"state", "declined"}}, true);
    EXPECT_FALSE(v.voice.deviceCameraOn);
    EXPECT_EQ(sent(), (std::vector<Json>{{{"t", "device-camera"}, {"on", false}}}));
    v.remoteDeviceState({{"t", "device-camera"}, {"state", "failed"}, {"error", "location"}}, true);
    EXPECT_EQ(v.session.notice, "Kestrelon must be in the Applications folder for Kestrelon Camera.");
    v.remoteDeviceState({{"t", "device-camera"}, {"state", "failed"}, {"error", "odd-code"}}, true);
    EXPECT_EQ(v.session.notice, "odd-code");
    clock.advance(8s);
    EXPECT_EQ(v.session.notice, std::nullopt);

    for (Json bad : {Json{{"state", 1}}, Json{{"on", "yes"}}, Json{{"error", Json::array()}}, Json::array()}) {
        auto state = v.voice.deviceCameraState;
        v.remoteDeviceState(bad, true);
        EXPECT_EQ(v.voice.deviceCameraState, state) << bad.dump();
    }
}

// Hold mutes and silences, remembers the camera and gives it back; mute set during the hold stays; the
// speaker switch and the voice gain; the carrier gets the same switches; a group call takes them all.
TEST_F(SoundTest, CallHoldMuteAndSpeaker) {
    parts.defaults.set("customerVoiceGain", 6);
    auto& v = start(ViewerController::Mode::call);
    auto& mic = *parts.fx.mic;
    mic.on = true;
    test::ViewerParts carrierParts;
    auto& carrier = carrierParts.make();
    v.call.carrier = carrierParts.viewer;
    v.sound.voiceParked = true;
    auto camera = std::make_shared<fakes::Camera>();
    v.services.makeCamera = [camera](const std::string&) { return camera; };
    v.talk.callCameraAvailable = true;
    v.setCallCamera(true);
    EXPECT_EQ(sent(), (std::vector<Json>{{{"t", "camera"}, {"on", true}}}));

    v.setCallHold(true);
    v.setCallHold(true);
    EXPECT_EQ(sent(), (std::vector<Json>{{{"t", "camera"}, {"on", false}}, {{"t", "call-hold"}, {"on", true}}}));
    EXPECT_EQ(camera->stops, 1);
    EXPECT_TRUE(mic.mute);
    EXPECT_EQ(parts.fx.voice->gain, 0.0f);
    EXPECT_FALSE(v.call.cameraOn);
    EXPECT_TRUE(carrier.call.callMuted);
    EXPECT_TRUE(carrier.call.callSpeakerOff);
    v.setCallMuted(true);
    v.setCallHold(false);
    EXPECT_EQ(sent(), (std::vector<Json>{{{"t", "call-hold"}, {"on", false}}, {{"t", "camera"}, {"on", true}}}));
    EXPECT_TRUE(mic.mute);
    EXPECT_TRUE(v.call.cameraOn);
    EXPECT_EQ(parts.fx.voice->gain, 4.0f);
    EXPECT_FALSE(v.voice.micOn);
    v.setCallMuted(false);
    EXPECT_FALSE(mic.mute);
    EXPECT_TRUE(v.voice.micOn);
    v.applyCustomerVoiceGain(true);
    EXPECT_EQ(parts.fx.voice->gain, 0.0f);
    EXPECT_TRUE(carrier.call.callSpeakerOff);

    auto group = std::make_shared<fakes::Group>();
    v.call.group = group;
    v.setCallHold(true);
    v.setCallMuted(true);
    v.applyCustomerVoiceGain(false);
    v.setCallCamera(true, "cam0");
    EXPECT_EQ(group->calls, (std::vector<std::string>{"hold on", "mute on", "speaker on", "camera on cam0"}));
    EXPECT_TRUE(sent().empty());

    // Outside calls the hold does nothing.
    auto& screen = start();
    screen.setCallHold(true);
    EXPECT_FALSE(screen.call.onHold);
    EXPECT_TRUE(sent().empty());
}

}  // namespace
}  // namespace kn
