// The output mute against a private PulseAudio daemon with a null sink.

#include "platform/audio/output_mute.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "platform/audio/microphone.h"
#include "platform/audio/pulse_test_server.h"
#include "platform/audio/ring.h"

namespace kn::audio {
namespace {

using namespace std::chrono_literals;

class PulseServer : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.start(withMicrophone)) << "the private PulseAudio server did not start";
        dir = server.dir;
    }
    void TearDown() override { server.stop(); }
    bool withMicrophone = true;
    PulseTestServer server;
    std::filesystem::path dir;
};

TEST_F(PulseServer, MuteKeepsTheFormerStateAndGivesItBack) {
    auto record = dir / "state" / "mute";
    auto sink = defaultSink();
    ASSERT_TRUE(sink);
    EXPECT_EQ(sink->sink, "kn_test");
    EXPECT_FALSE(sink->muted);

    ASSERT_TRUE(muteOutput(record));
    EXPECT_TRUE(defaultSink()->muted);
    EXPECT_TRUE(std::filesystem::exists(record));
    ASSERT_TRUE(restoreOutput(record));
    EXPECT_FALSE(defaultSink()->muted);
    EXPECT_FALSE(std::filesystem::exists(record));

    // Muted before: muted after.
    ASSERT_TRUE(setSinkMuted("kn_test", true));
    ASSERT_TRUE(muteOutput(record));
    ASSERT_TRUE(restoreOutput(record));
    EXPECT_TRUE(defaultSink()->muted);
    ASSERT_TRUE(setSinkMuted("kn_test", false));

    // A process killed during its mute: the next one gives the state back, at start or before its own mute.
    ASSERT_TRUE(muteOutput(record));
    ASSERT_TRUE(muteOutput(record));  // the record still says "not muted"
    ASSERT_TRUE(restoreOutput(record));
    EXPECT_FALSE(defaultSink()->muted);

    // A record naming an output that is gone is dropped.
    std::ofstream(record) << "gone\n1\n";
    EXPECT_TRUE(restoreOutput(record));
    EXPECT_FALSE(std::filesystem::exists(record));
    EXPECT_TRUE(restoreOutput(record));  // none: nothing to do
}

TEST_F(PulseServer, WithoutAServerNothingIsRecordedAndTheRecordStays) {
    auto record = dir / "mute";
    setenv("PULSE_SERVER", ("unix:" + (dir / "nothing").string()).c_str(), 1);
    EXPECT_FALSE(defaultSink());
    EXPECT_FALSE(muteOutput(record));
    EXPECT_FALSE(std::filesystem::exists(record));
    std::ofstream(record) << "kn_test\n0\n";
    EXPECT_FALSE(restoreOutput(record));
    EXPECT_TRUE(std::filesystem::exists(record));
    setenv("PULSE_SERVER", ("unix:" + server.socket).c_str(), 1);
    EXPECT_TRUE(restoreOutput(record));
    EXPECT_FALSE(std::filesystem::exists(record));
}

TEST_F(PulseServer, RingStartsAndStops) {
    Ring ring("bell");
    bool started = ring.start();
    EXPECT_EQ(ring.isRinging(), started);
    ring.stop();
    EXPECT_FALSE(ring.isRinging());
    ring.stop();
}

}  // namespace
}  // namespace kn::audio

namespace kn::audio {
namespace {

TEST_F(PulseServer, MicrophoneStateAndCapture) {
    auto input = defaultInput();
    ASSERT_TRUE(input) << input.error().message;
    EXPECT_EQ(input->source, "kn_mic");
    EXPECT_FALSE(input->description.empty());
    EXPECT_FALSE(input->muted);
    ASSERT_TRUE(input->volume);
    EXPECT_NEAR(*input->volume, 1.0f, 0.01f);

    MicrophoneCapture capture;
    std::atomic<int> frames{0};
    std::atomic<std::size_t> size{0};
    ASSERT_TRUE(capture.start([&](std::span<const std::int16_t> samples) {
        size = samples.size();
        ++frames;
    }));
    EXPECT_TRUE(capture.running());
    for (int i = 0; i < 200 && frames < 5; ++i) std::this_thread::sleep_for(10ms);
    capture.stop();
    EXPECT_FALSE(capture.running());
    EXPECT_GE(frames.load(), 5);
    EXPECT_EQ(size.load(), MicrophoneCapture::kFrameSamples);
    // Started again after a stop, as a microphone switched off and on is.
    ASSERT_TRUE(capture.start({}));
    capture.stop();

    // Without a server: no microphone, and no capture.
    setenv("PULSE_SERVER", ("unix:" + (dir / "nothing").string()).c_str(), 1);
    EXPECT_FALSE(defaultInput());
    EXPECT_FALSE(capture.start({}));
}

struct OnlyASpeaker : PulseServer {
    OnlyASpeaker() { withMicrophone = false; }
};

TEST_F(OnlyASpeaker, ASinksMonitorIsNoMicrophone) {
    auto input = defaultInput();
    ASSERT_FALSE(input);
    EXPECT_EQ(input.error().message, "No microphone available.");
    auto monitor = defaultInput(true);
    ASSERT_TRUE(monitor);
    EXPECT_NE(monitor->source.find(".monitor"), std::string::npos);
}

}  // namespace
}  // namespace kn::audio
