#include "platform/render/gl_video_renderer.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/render/render_math.h"
#include "platform/render/test_pattern.h"
#include "platform/render/gl_test_support.h"
#include "testing/xvfb.h"

namespace kn::render {
namespace {

// The GL path draws what the CPU drawing of the same pass draws, within one level, for a drawing at
// size, a shrunk one (nine taps) and a fitted one.
TEST(GlVideoRenderer, DrawsWhatTheCpuPassDraws) {
    // The context keeps its X connection for the life of the process, so the server outlives the tests.
    static kn::testing::Xvfb* xvfb = [] {
        auto* server = new kn::testing::Xvfb(640, 480);
        std::atexit([] { delete xvfb; });
        return server;
    }();
    if (!xvfb->ok()) GTEST_SKIP() << "no Xvfb for an OpenGL context";
    setenv("DISPLAY", xvfb->display().c_str(), 1);
    testing::keepGlDriverLoaded();
    GlVideoRenderer* gl = GlVideoRenderer::shared();
    if (!gl) GTEST_SKIP() << "no OpenGL context here (" << GlVideoRenderer::lastError() << "); the software path serves";

    auto picture = testPattern(160, 96, false);
    struct Case {
        int w, h;
        bool fill;
    } cases[] = {{160, 96, false}, {80, 48, true}, {150, 100, false}, {320, 96, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.w << " x " << c.h << (c.fill ? " fill" : " fit"));
        Image gpu = gl->draw(*picture, c.w, c.h, c.fill);
        Image cpu = drawPicture(*picture, c.w, c.h, c.fill);
        ASSERT_EQ(gpu.pixels.size(), cpu.pixels.size());
        DrawnRect rect = drawnRect(c.w, c.h, picture->width, picture->height, c.fill);
        int left = static_cast<int>((c.w - rect.width) / 2) + 1, top = static_cast<int>((c.h - rect.height) / 2) + 1;
        // Within one level where the picture is flat; on the edges between cells, where the filter mixes
        // neighbours, Mesa's rasteriser rounds its blends a little apart (up to three levels seen).
        int worst = 0, beyondOne = 0, counted = 0;
        for (int y = top; y < c.h - top; ++y) {
            for (int x = left; x < c.w - left; ++x) {
                std::uint32_t a = gpu.at(x, y), b = cpu.at(x, y);
                int d = 0;
                for (int shift : {0, 8, 16}) {
                    d = std::max(d, std::abs(static_cast<int>((a >> shift) & 0xff) - static_cast<int>((b >> shift) & 0xff)));
                }
                worst = std::max(worst, d);
                bool flat = true;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) flat = flat && cpu.at(x + dx, y + dy) == b;
                beyondOne += flat && d > 1;
                ++counted;
            }
        }
        EXPECT_LE(worst, 4);
        EXPECT_EQ(beyondOne, 0) << beyondOne << " of " << counted << " flat pixels more than one level apart";
        EXPECT_EQ(gpu.at(0, 0) == 0xff000000u, cpu.at(0, 0) == 0xff000000u);
    }
    auto bgra = *picture;
    bgra.planes = 1;
    EXPECT_TRUE(gl->draw(bgra, 16, 16, false).pixels.empty());
}

}  // namespace
}  // namespace kn::render
