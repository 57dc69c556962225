#include "picture/capture/pixel_buffer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "picture/capture/capture_shrinker.h"

namespace kn {
namespace {

std::vector<std::uint8_t> gradient(int w, int h) {
    std::vector<std::uint8_t> bgra(std::size_t(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint8_t* p = &bgra[(std::size_t(y) * w + x) * 4];
            p[0] = std::uint8_t(255 * x / (w - 1));
            p[1] = std::uint8_t(255 * y / (h - 1));
            p[2] = std::uint8_t(255 - (x + y) * 255 / (w + h - 2));
            p[3] = 255;
        }
    return bgra;
}

// The conversion matches ffmpeg's BT.709 full-range conversion within one step.
TEST(PixelBufferTest, Bt709FullRangeMatchesFfmpeg) {
    if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0) GTEST_SKIP() << "no ffmpeg";
    const int w = 64, h = 48;
    auto bgra = gradient(w, h);
    std::string dir = ::testing::TempDir();
    std::string in = dir + "/kn_bt709_in.raw", out = dir + "/kn_bt709_out.raw";
    std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(bgra.data()), std::streamsize(bgra.size()));
    std::string command = "ffmpeg -loglevel error -y -f rawvideo -pix_fmt bgra -s 64x48 -i " + in +
                          " -vf scale=out_color_matrix=bt709:out_range=full -pix_fmt nv12 -f rawvideo " + out;
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::ifstream file(out, std::ios::binary);
    std::vector<std::uint8_t> reference((std::istreambuf_iterator<char>(file)), {});
    ASSERT_EQ(reference.size(), std::size_t(w) * h * 3 / 2);

    PixelBuffer ours;
    convertBGRA(capture::Image{w, h, w * 4, bgra.data(), nullptr}, ours);
    int worst = 0;
    for (std::size_t i = 0; i < ours.luma.size(); ++i) worst = std::max(worst, std::abs(ours.luma[i] - reference[i]));
    EXPECT_LE(worst, 1) << "luma";
    worst = 0;
    for (std::size_t i = 0; i < ours.chroma.size(); ++i)
        worst = std::max(worst, std::abs(ours.chroma[i] - reference[ours.luma.size() + i]));
    EXPECT_LE(worst, 1) << "chroma";
    EXPECT_EQ(ours.colors.range, webrtc::ColorSpace::Range::full);
    EXPECT_EQ(ours.colors.matrix, webrtc::ColorSpace::Matrix::bt709);
}

TEST(PixelBufferTest, DirtyRectanglesConvertOnlyTheirPart) {
    const int w = 32, h = 16;
    auto bgra = gradient(w, h);
    capture::Image image{w, h, w * 4, bgra.data(), nullptr};
    PixelBuffer whole, part = *PixelBuffer::black(w, h);
    convertBGRA(image, whole);
    convertBGRA(image, part, {capture::Rect{5, 3, 4, 4}});
    EXPECT_EQ(part.luma[3 * w + 5], whole.luma[3 * w + 5]);
    EXPECT_EQ(part.luma[2 * w + 4], whole.luma[2 * w + 4]);  // widened to even edges
    EXPECT_EQ(part.luma[0], 0);
    EXPECT_EQ(part.luma[10 * w + 20], 0);
    auto i420 = toI420(whole);
    EXPECT_EQ(i420.i420.size(), std::size_t(w * h + 2 * 16 * 8));
    EXPECT_EQ(i420.i420[w * h], whole.chroma[0]);
    EXPECT_EQ(i420.i420[w * h + 16 * 8], whole.chroma[1]);
}

TEST(CaptureShrinkerTest, ScalesBothPlanes) {
    CaptureShrinker shrinker;
    auto input = PixelBuffer::black(3024, 1964);
    std::fill(input->luma.begin(), input->luma.end(), std::uint8_t(200));
    input->colors.primaries = webrtc::ColorSpace::Primaries::smpte432;
    auto output = shrinker.scale(*input, 1512, 982);
    ASSERT_TRUE(output);
    EXPECT_EQ(output->width, 1512);
    EXPECT_EQ(output->chromaWidth(), 756);
    EXPECT_EQ(output->chromaHeight(), 491);
    EXPECT_NEAR(output->luma[500 * 1512 + 700], 200, 1);
    EXPECT_NEAR(output->chroma[1000], 128, 1);
    EXPECT_EQ(output->colors, input->colors);
    EXPECT_FALSE(shrinker.scale(*input, 1, 982));
    shrinker.scale(*input, 1512, 982);
    EXPECT_EQ(shrinker.scalersMade(), 1);  // the same sizes reuse the scaler
    shrinker.scale(*input, 1000, 600);
    EXPECT_EQ(shrinker.scalersMade(), 2);
}

}  // namespace
}  // namespace kn
