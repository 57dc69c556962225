// This computer's sound and the customer's voice kept in line with the sessions: encoders per kind,
// the voice settings for everybody who hears the customer, the microphone's delayed stop, the backup
// voice's hooks, the customer's camera on hold and the probe of a quiet hub.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "host/controller/controller_test_support.h"
#include "platform/audio/pulse_test_server.h"
#include "platform/log/log.h"

namespace kn::testing {
namespace {

using Mode = ControlledSession::Mode;
using Codec = AudioKind::Codec;

struct Outlet : AudioOutlet {
    bool isOpen() const override { return true; }
    std::uint64_t bufferedAmount() const override { return 0; }
    bool send(const std::string& bytes) override {
        std::lock_guard guard(lock);
        sent.push_back(bytes);
        return true;
    }
    std::size_t count() {
        std::lock_guard guard(lock);
        return sent.size();
    }
    std::mutex lock;
    std::vector<std::string> sent;
};

struct Player : VoicePlayer {
    std::optional<double> playedAt() const override { return std::nullopt; }
};

class FakeMicrophone : public CustomerMicrophone {
public:
    std::optional<std::string> start() override {
        events.push_back("start");
        if (!error) isRunning = true;
        return error;
    }
    void stop() override {
        events.push_back("stop");
        isRunning = false;
    }
    bool running() const override { return isRunning; }
    void setVoiceProcessing(bool wanted) override { events.push_back(wanted ? "processing on" : "processing off"); }
    bool processing() const override { return false; }
    std::optional<Input> input() const override { return Input{"Desk mic", 0.5f, false}; }
    void setListener(std::vector<std::shared_ptr<VoicePlayer>> v) override { voices = std::move(v); }
    void setRate(int kbps, std::uint32_t frames) override { current = {kbps, frames}; }
    Rate rate() const override { return current; }
    audio::VoiceEncoder& encoder() override { return voice; }
    void setBackupTaps(std::optional<BackupTaps> taps) override { backup = taps.has_value(); }

