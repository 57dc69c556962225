#include "picture/codec/host/capture_copies.h"

#include <gtest/gtest.h>

#include <cstring>
#include <numeric>

namespace kn {
namespace {

using ScreenCodec::Rect;

TEST(GridRects, CellsRunsAndDownwardExtensions) {
    struct Case {
        std::vector<Rect> in;
        std::int64_t w, h;
        std::vector<Rect> out;
    };
    const Case cases[] = {
        {{{0, 0, 1, 1}}, 0, 10, {}},
        {{{0, 0, 1, 1}}, 10, 0, {}},
        {{{0, 0, 1, 1}}, 100, 100, {{0, 0, 32, 32}}},
        {{{0, 0, 1, 1}}, 20, 10, {{0, 0, 20, 10}}},
        {{{0, 0, 1, 1}}, 1, 1, {{0, 0, 1, 1}}},
        {{{30, 0, 4, 4}}, 64, 32, {{0, 0, 64, 32}}},
        {{{0, 0, 64, 1}, {0, 32, 96, 1}}, 96, 96, {{0, 0, 64, 32}, {0, 32, 96, 32}}},
        {{{0, 0, 96, 96}}, 96, 96, {{0, 0, 96, 96}}},
        {{{0, 0, 96, 1}, {0, 64, 96, 1}}, 96, 96, {{0, 0, 96, 32}, {0, 64, 96, 32}}},
        {{{995, 0, 5, 1}}, 1000, 40, {{992, 0, 8, 32}}},  // the last of 32 columns is 8 wide
        {{{-50, -50, 60, 60}, {0, 0, 0, 5}}, 100, 100, {{0, 0, 32, 32}}},
    };
    for (const auto& c : cases) EXPECT_EQ(gridRects(c.in, c.w, c.h), c.out) << c.w << "x" << c.h;
}

TEST(CopyRects, WorkersSplitRowsAndCopyExactly) {
    EXPECT_EQ(copyWorkers(1'048'575, 12), 1u);
    EXPECT_EQ(copyWorkers(1'048'576, 12), 8u);
    EXPECT_EQ(copyWorkers(1'048'576, 4), 4u);
    EXPECT_EQ(copyWorkers(1'048'576, 1), 1u);
    // Height 3 over 8 workers: rows 0, 1, 2 go to workers 2, 5, 7.
    std::vector<int> owner(3, -1);
    for (std::size_t k = 0; k < 8; ++k) {
        auto [a, b] = workerRows(k, 8, 3);
        for (auto r = a; r < b; ++r) owner[std::size_t(r)] = int(k);
    }
    EXPECT_EQ(owner, (std::vector<int>{2, 5, 7}));

    // Large enough to run on several threads: every byte of the rectangles arrives, nothing else moves.
    const int w = 1024, h = 600;
    std::vector<std::uint32_t> source(std::size_t(w) * h), destination(std::size_t(w) * h, 0);
    std::iota(source.begin(), source.end(), 1u);
    std::vector<Rect> rects{{0, 0, 1024, 300}, {100, 300, 50, 300}};
    copyRects(reinterpret_cast<const std::uint8_t*>(source.data()), w * 4, reinterpret_cast<std::uint8_t*>(destination.data()),
              w * 4, rects, (1024 * 300 + 50 * 300) * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            bool inside = y < 300 || (x >= 100 && x < 150);
            ASSERT_EQ(destination[std::size_t(y) * w + x], inside ? source[std::size_t(y) * w + x] : 0u) << x << "," << y;
        }
}

TEST(CopyHeld, PruningKeepsBuffersTheKeptFramesCanPatch) {
    std::map<std::uint32_t, std::int64_t> held{{1, 10}, {2, 18}, {3, 19}, {4, 30}};
    pruneCopyHeld(held, 30, 12);
    EXPECT_EQ(held, (std::map<std::uint32_t, std::int64_t>{{3, 19}, {4, 30}}));
}

class FakeDevice : public CopyDevice {
public:
    bool unified = false, queue = true;
    Outcome outcome = Outcome::done;
    bool corrupt = false;
    int blits = 0;
    std::string name() const override { return "fake"; }
    bool unifiedMemory() const override { return unified; }
    bool makeQueue() override { return queue; }
    Outcome blit(const capture::Image& frame, const std::vector<Region>& regions, std::vector<std::uint8_t>& staging,
                 double, std::string& error) override {
        ++blits;
        if (outcome != Outcome::done) {
            error = "device lost";
            return outcome;
        }
        for (const auto& r : regions)
            for (std::int64_t y = 0; y < r.height; ++y)
                std::memcpy(staging.data() + r.offset + std::size_t(y * r.width * 4),
                            frame.data + std::size_t(r.y + y) * frame.stride + std::size_t(r.x) * 4, std::size_t(r.width) * 4);
        if (corrupt && !staging.empty()) staging[0] ^= 0xFF;
        return Outcome::done;
    }
};

struct GPUCopyTest : ::testing::Test {
    GPUCopyTest() { resetCodecGPUCopiesForTest(); }
    ~GPUCopyTest() override { resetCodecGPUCopiesForTest(); }
    std::shared_ptr<FakeDevice> device = std::make_shared<FakeDevice>();
    std::function<std::shared_ptr<CopyDevice>(std::uint32_t)> deviceFor = [this](std::uint32_t) { return device; };
};

TEST_F(GPUCopyTest, MadeOnlyForOwnMemoryAndWhileAllowed) {
    EXPECT_EQ(CaptureGPUCopy::forDisplay(1, nullptr, std::nullopt), nullptr);  // this system has no device
    EXPECT_EQ(CaptureGPUCopy::forDisplay(1, deviceFor, false), nullptr);
    device->unified = true;
    EXPECT_EQ(CaptureGPUCopy::forDisplay(1, deviceFor, true), nullptr);
    device->unified = false;
    device->queue = false;
    EXPECT_EQ(CaptureGPUCopy::forDisplay(1, deviceFor, true), nullptr);
    device->queue = true;
    EXPECT_NE(CaptureGPUCopy::forDisplay(1, deviceFor, std::nullopt), nullptr);
}

TEST_F(GPUCopyTest, RegionsClipAndAlignAndAFailureEndsCopiesForGood) {
    std::size_t needed = 0;
    auto regions = CaptureGPUCopy::regions({{-10, 0, 20, 2}, {200, 200, 5, 5}, {5, 5, 3, 3}}, 100, 100, needed);
    ASSERT_EQ(regions.size(), 2u);
    EXPECT_EQ(regions[0].x, 0);
    EXPECT_EQ(regions[0].width, 10);
    EXPECT_EQ(regions[1].offset, 256u);  // 10 × 2 × 4 bytes rounded up
    EXPECT_EQ(needed, 512u);

    std::vector<std::uint32_t> frame(100 * 100), out(100 * 100, 0);
    std::iota(frame.begin(), frame.end(), 7u);
    capture::Image image{100, 100, 400, reinterpret_cast<const std::uint8_t*>(frame.data()), nullptr};
    auto gpu = CaptureGPUCopy::forDisplay(1, deviceFor, std::nullopt);
    ASSERT_TRUE(gpu);
    EXPECT_TRUE(gpu->copy(image, {{300, 300, 4, 4}}, reinterpret_cast<std::uint8_t*>(out.data()), 400));
    EXPECT_EQ(device->blits, 0);  // nothing left after clipping: the device is not asked
    EXPECT_TRUE(gpu->copy(image, {{10, 20, 30, 5}}, reinterpret_cast<std::uint8_t*>(out.data()), 400));
    EXPECT_EQ(gpu->stagingSize(), 4'194'304u);
    EXPECT_EQ(out[22 * 100 + 15], frame[22 * 100 + 15]);
    EXPECT_EQ(out[19 * 100 + 15], 0u);
    EXPECT_TRUE(gpu->verifies());

    device->outcome = CopyDevice::Outcome::tookTooLong;
    EXPECT_FALSE(gpu->copy(image, {{10, 20, 30, 5}}, reinterpret_cast<std::uint8_t*>(out.data()), 400));
    EXPECT_TRUE(codecGPUCopiesStopped());
    device->outcome = CopyDevice::Outcome::done;
    EXPECT_EQ(CaptureGPUCopy::forDisplay(2, deviceFor, true), nullptr);  // for every display, until the end
}

}  // namespace
}  // namespace kn
