#include "picture/codec/host/codec_capture_scale.h"

#include <gtest/gtest.h>

namespace kn {
namespace {

struct ScaleCase {
    DisplayGeometry display;
    std::optional<std::pair<double, double>> maxSize;
    bool half;
    double top;
    double expected;
};

TEST(CodecCaptureScale, DensityTopHalfDensityAndViewSize) {
    const DisplayGeometry retina{1440, 900, 2880}, triple{1280, 720, 3840}, plain{1920, 1080, 1920};
    const ScaleCase cases[] = {
        {retina, std::nullopt, false, 2, 2},
        {retina, std::nullopt, false, 1, 1},
        {retina, std::nullopt, false, 0.5, 0.5},
        {retina, std::nullopt, false, 0.25, 0.5},  // never below half a point
        {retina, std::nullopt, true, 2, 1},
        {triple, std::nullopt, false, 4, 3},
        {triple, std::nullopt, true, 4, 1.5},
        {triple, std::nullopt, false, 2, 1.5},
        {retina, std::pair{1280.0, 800.0}, false, 2, 1},   // ratio 0.889: one halving
        {retina, std::pair{600.0, 375.0}, false, 2, 0.5},  // ratio 0.417: two, and no further
        {retina, std::pair{0.0, 800.0}, false, 2, 2},      // a zero width is no size
        {plain, std::nullopt, false, 2, 1},
        {plain, std::nullopt, true, 2, 1},
        {DisplayGeometry{0, 0, 0}, std::nullopt, false, 2, 1},  // nothing known: density 1
    };
    for (const auto& c : cases)
        EXPECT_EQ(codecCaptureScale(c.display, c.maxSize, c.half, c.top), c.expected)
            << c.display.pixelWidth << " over " << c.display.boundsWidth << ", top " << c.top;
}

}  // namespace
}  // namespace kn
