#include "picture/pipeline/metal_video_renderer.h"

#include <gtest/gtest.h>

#include "platform/render/test_pattern.h"

namespace kn {
namespace {

TEST(MetalVideoRenderer, DrawsOnlyTheNewestAndClearsToBlack) {
    dispatch::ManualClock clock;
    std::vector<int> drawnWidths;
    auto renderer = MetalVideoRenderer::make([&](const render::VideoPicture& p, int w, int h, bool fill) {
        drawnWidths.push_back(p.width);
        return render::drawPicture(p, w, h, fill);
    });
    std::vector<render::Image> images;
    renderer->onDrawn = [&](const render::Image& image, bool) { images.push_back(image); };
    renderer->render(render::testPattern(32, 16, false));  // no size yet: nothing drawn
    clock.runUntilIdle();
    EXPECT_TRUE(images.empty());

    renderer->setSize({64, 64}, false);
    renderer->render(render::testPattern(32, 16, false));
    renderer->render(render::testPattern(40, 16, false));  // replaces the first before the loop runs
    clock.runUntilIdle();
    EXPECT_EQ(drawnWidths, (std::vector<int>{40}));
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images[0].at(32, 2), 0xff000000u);          // fitted: a bar above
    EXPECT_GT(images[0].at(1, 20) & 0xff, 200u);  // the white mark, (64 - 25.6) / 2 = 19.2 down
    EXPECT_EQ(renderer->last()->width, 40);

    auto bgra = std::make_shared<render::VideoPicture>(*render::testPattern(8, 8, false));
    bgra->planes = 1;
    renderer->render(bgra);
    clock.runUntilIdle();
    EXPECT_EQ(images.size(), 1u);  // a single-plane picture draws nothing

    renderer->clear();
    clock.runUntilIdle();
    EXPECT_FALSE(renderer->last());
    ASSERT_EQ(images.size(), 2u);
    EXPECT_EQ(images[1].at(32, 32), 0xff000000u);
    renderer->setSize({0, 0}, false);
    renderer->clear();  // no size: forgets, draws nothing
    clock.runUntilIdle();
    EXPECT_EQ(images.size(), 2u);
}

}  // namespace
}  // namespace kn