    std::optional<std::string> error;
    bool isRunning = false, backup = false;
    std::vector<std::string> events;
    std::vector<std::shared_ptr<VoicePlayer>> voices;
    Rate current;
    audio::VoiceEncoder voice{32, 960};
};

class MiniCapture : public CaptureDevice {
public:
    void settingsChanged() override { ++settings; }
    void setVideoWanted(bool) override {}
    void pushFrames() override {}
    void dropKeptPictures() override {}
    void setHidden(bool) override {}
    void start(std::optional<std::uint32_t>, ParameterProvider, std::function<void(Result<Info>)>) override {}
    void restart(std::uint32_t, int, CaptureSizeValue) override {}
    void update(int, std::uint32_t, CaptureSizeValue) override {}
    void stop() override {}
    std::int64_t changedTotal() const override { return 0; }
    std::int64_t handedHere() const override { return 0; }
    int settings = 0;
};

struct SoundFixture : ControllerFixture {
    SoundFixture() {
        services.customerMicrophone = mic;
        services.sessionSound = [this](const ControlledSession& s) { return facts[s.id]; };
        services.setSyncStamping = [this](bool on) { stamping.push_back(on); };
    }
    std::shared_ptr<RecordingSession> add(Mode mode, const std::string& id) {
        auto s = std::make_shared<RecordingSession>(id, TechnicianIdentity{}, mode, true);
        s->connected = true;
        s->wantsVoice = true;
        s->permissions.microphone = true;
        auto list = host->sessions;
        list.push_back(s);
        host->setSessions(list);
        return s;
    }
    std::shared_ptr<FakeMicrophone> mic = std::make_shared<FakeMicrophone>();
    std::map<std::string, SessionSoundFacts> facts;
    std::vector<bool> stamping;
};

SessionSoundFacts wants(AudioKind kind, bool outlet = true) {
    SessionSoundFacts s;
    s.wantsAudio = true;
    s.kind = kind;
    if (outlet) s.audio = std::make_shared<Outlet>();
    return s;
}

TEST(HostSound, EncodersPerKindSharedAndKept) {
    SoundFixture f;
    auto& host = f.start();
    auto capture = std::make_shared<MiniCapture>();
    host.capturer = capture;
    const AudioKind opus64{Codec::opus, 64, 960}, opus96{Codec::opus, 96, 960}, aac{Codec::aac, 128, 1024};
    f.facts["a"] = wants(opus64);
    f.facts["b"] = wants(opus64);
    f.facts["c"] = wants(aac, false);  // its "audio" channel is not open yet
    f.add(Mode::screen, "a");
    f.add(Mode::screen, "b");
    auto c = f.add(Mode::screen, "c");
    c->wantsSync = true;
    host.updateAudio();
    EXPECT_EQ(host.audioEncoderKinds(), (std::vector<AudioKind>{opus64, aac}));
    EXPECT_EQ(host.audioKindsInUse(), (std::vector<AudioKind>{opus64, aac}));
    EXPECT_TRUE(capture->captureAudio);
    EXPECT_EQ(f.stamping, std::vector<bool>{true});

    // Sound captured now reaches the two Opus listeners in 20-ms packets; the AAC one has no outlet.
    std::vector<std::int16_t> tone;
    for (int i = 0; i < 960 * 3; ++i) {
        auto v = static_cast<std::int16_t>(6000 * std::sin(2 * std::numbers::pi * 440 * i / 48000.0));
        tone.push_back(v), tone.push_back(v);
    }
    ASSERT_TRUE(capture->onSound);
    capture->onSound(audio::Pcm{48000, 2, tone, std::nullopt});
    auto* a = static_cast<Outlet*>(f.facts["a"].audio.get());
    auto* b = static_cast<Outlet*>(f.facts["b"].audio.get());
    EXPECT_EQ(a->count(), 3u);
    EXPECT_EQ(b->sent, a->sent);
    EXPECT_EQ(static_cast<std::uint8_t>(a->sent[0][0]) & 0x80, 0x80);  // an Opus head word

    // Both Opus viewers move to 96 kbit/s: a new encoder, the old one kept but no longer fed.
    f.facts["a"].kind = f.facts["b"].kind = opus96;
    host.updateAudio();
    EXPECT_EQ(host.audioEncoderKinds(), (std::vector<AudioKind>{opus64, aac, opus96}));
    EXPECT_EQ(host.audioKindsInUse(), (std::vector<AudioKind>{opus96, aac}));

    // The last listener leaving turns the capture's sound off and applies the capture settings again.
    const int settingsBefore = capture->settings;
    for (auto id : {"a", "b", "c"}) f.facts[id].wantsAudio = false;
    c->wantsSync = false;
    host.updateAudio();
    EXPECT_FALSE(capture->captureAudio);
    EXPECT_GT(capture->settings, settingsBefore);
    EXPECT_EQ(f.stamping, (std::vector<bool>{true, false}));
    EXPECT_TRUE(host.audioKindsInUse().empty());
    host.capturer.reset();
}

TEST(CustomerVoice, SettingsForEverybodyWhoHears) {
    struct Row {
        std::string name;
        std::vector<int> kbps, loss;
        double limit;
        std::vector<bool> longSound, pauses;
        int expectKbps;
        std::uint32_t expectFrames;
        int expectLoss;
        bool expectPauses;
    } rows[] = {
        {"slow, long packets taken", {24}, {0}, 200'000, {true}, {false}, 16, 2880, 0, false},
        {"slow, no long packets", {24}, {0}, 200'000, {false}, {false}, 16, 960, 0, false},
        {"no limit", {24}, {0}, 0, {true}, {false}, 24, 960, 0, false},
        {"nobody listens", {}, {}, 0, {}, {}, 32, 960, 0, false},
        {"loss held at 30, lowest rate", {48, 16}, {10, 45}, 0, {true, true}, {true, true}, 16, 2880, 30, true},
        {"pauses only when all take them", {32, 32}, {0, 0}, 0, {false, false}, {true, false}, 32, 960, 0, false},
    };
    for (auto& r : rows) {
        SoundFixture f;
        auto& host = f.start();
        std::vector<std::shared_ptr<ControlledSession>> list;
        for (std::size_t i = 0; i < r.kbps.size(); ++i) {
            auto id = "v" + std::to_string(i);
            auto s = std::make_shared<RecordingSession>(id, TechnicianIdentity{}, Mode::call, true);
            s->connected = s->wantsVoice = s->permissions.microphone = true;
            s->downLimit = r.limit;
            SessionSoundFacts facts;
            facts.voiceKbpsWanted = r.kbps[i];
            facts.voiceLossWanted = r.loss[i];
            facts.takesLongSound = r.longSound[i];
            facts.takesVoicePauses = r.pauses[i];
            facts.voice = std::make_shared<Outlet>();
            f.facts[id] = facts;
            list.push_back(s);
        }
        host.setSessions(list);
        host.updateCustomerVoice();
        EXPECT_EQ(f.mic->current, (CustomerMicrophone::Rate{r.expectKbps, r.expectFrames})) << r.name;
        EXPECT_EQ(f.mic->voice.wanted().loss, r.expectLoss) << r.name;
        EXPECT_EQ(f.mic->voice.wanted().onlySpeech, r.expectPauses) << r.name;
        EXPECT_EQ(host.voiceListenerCount(), r.kbps.size()) << r.name;
    }
}

TEST(CustomerVoice, WhoHearsTheCustomer) {
    SoundFixture f;
    auto& host = f.start();
    for (auto id : {"a", "b", "c", "d"}) {
        f.facts[id].voice = std::make_shared<Outlet>();
        f.facts[id].player = std::make_shared<Player>();
    }
    auto a = f.add(Mode::screen, "a");
    auto b = f.add(Mode::call, "b");
    auto c = f.add(Mode::call, "c");
    auto d = f.add(Mode::files, "d");
    b->held = true;
    c->permissions.microphone = false;
    EXPECT_EQ(host.voiceCandidates(), (std::vector<std::shared_ptr<ControlledSession>>{a, c}));
    EXPECT_EQ(host.voiceListenerSessions(), std::vector<std::shared_ptr<ControlledSession>>{a});
    // Voices played here: every screen or call session's, held or not.
    EXPECT_EQ(host.playedVoices().size(), 3u);

    // The microphone's packets go to the listeners' "voice" outlets.
    host.micOn = true;
    host.updateCustomerVoice();
    EXPECT_EQ(f.mic->voices.size(), 3u);
    ASSERT_TRUE(f.mic->onPacket);
    f.mic->onPacket("packet");
    EXPECT_EQ(static_cast<Outlet*>(f.facts["a"].voice.get())->count(), 1u);
    EXPECT_EQ(static_cast<Outlet*>(f.facts["c"].voice.get())->count(), 0u);
}

TEST(CustomerVoice, TheOrganisationTurnsTheMicrophoneOff) {
    SoundFixture f;
    f.manage(Json{{"allowMicrophone", false}});
    auto& host = f.start();
    f.add(Mode::screen, "a");
    EXPECT_TRUE(host.voiceCandidates().empty());
}

TEST(CustomerVoice, MicrophoneStopsTwoSecondsAfterItsLastListener) {
    SoundFixture f;
    std::vector<std::string> lines;
    log::setObserver([&](std::string_view line) {
        if (line.find("microphone") != std::string_view::npos) lines.emplace_back(line);
    });
    auto& host = f.start();
    auto a = f.add(Mode::screen, "a");
    ASSERT_FALSE(host.switchMicrophone(true));
    host.micOn = true;
    f.mic->events.clear();

    // The listener leaves and comes back within 2 s: the stop is called off.
    a->wantsVoice = false;
    host.updateCustomerVoice();
    f.clock.advance(std::chrono::milliseconds(1500));
    a->wantsVoice = true;
    host.updateCustomerVoice();
    f.clock.advance(std::chrono::seconds(3));
    EXPECT_TRUE(host.micOn);
    EXPECT_TRUE(f.mic->events.empty());

    // It leaves for good: 2 s later the microphone stops, voice processing wanted again, all told.
    a->wantsVoice = false;
    host.updateCustomerVoice();
    f.clock.advance(std::chrono::milliseconds(1999));
    EXPECT_TRUE(host.micOn);
    f.clock.advance(std::chrono::milliseconds(1));
    EXPECT_FALSE(host.micOn);
    EXPECT_EQ(f.mic->events, (std::vector<std::string>{"stop", "processing on"}));
    EXPECT_EQ(lines.back(), "Kestrelon host: customer microphone off (switched by the customer)");
    log::setObserver(nullptr);
}

TEST(CustomerMicrophone, SwitchingThroughTheMicrophoneTellsItsState) {
    SoundFixture f;
    auto& host = f.start();
    auto a = f.add(Mode::screen, "a");
    // The customer takes a call back with the microphone wanted: it starts, the technicians hear of
    // the device.
    host.requestMicrophoneAccess(true);
    EXPECT_TRUE(host.micOn);
    auto told = a->controls.back();
    EXPECT_EQ(told["t"], "customer-mic");
    EXPECT_EQ(told["on"], true);
    EXPECT_EQ(told["device"], "Desk mic");
    EXPECT_EQ(told["inputMuted"], false);
    EXPECT_DOUBLE_EQ(told["inputVolume"].get<double>(), 0.5);
    // A computer without an input: off, with the reason.
    host.requestMicrophoneAccess(false);
    f.mic->error = std::string(CustomerMicrophone::kNoMicrophone);
    host.requestMicrophoneAccess(true);
    EXPECT_FALSE(host.micOn);
    told = a->controls.back();
    EXPECT_EQ(told["on"], false);
    EXPECT_EQ(told["reason"], "no-microphone");
    EXPECT_FALSE(told.contains("device"));
}

struct FakeBackup : BackupVoice {
    std::shared_ptr<VoicePlayer> player() const override { return voice; }
    void stop() override {}
    std::shared_ptr<VoicePlayer> voice = std::make_shared<Player>();
};

TEST(BackupVoice, HooksBoundToTheController) {
    SoundFixture f;
    int made = 0;
    auto backup = std::make_shared<FakeBackup>();
    f.services.makeBackupVoice = [&] {
        ++made;
        return backup;
    };
    auto& host = f.start();
    auto call = f.add(Mode::call, "c");
    auto other = f.add(Mode::call, "d");
    call->controls.clear();
    f.facts["c"].heardAt = 100;
    f.facts["d"].heardAt = 250;
    ASSERT_EQ(host.backupVoice(), backup);
    ASSERT_EQ(host.backupVoice(), backup);
    EXPECT_EQ(made, 1);
    // No session carries it yet: nothing is sent.
    backup->send(Json{{"t", "backup-voice"}});
    EXPECT_TRUE(call->controls.empty());
    host.backupVia = call;
    backup->send(Json{{"t", "backup-voice"}});
    EXPECT_EQ(call->controls.size(), 1u);
    EXPECT_EQ(backup->heardAt(), 250);
    host.ice = {IceServerConfig{}};
    EXPECT_EQ(backup->ice().size(), 1u);
    backup->micBackup(CustomerMicrophone::BackupTaps{});
    EXPECT_TRUE(f.mic->backup);
    // Its player is among the voices played here; a change reaches the running microphone.
    EXPECT_EQ(host.playedVoices().back(), backup->voice);
    host.micOn = true;
    backup->voicesChanged();
    EXPECT_EQ(f.mic->voices.back(), backup->voice);
    (void)other;
}

TEST(CallHold, HeldCallSeesNoCamera) {
    SoundFixture f;
    std::vector<std::pair<std::string, bool>> tracks;
    f.services.customerCamera = std::make_shared<CustomerCamera>([] { return camera::testPattern(64, 48, 30); });
    f.services.addCameraTransceiver = [&](const std::shared_ptr<ControlledSession>& s, std::shared_ptr<webrtc::VideoSource> track) {
        tracks.emplace_back(s->id, track != nullptr);
    };
    auto& host = f.start();
    auto call = f.add(Mode::call, "c");
    call->takesCamera = true;
    host.setCustomerCamera(true);
    EXPECT_EQ(tracks, (std::vector<std::pair<std::string, bool>>{{"c", true}}));
    call->controls.clear();
    host.setCallHold(call, true, false);
    EXPECT_EQ(tracks.back(), (std::pair<std::string, bool>{"c", false}));
    EXPECT_EQ(call->controls, (std::vector<Json>{Json{{"t", "camera"}, {"on", false}}, Json{{"t", "call-hold"}, {"on", true}}}));
    // Taken back silently: the picture returns, nothing is said.
    call->controls.clear();
    host.setCallHold(call, false, true);
    EXPECT_EQ(tracks.back(), (std::pair<std::string, bool>{"c", true}));
    EXPECT_TRUE(call->controls.empty());
    host.setCustomerCamera(false);
    EXPECT_EQ(tracks.back(), (std::pair<std::string, bool>{"c", false}));
}

struct Hub : GroupCallHub {
    std::optional<HubPlan>& successorPlan() override { return plan; }
    double hubQuietSeconds() const override { return quiet; }
    void takeOver(const std::string& reason) override { takeovers.push_back(reason); }
    std::optional<HubPlan> plan = HubPlan{};
    double quiet = 0;
    std::vector<std::string> takeovers;
};

TEST(GroupCall, AQuietHubIsProbedOnceEveryTwoSeconds) {
    ControllerFixture f;
    auto hub = std::make_shared<Hub>();
    f.services.groupCallHub = hub;
    std::vector<std::function<void(bool)>> probes;
    f.services.serverAnswers = [&](std::function<void(bool)> answer) { probes.push_back(std::move(answer)); };
    auto& host = f.start();
    f.clock.advance(std::chrono::seconds(3));
    EXPECT_TRUE(probes.empty());  // the hub talks
    hub->quiet = 2.5;
    f.clock.advance(std::chrono::seconds(1));
    ASSERT_EQ(probes.size(), 1u);
    EXPECT_TRUE(host.hubProbing);
    f.clock.advance(std::chrono::seconds(3));
    EXPECT_EQ(probes.size(), 1u);  // one probe at a time
    probes[0](false);
    f.clock.runUntilIdle();
    EXPECT_FALSE(host.hubProbing);
    EXPECT_TRUE(hub->takeovers.empty());
    f.clock.advance(std::chrono::seconds(1));
    ASSERT_EQ(probes.size(), 2u);
    hub->quiet = 6;
    probes[1](true);
    f.clock.runUntilIdle();
    EXPECT_EQ(hub->takeovers, std::vector<std::string>{"the hub has been quiet 6.0 s"});
}

}  // namespace
}  // namespace kn::testing

// The customer's microphone on a private PulseAudio server's null source.
namespace kn::testing {
namespace {

bool waitFor(const std::function<bool()>& done) {
    for (int i = 0; i < 300 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return done();
}

TEST(PulseMicrophone, VoiceReachesListenersAndStopsOnHold) {
    audio::PulseTestServer server;
    ASSERT_TRUE(server.start(true));
    SoundFixture f;
    f.services.customerMicrophone = makeCustomerMicrophone();
    auto& host = f.start();
    auto call = f.add(Mode::call, "c");
    auto outlet = std::make_shared<Outlet>();
    f.facts["c"].voice = outlet;
    host.requestMicrophoneAccess(true);
    ASSERT_TRUE(host.micOn);
    auto told = call->controls.back();
    EXPECT_EQ(told["t"], "customer-mic");
    EXPECT_EQ(told["on"], true);
    EXPECT_TRUE(told.contains("device"));
    EXPECT_EQ(told["inputMuted"], false);
    // 20-ms Opus packets, numbered from 1.
    ASSERT_TRUE(waitFor([&] { return outlet->count() >= 5; }));
    {
        std::lock_guard guard(outlet->lock);
        EXPECT_EQ(static_cast<std::uint8_t>(outlet->sent[0][0]), 0x80);
        EXPECT_EQ(static_cast<std::uint8_t>(outlet->sent[0][3]), 1);
    }
    // On hold the technician stops hearing the customer, and nobody else listens: 2 s later it stops.
    host.setCallHold(call, true, false);
    EXPECT_EQ(host.voiceListenerCount(), 0u);
    f.clock.advance(std::chrono::seconds(2));
    EXPECT_FALSE(host.micOn);
    EXPECT_FALSE(f.services.customerMicrophone->running());
    // Taken back: it was on before the hold, so it starts again.
    host.setCallHold(call, false, false);
    EXPECT_TRUE(host.micOn);
    EXPECT_TRUE(f.services.customerMicrophone->running());
    const auto before = outlet->count();
    EXPECT_TRUE(waitFor([&] { return outlet->count() > before + 3; }));
    host.setSessions({});
    f.services.customerMicrophone->stop();
}

TEST(PulseMicrophone, NoSourceIsNoMicrophone) {
    audio::PulseTestServer server;
    ASSERT_TRUE(server.start(false));
    auto mic = makeCustomerMicrophone();
    EXPECT_EQ(mic->start(), std::string("No microphone available."));
    EXPECT_FALSE(mic->running());
}

// While a technician's voice plays here the microphone is silent for a quarter second after it.
TEST(PulseMicrophone, QuietRightAfterATechniciansVoice) {
    struct Played : VoicePlayer {
        std::optional<double> playedAt() const override { return at; }
        double at = 0;
    };
    MicrophoneCore core;
    auto voice = std::make_shared<Played>();
    core.setVoices({voice});
    std::vector<std::int16_t> block(960, 1000);
    voice->at = 10.0;
    core.deliver(block, 10.2);
    EXPECT_EQ(core.gatedBlocks(), 1);
    core.deliver(block, 10.3);
    EXPECT_EQ(core.gatedBlocks(), 1);
    // The backup taps get every block; their own encoder sends 60-ms packets at 10 kbit/s.
    int blocks = 0, packets = 0;
    core.setBackup(CustomerMicrophone::BackupTaps{[&](const std::string&) { ++packets; }, [&](std::span<const float>) { ++blocks; }});
    for (int i = 0; i < 6; ++i) core.deliver(block, 20.0 + i);
    EXPECT_EQ(blocks, 6);
    EXPECT_EQ(packets, 2);
    core.setBackup(std::nullopt);
    core.deliver(block, 30);
    EXPECT_EQ(blocks, 6);
}

}  // namespace
}  // namespace kn::testing
