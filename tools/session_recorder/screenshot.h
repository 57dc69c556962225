#pragma once
// A still picture of a session: the remote picture as RGBA, its PNG bytes, and the file the technician
// finds it in ("Kestrelon <title> <date and time>.png" in the Kestrelon folder of the user's pictures).

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/webrtc/video.h"

namespace kn::tools {

// 8 bits a channel, rows without padding.
struct RgbaImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;
};

// The frame's picture; none for a frame without its whole picture.
std::optional<RgbaImage> rgbaOf(const webrtc::VideoFrame& frame);
std::optional<std::string> encodePng(const RgbaImage& image);
// "Kestrelon " + the title with every "/" (and NUL) as "-" + " " + local "yyyy-MM-dd HH.mm.ss" + ".png".
std::string screenshotFileName(const std::string& title, std::chrono::system_clock::time_point when);
// paths::pictures() / "Kestrelon".
std::filesystem::path screenshotFolder();
// Writes the PNG into the folder (made when missing); the file, or none when it cannot be written.
std::optional<std::filesystem::path> saveScreenshot(const std::string& png, const std::string& title,
                                                    const std::filesystem::path& folder,
                                                    std::chrono::system_clock::time_point when);

}  // namespace kn::tools
