// The test pattern through the source interface, the YUYV conversion, and a device that cannot open.

#include "platform/camera/camera.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

namespace kn::camera {
namespace {

TEST(Camera, TestPatternFramesArriveInOrderUntilStopped) {
    auto source = testPattern(64, 48, 100);
    std::mutex lock;
    std::condition_variable arrived;
    std::vector<Frame> frames;
    ASSERT_TRUE(source->start([&](const Frame& f) {
        std::lock_guard guard(lock);
        frames.push_back(f);
        arrived.notify_all();
    }));
    EXPECT_TRUE(source->running());
    {
        std::unique_lock guard(lock);
        ASSERT_TRUE(arrived.wait_for(guard, std::chrono::seconds(5), [&] { return frames.size() >= 3; }));
    }
    source->stop();
    EXPECT_FALSE(source->running());
    const auto count = frames.size();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(frames.size(), count);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(frames[i].i420, patternFrame(64, 48, static_cast<std::int64_t>(i)).i420);
        EXPECT_EQ(frames[i].i420.size(), 64u * 48 + 2 * 32 * 24);
    }
    EXPECT_LT(frames[0].timeUs, frames[2].timeUs);
    // The moving bar is the n-th row.
    EXPECT_EQ(frames[1].i420[1 * 64 + 5], 255);
    EXPECT_EQ(frames[1].i420[2 * 64 + 5], 235);
}

TEST(Camera, YuyvBecomesPlanar) {
    // 4 x 2 pixels: Y0 U Y1 V per pair, a stride with two bytes of padding.
    const std::uint8_t yuyv[] = {10, 100, 11, 200, 12, 102, 13, 202, 0, 0,
                                 20, 110, 21, 210, 22, 112, 23, 212, 0, 0};
    auto planar = yuyvToI420(yuyv, 4, 2, 10);
    const std::vector<std::uint8_t> expected = {10, 11, 12, 13, 20, 21, 22, 23, 105, 107, 205, 207};
    EXPECT_EQ(planar, expected);
}

TEST(Camera, MissingDeviceIsAnError) {
    auto source = openDevice("/dev/kn-no-such-camera", 640, 480, 30);
    auto started = source->start([](const Frame&) {});
    ASSERT_FALSE(started);
    EXPECT_NE(started.error().message.find("could not be opened"), std::string::npos);
    EXPECT_FALSE(source->running());
    // Not a capture device at all.
    auto null = openDevice("/dev/null", 640, 480, 30);
    EXPECT_FALSE(null->start([](const Frame&) {}));
    EXPECT_FALSE(testPattern(1, 1, 30)->start([](const Frame&) {}));
}

}  // namespace
}  // namespace kn::camera
