#include "picture/pipeline/picture_upscaler.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include <unistd.h>

#include "platform/render/scaling.h"
#include "platform/render/test_pattern.h"

namespace kn {
namespace {

using Change = PictureUpscaler::Change;

std::shared_ptr<SharedSurface> surfaceOf(const render::Image& image, std::vector<std::uint8_t> icc = {}) {
    auto surface = SharedSurface::make(image.width, image.height, std::move(icc));
    for (int y = 0; y < image.height; ++y) std::copy_n(image.pixels.data() + static_cast<std::size_t>(y) * image.width, image.width, surface->row(y));
    return surface;
}

// An upscaler on the manual clock that keeps what it drew and what it reported.
struct Fixture {
    dispatch::ManualClock clock;
    std::shared_ptr<PictureUpscaler> upscaler = PictureUpscaler::make();
    std::vector<render::Image> drawn;
    std::vector<bool> reports;

    Fixture() {
        // The records of slow levels are the process's: each test starts without any.
        {
            std::lock_guard guard(PictureUpscaler::shared().networkLock);
            PictureUpscaler::shared().slowWork.clear();
        }
        upscaler->onDrawn = [this](const render::Image& image) { drawn.push_back(image); };
        upscaler->onActive = [this](bool active) { reports.push_back(active); };
    }
    void run() { clock.runUntilIdle(); }
};

TEST(PictureUpscaler, ActiveOnlyWhereItShrinksOrEnlargesEnough) {
    struct Case {
        int W, H;
        bool fill, active;
    } cases[] = {
        {200, 100, false, false},  // its own size
        {220, 110, false, false},  // 1.1 on both axes: needs 1.2 on one
        {300, 90, true, false},    // fill: 1.5 wide but 0.9 high
        {190, 95, false, true},    // 0.95: Lanczos, smaller
        {192, 96, false, false},   // 0.96
        {300, 150, false, true},   // 1.5: enlarged
        {1, 1, false, false},
    };
    auto picture = render::testPatternRGB(200, 100);
    for (const Case& c : cases) {
        Fixture f;
        f.upscaler->setSize({c.W, c.H}, c.fill);
        f.upscaler->show({nullptr, surfaceOf(picture)}, std::nullopt);
        f.run();
        EXPECT_EQ(f.upscaler->active(), c.active) << c.W << "x" << c.H;
        EXPECT_EQ(f.reports, c.active ? std::vector<bool>{true} : std::vector<bool>{}) << c.W << "x" << c.H;
        if (c.active) {
            ASSERT_EQ(f.drawn.size(), 1u);
            EXPECT_EQ(f.drawn[0].width, c.W);
            EXPECT_EQ(f.drawn[0].height, c.H);
        }
    }
}

TEST(PictureUpscaler, GoesInactiveOnDropAndWhenTheSettingTurnsOff) {
    std::filesystem::path folder = std::filesystem::temp_directory_path() / ("upscaler-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    dispatch::ManualClock clock;
    UserDefaults defaults(folder / "defaults.json", folder / "managed");
    auto upscaler = PictureUpscaler::make(&defaults);
    std::vector<bool> reports;
    upscaler->onActive = [&](bool active) { reports.push_back(active); };
    upscaler->setSize({400, 200}, false);
    auto surface = surfaceOf(render::testPatternRGB(100, 50));
    upscaler->show({nullptr, surface}, std::nullopt);
    clock.runUntilIdle();
    EXPECT_EQ(reports, (std::vector<bool>{true}));
    ASSERT_TRUE(defaults.set("smartUpscaling", false));
    clock.runUntilIdle();
    EXPECT_EQ(reports, (std::vector<bool>{true, false}));
    EXPECT_FALSE(upscaler->enlargedStill({nullptr, surface}));
    ASSERT_TRUE(defaults.set("smartUpscaling", true));
    clock.runUntilIdle();
    upscaler->dropPictures();
    clock.runUntilIdle();
    EXPECT_EQ(reports, (std::vector<bool>{true, false, true, false}));
    // The surface's uses all came back.
    EXPECT_FALSE(surface->isInUse());
    std::filesystem::remove_all(folder);
}

TEST(PictureUpscaler, ShrinkRedrawsOnlyChangedAreasAndMatchesAWholeShrink) {
    Fixture f;
    f.upscaler->setSize({150, 100}, false);
    auto before = render::testPatternRGB(300, 200);
    auto surface = surfaceOf(before);
    f.upscaler->show({nullptr, surface}, std::nullopt);
    f.run();
    ASSERT_EQ(f.drawn.size(), 1u);
    EXPECT_EQ(f.drawn[0].pixels, render::lanczosShrink(before, 150, 100).pixels);
    EXPECT_EQ(f.upscaler->method(), "Lanczos, smaller");
    // A 20 × 10 area changes.
    auto after = before;
    for (int y = 50; y < 60; ++y)
        for (int x = 100; x < 120; ++x) after.pixels[static_cast<std::size_t>(y) * 300 + x] = 0xffff00ffu;
    auto next = surfaceOf(after);
    f.upscaler->show({nullptr, next}, std::vector<capture::Rect>{{100, 50, 20, 10}});
    f.run();
    ASSERT_EQ(f.drawn.size(), 2u);
    EXPECT_EQ(f.drawn[1].pixels, render::lanczosShrink(after, 150, 100).pixels);
    EXPECT_FALSE(surface->isInUse());
}

TEST(PictureUpscaler, EnlargingWithZeroWeightsDrawsTheBicubicBaseAndElseLanczosWithSharpening) {
    auto picture = render::testPatternRGB(100, 60);
    {
        // 3 times: the ×4 networks; the sets of zeros add nothing to the bicubic base.
        Fixture f;
        f.upscaler->setSize({300, 180}, false);
        f.upscaler->show({nullptr, surfaceOf(picture)}, std::nullopt);
        f.run();
        ASSERT_EQ(f.drawn.size(), 1u);
        EXPECT_EQ(f.upscaler->method(), "network");
        EXPECT_EQ(f.upscaler->levels().networkScale, 4);
        EXPECT_EQ(f.upscaler->levels().networkKey, "100x60>300x180");
        EXPECT_EQ(f.drawn[0].pixels, render::bicubic(picture, 300, 180).pixels);
    }
    {
        // 1.5 times: below the ×2 networks' 1.6.
        Fixture f;
        f.upscaler->setSize({150, 90}, false);
        f.upscaler->show({nullptr, surfaceOf(picture)}, std::nullopt);
        f.run();
        ASSERT_EQ(f.drawn.size(), 1u);
        EXPECT_EQ(f.upscaler->method(), "Lanczos + sharpening");
        EXPECT_EQ(f.drawn[0].pixels, render::lanczosEnlarge(render::sharpen(picture, 0.6), 150, 90).pixels);
    }
}

TEST(PictureUpscaler, FittedPictureIsCentredInBlack) {
    Fixture f;
    f.upscaler->setSize({400, 301}, false);
    auto picture = render::testPatternRGB(100, 50);
    f.upscaler->show({nullptr, surfaceOf(picture)}, std::nullopt);
    f.run();
    ASSERT_EQ(f.drawn.size(), 1u);
    const auto& layer = f.drawn[0];
    // 400 × 200 drawn; 101 rows over: 50 from the bottom, 51 at the top.
    EXPECT_EQ(layer.at(200, 50), 0xff000000u);
    EXPECT_NE(layer.at(2, 52), 0xff000000u);
    EXPECT_NE(layer.at(2, 250), 0xff000000u);
    EXPECT_EQ(layer.at(200, 251), 0xff000000u);
}

TEST(PictureUpscaler, ChangeFromRectangles) {
    struct Case {
        std::vector<capture::Rect> rects;
        Change change;
    } cases[] = {
        {{{0, 0, 500, 500}}, Change::part(0, 0, 500, 500)},                 // exactly half of 1000 × 500
        {{{0, 0, 501, 500}}, Change::all()},                                // more than half
        {{{1000, 0, 20, 20}, {1010, 600, 5, 5}}, Change::none()},           // outside
        {{{10, 10, 5, 5}, {40, 20, 10, 10}}, Change::part(10, 10, 40, 20)},  // the union
        {{{-5, -5, 10, 10}}, Change::part(0, 0, 5, 5)},                      // clipped
        {{}, Change::none()},
    };
    for (const Case& c : cases) EXPECT_EQ(PictureUpscaler::changeFromRectangles(c.rects, 1000, 500), c.change);
}

TEST(PictureUpscaler, CompareBlocksFindsChangedBlocksCutAtThePicture) {
    auto before = render::testPatternRGB(100, 40);
    EXPECT_EQ(PictureUpscaler::compareBlocks(before, before), Change::none());
    auto after = before;
    after.pixels[static_cast<std::size_t>(20) * 100 + 99] ^= 0x10;  // the last column: a block past the edge
    EXPECT_EQ(PictureUpscaler::compareBlocks(after, before), Change::part(96, 16, 4, 16));
    after.pixels[17] ^= 0x10;
    EXPECT_EQ(PictureUpscaler::compareBlocks(after, before), Change::all());
}

TEST(PictureUpscaler, PhotoMaskCountsOnlyPixelsInsideThePicture) {
    // 12 × 8: the second block has 4 columns inside, each a colour of its own.
    render::Image picture{12, 8, std::vector<std::uint32_t>(96, 0xff000000u)};
    for (int y = 0; y < 8; ++y)
        for (int x = 8; x < 12; ++x) picture.pixels[static_cast<std::size_t>(y) * 12 + x] = 0xff000000u | static_cast<std::uint32_t>(x * 8 + y);
    EXPECT_EQ(PictureUpscaler::photoMaskOf(picture, 0, 40), (std::vector<float>{1, 1}));
    EXPECT_EQ(PictureUpscaler::photoMaskOf(picture, 0, 32), (std::vector<float>{1, 0}));
    // Dropping 3 bits folds the colours 0...31 of a channel together.
    EXPECT_EQ(PictureUpscaler::photoMaskOf(picture, 3, 24), (std::vector<float>{1, 1}));
}

TEST(PictureUpscaler, DetailAtAveragesOverThePixelsArea) {
    // Columns alternate 1 and 0: one output pixel over two texels sees 0.5; one texel per pixel sees the texel.
    std::vector<float> detail(8 * 2);
    for (int i = 0; i < 16; ++i) detail[static_cast<std::size_t>(i)] = (i % 2 == 0) ? 1.0f : 0.0f;
    for (int x = 0; x < 4; ++x) EXPECT_NEAR(PictureUpscaler::detailAt(detail, 8, 2, (x + 0.5) / 4, 0.25, 2, 1), 0.5, 1e-6) << x;
    EXPECT_NEAR(PictureUpscaler::detailAt(detail, 8, 2, 0.5 / 8, 0.25, 1, 1), 1.0, 1e-6);
    EXPECT_NEAR(PictureUpscaler::detailAt(detail, 8, 2, 1.5 / 8, 0.25, 1, 1), 0.0, 1e-6);
}

TEST(PictureUpscaler, NetworkChecksAndTheSharedNetworks) {
    auto set = [](int scale, std::vector<int> widths) {
        UpscalerWeights::Network n{"t", scale, false, false, {}};
        int in = 1;
        for (int out : widths) {
            n.layers.push_back({in, out, std::vector<float>(static_cast<std::size_t>(in * out * 9)), std::vector<float>(static_cast<std::size_t>(out))});
            in = out;
        }
        return n;
    };
    EXPECT_TRUE(PictureUpscaler::makeNetwork(set(3, {16, 9})));
    EXPECT_FALSE(PictureUpscaler::makeNetwork(set(5, {16, 25})));
    EXPECT_FALSE(PictureUpscaler::makeNetwork(set(2, {40, 4})));
    EXPECT_FALSE(PictureUpscaler::makeNetwork(set(2, {4})));
    auto parts = PictureUpscaler::networkParts();
    ASSERT_NE(parts, nullptr);
    ASSERT_EQ(parts->size(), 10u);
    const auto& tinyX2 = (*parts)[3];
    EXPECT_EQ(tinyX2.name, "tiny-x2-s2-long");
    EXPECT_EQ(tinyX2.slices, 4);
    EXPECT_EQ(tinyX2.channels, (std::vector<int>{16, 16, 4}));
    EXPECT_EQ((*parts)[0].slices, 6);
}

TEST(PictureUpscaler, SlowRecordsCountForSixtySeconds) {
    dispatch::ManualClock clock;
    EXPECT_EQ(PictureUpscaler::firstFastLevel(3, 1000), 0);
    PictureUpscaler::noteSlow(0, 3, 500);
    EXPECT_EQ(PictureUpscaler::firstFastLevel(3, 1000), 1);
    EXPECT_EQ(PictureUpscaler::firstFastLevel(3, 400), 0);  // less work than was too slow
    clock.advance(std::chrono::seconds(60));
    EXPECT_EQ(PictureUpscaler::firstFastLevel(3, 1000), 0);
}

// The level machine on times handed in, after one enlarged draw set the key (×4: two networks).
struct Levels : Fixture {
    std::string key;
    std::shared_ptr<SharedSurface> surface = surfaceOf(render::testPatternRGB(64, 32));
    Levels() {
        upscaler->timeDraws = false;
        upscaler->setSize({192, 96}, false);
        upscaler->show({nullptr, surface}, std::nullopt);
        run();
        key = upscaler->levels().networkKey;
        clock.advance(std::chrono::seconds(3));
    }
    void note(double ms, int times, std::optional<int> level = std::nullopt) {
        for (int i = 0; i < times; ++i) {
            upscaler->queue().async([this, ms, level] {
                upscaler->noteNetworkTime(level.value_or(upscaler->levels().networkLevel), key, false, 4, 64 * 32 * 16 + 192 * 96, ms);
            });
        }
        run();
    }
    // Pictures every 10 ms for the given time.
    void stream(int pictures) {
        for (int i = 0; i < pictures; ++i) {
            upscaler->show({nullptr, surface}, std::nullopt);
            run();
            clock.advance(std::chrono::milliseconds(10));
        }
    }
};

TEST(PictureUpscaler, StepsDownAfterTwelveSlowTimesAndSettledKeysGetMoreRoom) {
    Levels l;
    EXPECT_EQ(l.upscaler->levels().networkLevel, 0);
    l.note(13, 2);  // warm-up
    l.note(13, 11);
    EXPECT_EQ(l.upscaler->levels().networkLevel, 0);
    l.note(13, 1);
    auto after = l.upscaler->levels();
    EXPECT_EQ(after.networkLevel, 1);
    EXPECT_EQ(after.networkLevels.at(l.key), 1);
    EXPECT_EQ(after.networkBackoff, 120);
    // Level 1 proves fast and settles; once settled it keeps up to 1.3 × 12 ms.
    l.note(5, 2 + 12);
    EXPECT_TRUE(l.upscaler->levels().networkSettled.contains(l.key));
    l.note(15.5, 12);
    EXPECT_EQ(l.upscaler->levels().networkLevel, 1);
    l.note(15.7, 12);
    EXPECT_EQ(l.upscaler->levels().networkLevel, 2);
    EXPECT_EQ(l.upscaler->levels().networkBackoff, 240);
    // A time from another level is dropped.
    l.note(100, 12, 0);
    EXPECT_EQ(l.upscaler->levels().networkLevel, 2);
}

TEST(PictureUpscaler, WhileStreamingStepsDownForTheStreamAndComesBackAtRest) {
    Levels l;
    l.stream(30);  // 100 a second: budget 7.5 ms
    l.note(8, 2 + 12);
    auto streaming = l.upscaler->levels();
    EXPECT_EQ(streaming.networkLevel, 1);
    EXPECT_EQ(streaming.restLevel, 0);
    EXPECT_TRUE(streaming.movedBefore.contains(l.key));
    // The stream stops; a rest check finds it resting and brings level 0 back.
    l.clock.advance(std::chrono::milliseconds(300));
    l.run();
    EXPECT_EQ(l.upscaler->levels().networkLevel, 0);
    EXPECT_FALSE(l.upscaler->levels().restLevel);
    // Far over budget while streaming: no network at all (two networks at ×4).
    l.stream(30);
    l.note(20, 2 + 3);
    EXPECT_EQ(l.upscaler->levels().networkLevel, 2);
    EXPECT_EQ(l.upscaler->method(), "network");
    l.stream(1);
    EXPECT_EQ(l.upscaler->method(), "Lanczos + sharpening");
}

TEST(PictureUpscaler, LetsItsMemoryGoAfterSixtySecondsWithoutADraw) {
    Levels l;
    EXPECT_TRUE(l.upscaler->holdsTextures());
    l.clock.advance(std::chrono::seconds(56));  // 59 s after the draw
    EXPECT_TRUE(l.upscaler->holdsTextures());
    l.clock.advance(std::chrono::seconds(1));
    EXPECT_FALSE(l.upscaler->holdsTextures());
    l.stream(1);
    EXPECT_TRUE(l.upscaler->holdsTextures());
}

TEST(PictureUpscaler, EnlargedStillAtTheShownSize) {
    Fixture f;
    auto picture = render::testPatternRGB(100, 50);
    auto surface = surfaceOf(picture);
    f.upscaler->setSize({100, 50}, false);
    f.run();
    EXPECT_FALSE(f.upscaler->enlargedStill({nullptr, surface}));
    f.upscaler->setSize({300, 300}, false);
    f.run();
    auto still = f.upscaler->enlargedStill({nullptr, surface});
    ASSERT_TRUE(still);
    EXPECT_EQ(still->width, 300);
    EXPECT_EQ(still->height, 150);
    EXPECT_EQ(still->pixels, render::bicubic(picture, 300, 150).pixels);
    EXPECT_FALSE(surface->isInUse());
    // A video picture goes through its conversion.
    auto video = render::testPattern(100, 50, false);
    auto videoStill = f.upscaler->enlargedStill({video, nullptr});
    ASSERT_TRUE(videoStill);
    EXPECT_EQ(videoStill->pixels, render::bicubic(render::convertPicture(*video), 300, 150).pixels);
}

// The drawing takes the colour space each picture carries: its own (a named one, or the surface's
// profile, shared while it stays the same), else Display P3 by its primaries, else sRGB; a change is
// reported once, before the drawing in it. The still carries the same colour space.
TEST(PictureUpscaler, DrawsInThePicturesColourSpace) {
    Fixture f;
    std::vector<UpscalerColors> changes;
    f.upscaler->onColors = [&](const UpscalerColors& colors) { changes.push_back(colors); };
    f.upscaler->setSize({300, 150}, false);
    const std::vector<std::uint8_t> profile{'a', 'c', 's', 'p', 1, 2, 3};

    auto plain = surfaceOf(render::testPatternRGB(100, 50));
    auto profiled = surfaceOf(render::testPatternRGB(100, 50), profile);
    auto p3 = std::const_pointer_cast<render::VideoPicture>(render::testPattern(100, 50, false));
    p3->primaries = render::kPrimariesP3;
    auto named = std::const_pointer_cast<render::VideoPicture>(render::testPattern(100, 50, false));
    named->primaries = render::kPrimariesP3;
    named->colorSpace = "sRGB";  // its own colour space comes before the primaries

    for (const UpscalerPicture& picture : {UpscalerPicture{nullptr, plain}, UpscalerPicture{nullptr, profiled},
                                           UpscalerPicture{nullptr, surfaceOf(render::testPatternRGB(100, 50), profile)},
                                           UpscalerPicture{p3, nullptr}, UpscalerPicture{named, nullptr}}) {
        f.upscaler->show(picture, std::nullopt);
        f.run();
    }
    ASSERT_EQ(changes.size(), 3u);  // sRGB at start, so the first picture changes nothing
    ASSERT_TRUE(changes[0].icc);
    EXPECT_EQ(*changes[0].icc, profile);
    EXPECT_EQ(changes[1], UpscalerColors::named("Display P3"));
    EXPECT_EQ(changes[2], UpscalerColors::named("sRGB"));
    EXPECT_EQ(f.drawn.size(), 5u);

    auto a = PictureUpscaler::pictureColorSpace({nullptr, profiled});
    auto b = PictureUpscaler::pictureColorSpace({nullptr, surfaceOf(render::testPatternRGB(10, 10), profile)});
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->icc, b->icc);  // one profile object for equal profiles
    EXPECT_FALSE(PictureUpscaler::pictureColorSpace({nullptr, plain}));
    EXPECT_FALSE(PictureUpscaler::pictureColorSpace({p3, nullptr}));

    auto still = f.upscaler->enlargedStill({p3, nullptr});
    ASSERT_TRUE(still);
    EXPECT_EQ(still->colors, UpscalerColors::named("Display P3"));
    still = f.upscaler->enlargedStill({nullptr, profiled});
    ASSERT_TRUE(still && still->colors.icc);
    EXPECT_EQ(*still->colors.icc, profile);
}

}  // namespace
}  // namespace kn
