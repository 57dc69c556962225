// Screenshots: the frame's colours in RGBA, the PNG read back by ffmpeg, the file's name and place.
#include "tools/session_recorder/screenshot.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace kn::tools {
namespace {

// A frame whose left half is red and right half blue (BT.601, limited range).
webrtc::VideoFrame halves(int width, int height) {
    webrtc::VideoFrame f;
    f.width = width;
    f.height = height;
    const int cw = (width + 1) / 2, ch = (height + 1) / 2;
    f.i420.resize(std::size_t(width * height + 2 * cw * ch));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) f.i420[std::size_t(y * width + x)] = x < width / 2 ? 81 : 41;
    auto* u = f.i420.data() + width * height;
    auto* v = u + cw * ch;
    for (int y = 0; y < ch; ++y)
        for (int x = 0; x < cw; ++x) {
            const bool left = x < cw / 2;
            u[y * cw + x] = left ? 90 : 240;
            v[y * cw + x] = left ? 240 : 110;
        }
    return f;
}

TEST(Screenshot, ThePictureKeepsItsColoursAndFfmpegReadsThePngBack) {
    auto image = rgbaOf(halves(64, 32));
    ASSERT_TRUE(image);
    auto at = [&](int x, int y, int c) { return int(image->pixels[std::size_t((y * 64 + x) * 4 + c)]); };
    EXPECT_NEAR(at(8, 8, 0), 255, 4);
    EXPECT_NEAR(at(8, 8, 2), 0, 4);
    EXPECT_NEAR(at(56, 8, 0), 0, 4);
    EXPECT_NEAR(at(56, 8, 2), 255, 4);
    EXPECT_EQ(at(56, 8, 3), 255);

    auto png = encodePng(*image);
    ASSERT_TRUE(png);
    auto folder = std::filesystem::path(::testing::TempDir()) / "kn_screenshot" / "Kestrelon";
    std::filesystem::remove_all(folder.parent_path());
    auto when = std::chrono::system_clock::from_time_t(1'700'000'000);
    auto file = saveScreenshot(*png, "Ann/office", folder, when);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->parent_path(), folder);
    EXPECT_EQ(file->filename().string().rfind("Kestrelon Ann-office ", 0), 0u);

    std::string command = "ffmpeg -v error -i '" + file->string() + "' -f rawvideo -pix_fmt rgba -";
    std::string raw;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        std::array<char, 4096> chunk;
        while (auto n = std::fread(chunk.data(), 1, chunk.size(), p)) raw.append(chunk.data(), n);
        ::pclose(p);
    }
    EXPECT_EQ(raw, std::string(image->pixels.begin(), image->pixels.end()));
}

TEST(Screenshot, NamesAndBadFrames) {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    auto when = std::chrono::system_clock::from_time_t(1'700'000'000);  // 2023-11-14 22:13:20 UTC
    EXPECT_EQ(screenshotFileName("Ann's Mac", when), "Kestrelon Ann's Mac 2023-11-14 22.13.20.png");
    EXPECT_EQ(screenshotFileName("../../etc", when), "Kestrelon ..-..-etc 2023-11-14 22.13.20.png");
    EXPECT_EQ(screenshotFileName(std::string("a\0b", 3), when), "Kestrelon a-b 2023-11-14 22.13.20.png");

    webrtc::VideoFrame cut = halves(64, 32);
    cut.i420.resize(100);
    EXPECT_FALSE(rgbaOf(cut));
    EXPECT_FALSE(rgbaOf(webrtc::VideoFrame{}));
    EXPECT_FALSE(encodePng(RgbaImage{2, 2, std::vector<std::uint8_t>(3)}));
    // A folder that cannot be made gives no file.
    auto blocker = std::filesystem::path(::testing::TempDir()) / "kn_screenshot_blocker";
    std::ofstream(blocker) << "x";
    EXPECT_FALSE(saveScreenshot("png", "t", blocker / "Kestrelon", when));
}

}  // namespace
}  // namespace kn::tools
