#include "picture/pipeline/upscaler_network.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <thread>

#include "platform/render/scaling.h"
#include "platform/render/test_pattern.h"

namespace kn {
namespace {

TEST(UpscalerWeights, CatalogueInvariants) {
    const auto& sets = UpscalerWeights::networks();
    ASSERT_EQ(sets.size(), 10u);
    const char* names[] = {"small-x4-s2-long", "tiny-x4-s2-long", "small-x2-s2-long", "tiny-x2-s2-long", "tiny-x4-s2-photoonly",
                           "tiny-x2-s2-photoonly", "small-x4-s2-call", "tiny-x4-s2-call", "small-x2-s2-call", "tiny-x2-s2-call"};
    std::size_t total = 0;
    for (std::size_t n = 0; n < sets.size(); ++n) {
        const auto& set = sets[n];
        EXPECT_EQ(set.name, names[n]);
        EXPECT_EQ(set.photo, set.name.find("photoonly") != std::string::npos);
        EXPECT_EQ(set.video, set.name.find("call") != std::string::npos);
        EXPECT_EQ(set.scale, set.name.find("x4") != std::string::npos ? 4 : 2);
        ASSERT_FALSE(set.layers.empty());
        EXPECT_EQ(set.layers.front().inputs, 1);
        EXPECT_EQ(set.layers.back().outputs, set.scale * set.scale);
        for (std::size_t k = 0; k < set.layers.size(); ++k) {
            const auto& layer = set.layers[k];
            if (k > 0) {
                EXPECT_EQ(layer.inputs, set.layers[k - 1].outputs);
            }
            EXPECT_EQ(layer.weights.size(), static_cast<std::size_t>(layer.inputs * layer.outputs * 9));
            EXPECT_EQ(layer.bias.size(), static_cast<std::size_t>(layer.outputs));
            total += layer.weights.size() + layer.bias.size();
        }
        EXPECT_TRUE(set.isZero());
    }
    EXPECT_EQ(total, 74884u);
    const auto& tiny = sets[3];
    EXPECT_EQ(tiny.layers[0].weights.size(), 144u);
    EXPECT_EQ(tiny.layers[1].weights.size(), 2304u);
    EXPECT_EQ(tiny.layers[2].weights.size(), 576u);
    // Asked from several threads at once, the list is made once.
    std::set<const void*> seen;
    std::mutex lock;
    std::vector<std::jthread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            const void* p = &UpscalerWeights::networks();
            std::lock_guard guard(lock);
            seen.insert(p);
        });
    threads.clear();
    EXPECT_EQ(seen.size(), 1u);
}

TEST(UpscalerNetwork, ZeroWeightsDrawTheBicubicBase) {
    render::Image picture = render::testPatternRGB(40, 24);
    for (const auto& set : UpscalerWeights::networks()) {
        EXPECT_EQ(enlargeWithNetwork(picture, set).pixels, render::bicubic(picture, 40 * set.scale, 24 * set.scale).pixels) << set.name;
    }
}

TEST(UpscalerNetwork, TilesGiveWhatTheWholePictureGives) {
    std::mt19937 random(7);
    std::uniform_real_distribution<float> value(-0.5f, 0.5f);
    UpscalerWeights::Network set = UpscalerWeights::networks()[3];  // tiny-x2: 3 layers
    for (auto& layer : set.layers) {
        for (auto& v : layer.weights) v = value(random);
        for (auto& v : layer.bias) v = value(random) * 0.1f;
    }
    ASSERT_FALSE(set.isZero());
    render::Image picture = render::testPatternRGB(37, 29, 3);
    std::vector<float> whole, tiled;
    runNetwork(picture, set, {0, 0, 37, 29}, whole, 512);
    runNetwork(picture, set, {0, 0, 37, 29}, tiled, 7);
    EXPECT_EQ(whole, tiled);
    // A change recomputes only its grown area, and that area matches the whole run.
    std::vector<float> partial(whole.size(), -9.0f);
    PixelArea area = networkArea({10, 10, 5, 5}, 3, 37, 29);
    runNetwork(picture, set, area, partial, 4);
    for (int y = area.y * 2; y < (area.y + area.height) * 2; ++y)
        for (int x = area.x * 2; x < (area.x + area.width) * 2; ++x)
            ASSERT_EQ(partial[static_cast<std::size_t>(y) * 74 + x], whole[static_cast<std::size_t>(y) * 74 + x]) << x << "," << y;
    EXPECT_EQ(partial[0], -9.0f);
    EXPECT_NE(enlargeWithNetwork(picture, set).pixels, render::bicubic(picture, 74, 58).pixels);
}

TEST(UpscalerNetwork, ChangedAreaGrowsByTheLayers) {
    EXPECT_EQ(networkArea({100, 100, 10, 10}, 4, 1920, 1080), (PixelArea{96, 96, 18, 18}));
    EXPECT_EQ(networkArea({0, 0, 10, 10}, 4, 12, 12), (PixelArea{0, 0, 12, 12}));
}

}  // namespace
}  // namespace kn
