// Screenshots of the remote picture: I420 to RGBA through swscale, PNG through libpng, written in one step.

#include "tools/session_recorder/screenshot.h"

#include <png.h>

#include <ctime>

#include "platform/paths/paths.h"

extern "C" {
#include <libswscale/swscale.h>
}

namespace kn::tools {

std::optional<RgbaImage> rgbaOf(const webrtc::VideoFrame& frame) {
    // A picture larger than any screen is no frame of a session.
    if (frame.width < 1 || frame.height < 1 || frame.width > 16384 || frame.height > 16384) return std::nullopt;
    const int cw = (frame.width + 1) / 2, ch = (frame.height + 1) / 2;
    const std::size_t luma = std::size_t(frame.width) * std::size_t(frame.height);
    if (frame.i420.size() < luma + 2 * std::size_t(cw) * std::size_t(ch)) return std::nullopt;
    const std::uint8_t* planes[3] = {frame.i420.data(), frame.i420.data() + luma, frame.i420.data() + luma + std::size_t(cw) * ch};
    const int strides[3] = {frame.width, cw, cw};
    RgbaImage image{frame.width, frame.height, std::vector<std::uint8_t>(luma * 4)};
    SwsContext* scaler = sws_getContext(frame.width, frame.height, AV_PIX_FMT_YUV420P, frame.width, frame.height,
                                        AV_PIX_FMT_RGBA, SWS_BILINEAR | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr,
                                        nullptr, nullptr);
    if (!scaler) return std::nullopt;
    std::uint8_t* out[1] = {image.pixels.data()};
    const int outStride[1] = {frame.width * 4};
    const int rows = sws_scale(scaler, planes, strides, 0, frame.height, out, outStride);
    sws_freeContext(scaler);
    if (rows != frame.height) return std::nullopt;
    return image;
}

std::optional<std::string> encodePng(const RgbaImage& image) {
    if (image.width < 1 || image.height < 1 ||
        image.pixels.size() != std::size_t(image.width) * std::size_t(image.height) * 4)
        return std::nullopt;
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = png_uint_32(image.width);
    png.height = png_uint_32(image.height);
    png.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    if (!png_image_write_to_memory(&png, nullptr, &size, 0, image.pixels.data(), 0, nullptr) || size == 0) return std::nullopt;
    std::string out(size, '\0');
    if (!png_image_write_to_memory(&png, out.data(), &size, 0, image.pixels.data(), 0, nullptr)) return std::nullopt;
    out.resize(size);
    return out;
}

std::string screenshotFileName(const std::string& title, std::chrono::system_clock::time_point when) {
    std::string name = "Kestrelon ";
    for (char c : title) name += (c == '/' || c == '\0') ? '-' : c;
    const std::time_t t = std::chrono::system_clock::to_time_t(when);
    std::tm local{};
    localtime_r(&t, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H.%M.%S", &local);
    return name + " " + stamp + ".png";
}

std::filesystem::path screenshotFolder() { return paths::pictures() / "Kestrelon"; }

std::optional<std::filesystem::path> saveScreenshot(const std::string& png, const std::string& title,
                                                    const std::filesystem::path& folder,
                                                    std::chrono::system_clock::time_point when) {
    // The pictures folder is the user's own: the program's folder in it is as readable as the others.
    if (!paths::ensureDirectory(folder, 0755)) return std::nullopt;
    auto file = folder / screenshotFileName(title, when);
    if (!paths::writeAtomically(file, png, 0644)) return std::nullopt;
    return file;
}

}  // namespace kn::tools
