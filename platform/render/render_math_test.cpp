#include "platform/render/render_math.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/render/test_pattern.h"

namespace kn::render {
namespace {

int channelDistance(std::uint32_t a, std::uint32_t b) {
    int most = 0;
    for (int shift : {0, 8, 16}) {
        most = std::max(most, std::abs(static_cast<int>((a >> shift) & 0xff) - static_cast<int>((b >> shift) & 0xff)));
    }
    return most;
}

TEST(RenderMath, RecordLayoutIsTheShaderLanguagesStandardLayout) {
    EXPECT_EQ(offsetof(ConversionRecord, matrix), 0u);
    EXPECT_EQ(offsetof(ConversionRecord, offset), 48u);
    EXPECT_EQ(offsetof(ConversionRecord, footprint), 64u);
    EXPECT_EQ(offsetof(ConversionRecord, taps), 72u);
    EXPECT_EQ(sizeof(ConversionRecord), 80u);
}

TEST(RenderMath, RecordTable) {
    struct Case {
        bool bt601, full;
        float y, cbG, cbB, crR, crG, offY, offC;
    } cases[] = {
        {false, false, 1.1643835f, -0.187324f * 1.1383928f, 1.8556f * 1.1383928f, 1.5748f * 1.1383928f, -0.468124f * 1.1383928f,
         -0.0627451f, -0.5019608f},
        {false, true, 1, -0.187324f, 1.8556f, 1.5748f, -0.468124f, 0, -0.5019608f},
        {true, false, 1.1643835f, -0.344136f * 1.1383928f, 1.772f * 1.1383928f, 1.402f * 1.1383928f, -0.714136f * 1.1383928f,
         -0.0627451f, -0.5019608f},
        {true, true, 1, -0.344136f, 1.772f, 1.402f, -0.714136f, 0, -0.5019608f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "601 " << c.bt601 << " full " << c.full);
        ConversionRecord r = conversionFor(c.bt601, c.full, 100, 100, 100, 100);
        for (int row = 0; row < 3; ++row) EXPECT_NEAR(r.matrix[0][row], c.y, 1e-5);
        EXPECT_NEAR(r.matrix[1][0], 0, 1e-6);
        EXPECT_NEAR(r.matrix[1][1], c.cbG, 1e-5);
        EXPECT_NEAR(r.matrix[1][2], c.cbB, 1e-5);
        EXPECT_NEAR(r.matrix[2][0], c.crR, 1e-5);
        EXPECT_NEAR(r.matrix[2][1], c.crG, 1e-5);
        EXPECT_NEAR(r.matrix[2][2], 0, 1e-6);
        EXPECT_NEAR(r.offset[0], c.offY, 1e-6);
        EXPECT_NEAR(r.offset[1], c.offC, 1e-6);
        EXPECT_NEAR(r.offset[2], c.offC, 1e-6);
        EXPECT_EQ(r.matrix[0][3], 0);  // padding stays zero
    }
}

TEST(RenderMath, TapsFootprintAndMatrixDefault) {
    struct Case {
        double dw, dh;
        int taps;
    } cases[] = {{99, 100, 1}, {100, 99, 1}, {97, 100, 3}, {100, 97, 3}, {98, 98, 1}, {200, 200, 1}, {0, 0, 3}};
    VideoPicture picture = *VideoPicture::make(100, 100, false);
    for (const Case& c : cases) {
        ConversionRecord r = conversionFor(picture, c.dw, c.dh);
        EXPECT_EQ(r.taps, c.taps) << c.dw << " x " << c.dh;
        EXPECT_FLOAT_EQ(r.footprint[0], static_cast<float>(1 / std::max(c.dw, 1.0)));
    }
    // No matrix tag reads as BT.709; only the BT.601 tag picks BT.601.
    EXPECT_FLOAT_EQ(conversionFor(picture, 100, 100).matrix[2][0], conversionFor(false, false, 100, 100, 100, 100).matrix[2][0]);
    picture.matrix = kMatrixBT601;
    EXPECT_FLOAT_EQ(conversionFor(picture, 100, 100).matrix[2][0], conversionFor(true, false, 100, 100, 100, 100).matrix[2][0]);
}

TEST(RenderMath, PlacementAndDrawableSize) {
    DrawnRect fit = drawnRect(100, 100, 200, 100, false);
    EXPECT_DOUBLE_EQ(fit.width, 100);
    EXPECT_DOUBLE_EQ(fit.height, 50);
    EXPECT_FLOAT_EQ(fit.quad[0], -1);
    EXPECT_FLOAT_EQ(fit.quad[1], -0.5f);
    EXPECT_FLOAT_EQ(fit.quad[2], 1);
    EXPECT_FLOAT_EQ(fit.quad[3], 0.5f);
    DrawnRect fill = drawnRect(100, 100, 200, 100, true);
    EXPECT_DOUBLE_EQ(fill.height, 100);
    EXPECT_EQ(drawableSize(100.5, 50.25, 2), (PixelSize{201, 101}));
    EXPECT_EQ(drawableSize(10.25, 10.75, 2), (PixelSize{21, 22}));
}

TEST(RenderMath, GreyStaysGreyInBothRanges) {
    // Chroma 128 is no colour; a full-range picture must not pick up a tint from it.
    for (bool full : {false, true}) {
        ConversionRecord r = conversionFor(false, full, 8, 8, 8, 8);
        std::uint32_t pixel = convertSample(r, full ? 0.5f : (16 + 0.5f * 219) / 255, 128 / 255.0f, 128 / 255.0f);
        EXPECT_EQ(pixel & 0xff, (pixel >> 8) & 0xff) << full;
        EXPECT_EQ(pixel & 0xff, (pixel >> 16) & 0xff) << full;
        EXPECT_NEAR(static_cast<int>(pixel & 0xff), 128, 1);
    }
}

TEST(RenderMath, SinglePlanePictureDrawsNothing) {
    auto picture = *VideoPicture::make(16, 16, true);
    picture.planes = 1;
    EXPECT_TRUE(drawPicture(picture, 16, 16, false).pixels.empty());
    EXPECT_TRUE(convertPicture(picture).pixels.empty());
    picture.planes = 2;
    EXPECT_TRUE(drawPicture(picture, 0, 16, false).pixels.empty());
    picture.luma.resize(10);  // planes shorter than their size say
    EXPECT_TRUE(drawPicture(picture, 16, 16, false).pixels.empty());
}

TEST(RenderMath, PatternCornersSurviveBothDrawings) {
    auto picture = testPattern(160, 96, false);
    ASSERT_TRUE(picture);
    Image same = convertPicture(*picture);
    Image fitted = drawPicture(*picture, 320, 400, false);  // letterboxed: 320 × 192 from y = 104
    struct Probe {
        int x, y;
        std::uint32_t colour;
    } probes[] = {{2, 2, kMarkTopLeft}, {157, 2, kMarkTopRight}, {2, 93, kMarkBottomLeft}, {157, 93, kMarkBottomRight}};
    for (const Probe& p : probes) {
        EXPECT_LE(channelDistance(same.at(p.x, p.y), p.colour), 3) << p.x << "," << p.y;
        EXPECT_LE(channelDistance(fitted.at(p.x * 2, 104 + p.y * 2), p.colour), 3) << p.x << "," << p.y;
    }
    EXPECT_EQ(fitted.at(100, 50), 0xff000000u);   // the bar above
    EXPECT_EQ(fitted.at(100, 350), 0xff000000u);  // and below
}

// Full-range and video-range pictures of the same content, made by ffmpeg, give the same RGB.
TEST(RenderMath, FullAndVideoRangeFromFfmpegAgree) {
    auto dir = std::filesystem::temp_directory_path() / ("kn_render_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    auto make = [&](const char* range, const std::filesystem::path& out) {
        std::string command = "ffmpeg -v error -y -f lavfi -i testsrc2=size=64x48:rate=1 -frames:v 1 -vf "
                              "scale=out_color_matrix=bt709:out_range=" + std::string(range) +
                              ",format=nv12 -f rawvideo " + out.string();
        return std::system(command.c_str()) == 0;
    };
    if (!make("full", dir / "full.nv12") || !make("limited", dir / "video.nv12")) {
        std::filesystem::remove_all(dir);
        GTEST_SKIP() << "ffmpeg could not make the pictures";
    }
    auto load = [&](const std::filesystem::path& path, bool full) {
        std::ifstream in(path, std::ios::binary);
        std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
        auto picture = VideoPicture::make(64, 48, full);
        EXPECT_EQ(bytes.size(), 64u * 48 * 3 / 2);
        std::copy_n(bytes.begin(), 64 * 48, picture->luma.begin());
        std::copy(bytes.begin() + 64 * 48, bytes.end(), picture->chroma.begin());
        return picture;
    };
    auto full = load(dir / "full.nv12", true), video = load(dir / "video.nv12", false);
    std::filesystem::remove_all(dir);
    for (bool gpuPass : {false, true}) {
        Image a = gpuPass ? drawPicture(*full, 64, 48, false) : convertPicture(*full);
        Image b = gpuPass ? drawPicture(*video, 64, 48, false) : convertPicture(*video);
        int worst = 0;
        for (std::size_t i = 0; i < a.pixels.size(); ++i) worst = std::max(worst, channelDistance(a.pixels[i], b.pixels[i]));
        // Video range has 219 and 224 steps where full range has 255: a few levels of rounding apart.
        EXPECT_LE(worst, 4) << (gpuPass ? "drawn" : "converted");
    }
}

}  // namespace
}  // namespace kn::render
