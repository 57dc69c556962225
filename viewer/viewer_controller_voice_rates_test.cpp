// The voice bitrates: the ceiling and packet length that a data limit gives the microphone, what the host
// is asked for and when, and the voice-rate log line.
#include <gtest/gtest.h>

#include "testing/log_capture.h"
#include "viewer/viewer_test_fixture.h"

namespace kn {
namespace {

using namespace std::chrono_literals;

struct VoiceRates : ::testing::Test, test::ViewerParts {
    ~VoiceRates() override { (void)defaults.remove("dataLimitUp"); }
    ViewerController& start(bool connect = true) {
        auto& v = make();
        if (connect) connected();
        clock.runUntilIdle();
        v.connect.route = "direct";
        input->taken();
        return v;
    }
    std::vector<Json> asked() {
        std::vector<Json> out;
        for (auto& b : input->taken())
            if (auto m = test::parsed(b); m.value("t", "") == "voice-kbps") out.push_back(m);
        return out;
    }
    dispatch::ManualClock clock;
};

// A data limit caps the voice at 16 or 32 kbit/s; a host that takes long packets gets 60 ms at 250 kbit/s
// or less, or once the voice itself is at 16 kbit/s.
TEST_F(VoiceRates, TheDataLimitSetsTheCeilingAndThePacketLength) {
    struct Row {
        double up;
        bool longSound;
        int kbps;
        std::uint32_t frames;
    };
    for (const auto& row : std::vector<Row>{{200'000, true, 16, 2880}, {200'000, false, 16, 960}, {300'000, true, 32, 960}}) {
        SCOPED_TRACE(std::to_string(row.up) + (row.longSound ? " long" : " short"));
        (void)defaults.set("dataLimitUp", row.up);
        auto& v = start();
        Json limits{{"t", "limits"}};
        if (row.longSound) limits["longMs"] = 60;
        v.takeLimits(limits);
        EXPECT_EQ(v.voiceCeiling().second, "data limit");
        EXPECT_EQ(fx.mic->opus, std::make_pair(row.kbps, row.frames));
        EXPECT_EQ(v.limits.voiceKbps, row.kbps);
        EXPECT_EQ(v.limits.voiceOut.reason, row.kbps < 32 ? "the most allowed" : "start");
        // A host that does not adapt is asked for the ceiling, without a loss figure.
        EXPECT_EQ(asked(), std::vector<Json>{(Json{{"t", "voice-kbps"}, {"kbps", row.kbps}})});
    }

    // At 300 kbit/s the packets grow once the picture's heavy loss has brought the voice down to 16.
    viewer->channels.recentLoss = 0.2;
    viewer->updateVoiceRates();
    EXPECT_EQ(fx.mic->opus, std::make_pair(24, 960u));
    viewer->updateVoiceRates();
    EXPECT_EQ(fx.mic->opus, std::make_pair(16, 2880u));
    EXPECT_EQ(viewer->limits.voiceOut.reason, "the connection is struggling");
}

// Only while connected with "input" open, and only when the rate or the loss changed; "loss" only for a
// host that adapts, taken from the customer-voice player's counts (none within 3 s of a hold change).
TEST_F(VoiceRates, TheHostIsAskedWhenTheRequestChanges) {
    auto& v = start(false);
    v.takeLimits({{"t", "limits"}});
    v.updateVoiceRates();
    connected();
    input->open = false;
    v.updateVoiceRates();
    input->taken();
    EXPECT_FALSE(v.limits.voiceKbpsAsked);

    input->open = true;
    v.updateVoiceRates();  // the customer's voice is below the ceiling of 192: a safe 32 first
    EXPECT_EQ(asked(), std::vector<Json>{(Json{{"t", "voice-kbps"}, {"kbps", 32}})});
    v.updateVoiceRates();
    EXPECT_TRUE(asked().empty());

    v.takeLimits({{"t", "limits"}, {"voiceAdapts", true}});
    EXPECT_TRUE(asked().empty());  // (32, 0) again
    v.talk.holdChangedAt = dispatch::now();
    fx.voice->reception = {.got = 40, .lost = 8, .late = 0, .ranOut = 0};
    v.updateVoiceRates();
    EXPECT_EQ(fx.voice->reception, VoiceReception::Counts{});  // taken all the same
    EXPECT_TRUE(asked().empty());
    clock.advance(3s);
    fx.voice->reception = {.got = 40, .lost = 8, .late = 0, .ranOut = 0};
    v.updateVoiceRates();
    EXPECT_EQ(asked(), std::vector<Json>{(Json{{"t", "voice-kbps"}, {"kbps", 32}, {"loss", 5}})});
}

// One line for unchanged rates; a change within 5 s is written only when the ceiling's reason changed.
TEST_F(VoiceRates, TheLogLineWaitsFiveSecondsUnlessTheReasonChanged) {
    auto& v = start();
    testing::LogCapture log;
    v.updateVoiceRates();
    v.updateVoiceRates();
    EXPECT_EQ(log.lines(), std::vector<std::string>{"Kestrelon viewer: voices 32 kbit/s from here (start), 32 from "
                                                    "there (start), 192 at the most (direct)"});

    v.rtc.stats.rttMs = 40;  // two good seconds: the voice climbs to the ceiling
    clock.advance(1s);
    v.updateVoiceRates();
    clock.advance(1s);
    v.updateVoiceRates();
    EXPECT_EQ(v.limits.voiceOut.kbps, 192);
    EXPECT_EQ(log.count("voices "), 1u);
    clock.advance(3s);
    v.updateVoiceRates();
    EXPECT_EQ(log.count("voices 192 kbit/s from here (the most allowed), 32 from there (start), 192 at the most (direct)"), 1u);

    log.clear();
    v.connect.route = "relay";
    v.applyVoiceLimit();
    EXPECT_EQ(log.lines(), std::vector<std::string>{"Kestrelon viewer: voices 32 kbit/s from here (the most allowed), 32 "
                                                    "from there (start), 32 at the most (through a relay)"});
}

// A leg of a group call takes the call's own ceiling when it is below the setting's; the route still caps it.
TEST_F(VoiceRates, AGroupCallsCeilingHoldsForItsLegs) {
    auto& v = start();
    auto group = std::make_shared<fakes::Group>();
    v.call.group = group;
    EXPECT_EQ(v.voiceCeiling(), std::make_pair(192, std::string("direct")));  // the call sets none
    group->ceiling = 48;
    EXPECT_EQ(v.voiceCeiling(), std::make_pair(48, std::string("group call")));
    group->ceiling = 256;
    EXPECT_EQ(v.voiceCeiling(), std::make_pair(192, std::string("direct")));
    group->ceiling = 48;
    v.connect.route = "relay";
    EXPECT_EQ(v.voiceCeiling(), std::make_pair(32, std::string("through a relay")));
}

}  // namespace
}  // namespace kn
