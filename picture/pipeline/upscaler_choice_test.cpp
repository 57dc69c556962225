#include "picture/pipeline/upscaler_choice.h"

#include <gtest/gtest.h>

namespace kn {
namespace {

using Kind = UpscalerChoice::Kind;

TEST(UpscalerChoice, ActivationTable) {
    struct Case {
        const char* name;
        int w, h, W, H;
        bool fill, smart;
        Kind kind;
    } cases[] = {
        {"the picture's own size", 1000, 500, 1000, 500, false, true, Kind::inactive},
        {"1.1 times on both axes", 1000, 500, 1100, 550, false, true, Kind::inactive},
        {"1.2 times", 1000, 500, 1200, 600, false, true, Kind::enlarge},
        {"1.2 times, setting off", 1000, 500, 1200, 600, false, false, Kind::inactive},
        {"fill 1.5 wider, 0.9 as high", 1000, 500, 1500, 450, true, true, Kind::inactive},
        {"fill 1.2 wider, as high", 1000, 500, 1200, 500, true, true, Kind::enlarge},
        {"shrunk to 0.95", 1000, 500, 950, 475, false, true, Kind::shrink},
        {"shrunk to 0.96", 1000, 500, 960, 480, false, true, Kind::inactive},
        {"shrunk, setting off", 1000, 500, 500, 250, false, false, Kind::shrink},
        {"a picture of 1 pixel", 1, 500, 1000, 1000, false, true, Kind::inactive},
        {"a drawable of 1 pixel", 1000, 500, 1, 1, false, true, Kind::inactive},
    };
    for (const Case& c : cases) EXPECT_EQ(chooseUpscaling(c.w, c.h, c.W, c.H, c.fill, c.smart).kind, c.kind) << c.name;
    EXPECT_EQ(chooseUpscaling(1000, 500, 500, 250, false, true, false).kind, Kind::inactive);  // no shrinking scaler
    auto fitted = chooseUpscaling(1920, 1080, 2560, 1600, false, true);
    EXPECT_EQ(fitted.drawnWidth, 2560);
    EXPECT_EQ(fitted.drawnHeight, 1440);
}

}  // namespace
}  // namespace kn
