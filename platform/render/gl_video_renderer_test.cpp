#include "platform/render/gl_video_renderer.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/render/render_math.h"
#include "platform/render/scaling.h"
#include "platform/render/test_pattern.h"
#include "platform/render/gl_test_support.h"
#include "testing/xvfb.h"

namespace kn::render {
namespace {

GlVideoRenderer* sharedOnXvfb() {
    // The context keeps its X connection for the life of the process, so the server outlives the tests.
    static kn::testing::Xvfb* xvfb = [] {
        auto* server = new kn::testing::Xvfb(640, 480);
        std::atexit([] { delete xvfb; });
        return server;
    }();
    if (!xvfb->ok()) return nullptr;
    setenv("DISPLAY", xvfb->display().c_str(), 1);
    testing::keepGlDriverLoaded();
    return GlVideoRenderer::shared();
}

int worstLevel(const Image& a, const Image& b) {
    int worst = 0;
    for (std::size_t i = 0; i < a.pixels.size(); ++i) {
        for (int shift : {0, 8, 16}) {
            worst = std::max(worst, std::abs(static_cast<int>((a.pixels[i] >> shift) & 0xff) - static_cast<int>((b.pixels[i] >> shift) & 0xff)));
        }
    }
    return worst;
}

// The GL path draws what the CPU drawing of the same pass draws, within one level, for a drawing at
// size, a shrunk one (nine taps) and a fitted one.
TEST(GlVideoRenderer, DrawsWhatTheCpuPassDraws) {
    GlVideoRenderer* gl = sharedOnXvfb();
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

// The upscaler's passes on GL draw what their CPU forms draw: sharpening, Lanczos enlargement (and at
// the picture's own size, the picture itself) and the bilinear copy at size.
TEST(GlVideoRenderer, UpscalerPassesDrawWhatTheCpuPassesDraw) {
    GlVideoRenderer* gl = sharedOnXvfb();
    if (!gl) GTEST_SKIP() << "no OpenGL context here (" << GlVideoRenderer::lastError() << "); the software path serves";
    Image picture = testPatternRGB(97, 61, 3);
    // Some texture for the sharpening and the kernel to work on.
    for (std::size_t i = 0; i < picture.pixels.size(); i += 7) picture.pixels[i] ^= 0x00302010u;
    Image sharpened = gl->scale(picture, GlVideoRenderer::ScalerPass::sharpen, 0, 0, 0.6f);
    ASSERT_EQ(sharpened.width, 97);
    EXPECT_LE(worstLevel(sharpened, sharpen(picture, 0.6, 1)), 1);
    Image enlarged = gl->scale(picture, GlVideoRenderer::ScalerPass::lanczos, 250, 140);
    ASSERT_EQ(enlarged.width, 250);
    EXPECT_LE(worstLevel(enlarged, lanczosEnlarge(picture, 250, 140, 1)), 1);
    EXPECT_LE(worstLevel(gl->scale(picture, GlVideoRenderer::ScalerPass::lanczos, 97, 61), picture), 1);
    EXPECT_LE(worstLevel(gl->scale(picture, GlVideoRenderer::ScalerPass::copy, 97, 61), picture), 1);
    EXPECT_TRUE(gl->scale(Image{}, GlVideoRenderer::ScalerPass::copy, 10, 10).pixels.empty());
}

}  // namespace
}  // namespace kn::render
