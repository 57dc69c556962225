#include "platform/capture/sound_monitor.h"

#include <gtest/gtest.h>

#include <pulse/simple.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

extern char** environ;

namespace kn::capture {
namespace {

using namespace std::chrono_literals;

// A sound server of the test's own with one null output, on a socket in a temporary folder.
class SoundServer : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/kn-sound-XXXXXX";
        if (!::mkdtemp(pattern)) GTEST_SKIP() << "no temporary folder";
        dir = pattern;
        socket = dir + "/native";
        std::string home = "HOME=" + dir, runtime = "XDG_RUNTIME_DIR=" + dir, config = "XDG_CONFIG_HOME=" + dir;
        std::string protocol = "module-native-protocol-unix socket=" + socket + " auth-anonymous=1";
        std::vector<std::string> args{"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
                                      "--disable-shm=yes", "-L", "module-null-sink sink_name=kn_test", "-L", protocol};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<char*> env{home.data(), runtime.data(), config.data(), nullptr};
        posix_spawn_file_actions_t quiet;
        posix_spawn_file_actions_init(&quiet);
        posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
        int spawned = posix_spawnp(&pid, "pulseaudio", &quiet, nullptr, argv.data(), env.data());
        posix_spawn_file_actions_destroy(&quiet);
        if (spawned != 0) {
            pid = 0;
            GTEST_SKIP() << "pulseaudio is not installed";
        }
        for (int i = 0; i < 100 && !std::filesystem::exists(socket); ++i) std::this_thread::sleep_for(50ms);
        ASSERT_TRUE(std::filesystem::exists(socket)) << "the sound server did not start";
        server = "unix:" + socket;
    }
    void TearDown() override {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
        if (!dir.empty()) std::filesystem::remove_all(dir);
    }

    // Plays a 1 kHz tone for the given time into the default output.
    void play(std::chrono::milliseconds length, double amplitude) {
        pa_sample_spec spec{PA_SAMPLE_S16LE, 48000, 2};
        int code = 0;
        pa_simple* out = pa_simple_new(server.c_str(), "test", PA_STREAM_PLAYBACK, nullptr, "tone", &spec, nullptr,
                                       nullptr, &code);
        ASSERT_NE(out, nullptr);
        std::size_t frames = 48 * std::size_t(length.count());
        std::vector<std::int16_t> tone(frames * 2);
        for (std::size_t i = 0; i < frames; ++i)
            tone[2 * i] = tone[2 * i + 1] = std::int16_t(amplitude * std::sin(2 * M_PI * 1000 * double(i) / 48000));
        pa_simple_write(out, tone.data(), tone.size() * sizeof(std::int16_t), &code);
        pa_simple_drain(out, &code);
        pa_simple_free(out);
    }

    std::string dir, socket, server;
    pid_t pid = 0;
};

TEST_F(SoundServer, MonitorHearsWhatPlaysInTenMillisecondBuffersAndStopsOnClose) {
    std::mutex lock;
    std::size_t buffers = 0, frames = 0;
    int loudest = 0;
    std::atomic<bool> afterClose{false};
    std::atomic<int> lateCalls{0};
    auto monitor = SoundMonitor::open(
        [&](SoundBuffer buffer) {
            if (afterClose) ++lateCalls;
            std::lock_guard guard(lock);
            ++buffers;
            frames += buffer.frames();
            EXPECT_EQ(buffer.frames(), 480u);
            for (auto s : buffer.samples) loudest = std::max(loudest, std::abs(int(s)));
        },
        server);
    ASSERT_TRUE(monitor) << monitor.error().message;
    play(400ms, 12000);
    std::this_thread::sleep_for(200ms);
    (*monitor)->close();
    afterClose = true;
    std::this_thread::sleep_for(50ms);
    std::lock_guard guard(lock);
    EXPECT_GE(buffers, 30u);
    EXPECT_GT(loudest, 8000) << "the tone reached the monitor";
    EXPECT_LT(loudest, 16000);
    EXPECT_EQ(lateCalls.load(), 0);
}

TEST(SoundMonitorTest, NoServerIsAnError) {
    auto monitor = SoundMonitor::open([](SoundBuffer) {}, std::string("unix:/nonexistent/kn-sound"));
    ASSERT_FALSE(monitor);
    EXPECT_NE(monitor.error().message.find("cannot be read"), std::string::npos);
}

}  // namespace
}  // namespace kn::capture
