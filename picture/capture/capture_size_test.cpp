#include "picture/capture/capture_size.h"

#include <gtest/gtest.h>

#include "picture/capture/combined_layout.h"

namespace kn {
namespace {

TEST(CaptureSizeTest, PickCaptureScaleTable) {
    struct Case {
        double density, pixelScale, wanted, cap, expected;
    } cases[] = {
        {2, 2, 0.5, 1, 0.5},        // 1 pixel per point
        {2, 2, 0.694, 1, 0.75},     // 1.5 pixels per point
        {2, 2, 1, 0.6, 0.5},        // the encoder's cap leaves only 1 pixel per point
        {2, 2, 0.3, 1, 0.3},        // the nearest nice fraction (0.5) is more than 1.6 × wanted
        {1, 0.8, 0.4, 1, 0.5},      // 0.5 counts as nice below pixel scale 1
        {1, 0.3, 0.2, 1, 0.2},      // no nice density at all: the wanted fraction
        {2, 2, 2, 1, 1},            // never above the cap
        {1.5, 2, 0.9, 1, 1},        // 1.5 pixels per point on a 1.5 display is all its pixels
    };
    for (const auto& c : cases)
        EXPECT_NEAR(pickCaptureScale(c.density, c.pixelScale, c.wanted, c.cap), c.expected, 1e-9)
            << c.density << " " << c.pixelScale << " " << c.wanted << " " << c.cap;
}

TEST(CaptureSizeTest, CaptureSizeTable) {
    // A display of 2880 × 1800 pixels at 2 pixels per point.
    CaptureSizeInput retina{2880, 1800, 1440};
    CaptureSizeInput allowed = retina;
    allowed.shrinkAllowed = true;
    CaptureSizeInput limited = retina;
    limited.encoderLimit = {1920, 1080};
    CaptureSizeInput small{1000, 600, 1000};
    small.pixelScale = 0.5;
    small.shrinkAllowed = true;
    struct Case {
        const char* name;
        CaptureSizeInput input;
        bool decide;
        double w, h;
        int width, height;
        std::optional<std::pair<int, int>> shrink;
        bool encoderLimited;
    } cases[] = {
        {"half", retina, false, 1440, 900, 1440, 900, {}, false},
        {"no target below 1.01", allowed, true, 1200, 750, 1440, 900, {}, false},
        {"nice 1.5", retina, false, 2000, 1250, 2160, 1350, {}, false},
        {"exact target", allowed, true, 2000, 1250, 2880, 1800, std::pair{2000, 1250}, false},
        {"no shrinking here", retina, true, 2000, 1250, 2160, 1350, {}, false},
        {"encoder limit", limited, false, 2880, 1800, 1440, 900, {}, true},
        {"target too small", small, true, 600, 360, 500, 300, {}, false},
    };
    for (const auto& c : cases) {
        auto answer = captureSize(c.input, c.decide, c.w, c.h);
        EXPECT_EQ(answer.width, c.width) << c.name;
        EXPECT_EQ(answer.height, c.height) << c.name;
        EXPECT_EQ(answer.shrink, c.shrink) << c.name;
        EXPECT_EQ(answer.encoderLimited, c.encoderLimited) << c.name;
    }
    CaptureSizeInput noShrink = allowed;
    noShrink.noShrink = true;
    EXPECT_EQ(captureSize(noShrink, true, 2000, 1250).shrink, std::nullopt);
}

LayoutDisplay at(display::DisplayID id, double x, double y, double w, double h, double density) {
    return LayoutDisplay{id, display::Rect{x, y, w, h}, w * density};
}

TEST(CombinedLayoutTest, WorkedExampleSideBySide) {
    auto layout = combinedLayout({at(1, 0, 0, 1440, 900, 2), at(2, 1440, 0, 1440, 900, 2)}, 2880, 1800, {4096, 2304}, 2);
    EXPECT_DOUBLE_EQ(layout.scale, 1);
    EXPECT_EQ(layout.width, 2880);
    EXPECT_EQ(layout.height, 900);
    ASSERT_EQ(layout.parts.size(), 2u);
    EXPECT_EQ(layout.parts[0].rect, (capture::Rect{0, 0, 1440, 900}));
    EXPECT_EQ(layout.parts[1].rect, (capture::Rect{1440, 0, 1440, 900}));
    EXPECT_FALSE(layout.encoderLimited);
    EXPECT_FALSE(layout.canvasGaps);
}

TEST(CombinedLayoutTest, StackedMixedLimitedAndSmall) {
    // Stacked: as wide as the widest, as tall as both.
    auto stacked = combinedLayout({at(1, 0, 0, 1440, 900, 2), at(2, 0, 900, 1920, 1080, 1)}, 10000, 10000,
                                  {8192, 4352}, 2);
    EXPECT_DOUBLE_EQ(stacked.scale, 2);
    EXPECT_EQ(stacked.width, 3840);
    EXPECT_EQ(stacked.height, 3960);
    EXPECT_EQ(stacked.parts[1].rect, (capture::Rect{0, 1800, 3840, 2160}));
    EXPECT_TRUE(stacked.canvasGaps);  // the narrower display leaves a gap beside it

    // Three 2560 × 1440 displays at density 2 asking for every pixel: the encoder limit decides.
    auto wide = combinedLayout({at(1, 0, 0, 2560, 1440, 2), at(2, 2560, 0, 2560, 1440, 2), at(3, 5120, 0, 2560, 1440, 2)},
                               15360, 2880, {4096, 2304}, 2);
    EXPECT_NEAR(wide.scale, 4096.0 / 7680, 1e-12);
    EXPECT_EQ(wide.width, 4096);
    EXPECT_EQ(wide.height, 768);
    EXPECT_TRUE(wide.encoderLimited);

    // Pixel scale 1 on density-2 displays halves the picture.
    auto half = combinedLayout({at(1, 0, 0, 1440, 900, 2), at(2, 1440, 0, 1440, 900, 2)}, 5760, 1800, {4096, 2304}, 1);
    EXPECT_EQ(half.width, 2880);
    EXPECT_EQ(half.height, 900);

    // A part of 17 pixels becomes 16 (even) and is left out; 18 stays.
    auto tiny = combinedLayout({at(1, 0, 0, 1000, 500, 1), at(2, 1000, 0, 17, 500, 1), at(3, 1017, 0, 18, 500, 1)},
                               5000, 5000, {4096, 2304}, 1);
    ASSERT_EQ(tiny.parts.size(), 2u);
    EXPECT_EQ(tiny.parts[0].index, 0u);
    EXPECT_EQ(tiny.parts[1].index, 2u);
    EXPECT_EQ(tiny.parts[1].rect.width, 18);
    EXPECT_TRUE(tiny.canvasGaps);
}

}  // namespace
}  // namespace kn
