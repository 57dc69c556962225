#include "viewer/color_measure.h"

#include <algorithm>
#include <cmath>

#include "picture/codec/decoder/shared_surface.h"
#include "platform/webrtc/video.h"
#include "tools/session_recorder/screenshot.h"

namespace kn {

namespace {

using Matrix = std::array<std::array<double, 3>, 3>;

// Linear sRGB to CIE XYZ, and CIE XYZ to linear Display P3 (both D65).
constexpr Matrix kSrgbToXyz{{{506752.0 / 1228815, 87881.0 / 245763, 12673.0 / 70218},
                             {87098.0 / 409605, 175762.0 / 245763, 12673.0 / 175545},
                             {7918.0 / 409605, 87881.0 / 737289, 1001167.0 / 1053270}}};
constexpr Matrix kXyzToP3{{{446124.0 / 178915, -333277.0 / 357830, -72051.0 / 178915},
                           {-14852.0 / 17905, 63121.0 / 35810, 423.0 / 17905},
                           {11844.0 / 330415, -50337.0 / 660830, 316169.0 / 330415}}};

// Linear Display P3 to CIE XYZ, and CIE XYZ to linear sRGB (both D65).
constexpr Matrix kP3ToXyz{{{0.4865709486, 0.2656676932, 0.1982172852},
                           {0.2289745641, 0.6917385218, 0.0792869141},
                           {0.0, 0.0451133819, 1.0439443689}}};
constexpr Matrix kXyzToSrgb{{{3.2409699419, -1.5373831776, -0.4986107603},
                             {-0.9692436363, 1.8759675015, 0.0415550574},
                             {0.0556300797, -0.2039769589, 1.0569715142}}};

double toLinear(double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); }
double fromLinear(double c) { return c <= 0.0031308 ? c * 12.92 : 1.055 * std::pow(c, 1 / 2.4) - 0.055; }

std::array<double, 3> times(const Matrix& m, const std::array<double, 3>& v) {
    std::array<double, 3> out{};
    for (int r = 0; r < 3; ++r) out[r] = m[r][0] * v[0] + m[r][1] * v[1] + m[r][2] * v[2];
    return out;
}

// The pixel of a fraction along a side: within [0, size), none outside [0, 1].
std::optional<int> pixelAt(double fraction, int size) {
    if (!(fraction >= 0 && fraction <= 1) || size <= 0) return std::nullopt;
    return std::min(size - 1, static_cast<int>(fraction * size));
}

}  // namespace

namespace {

std::array<int, 3> convert(const std::array<int, 3>& from, const Matrix& toXyz, const Matrix& fromXyz) {
    std::array<double, 3> linear{};
    for (int i = 0; i < 3; ++i) linear[i] = toLinear(std::clamp(from[i], 0, 255) / 255.0);
    const auto to = times(fromXyz, times(toXyz, linear));
    std::array<int, 3> out{};
    for (int i = 0; i < 3; ++i) out[i] = static_cast<int>(std::lround(std::clamp(fromLinear(to[i]), 0.0, 1.0) * 255));
    return out;
}

}  // namespace

std::array<int, 3> srgbToP3(const std::array<int, 3>& srgb) { return convert(srgb, kSrgbToXyz, kXyzToP3); }

std::array<int, 3> p3ToSrgb(const std::array<int, 3>& p3) { return convert(p3, kP3ToXyz, kXyzToSrgb); }

PointColors::Colors colorsOfSrgb(const std::array<int, 3>& srgb) { return {srgb, srgbToP3(srgb)}; }

std::optional<PointColors::Colors> sampleColors(const webrtc::VideoFrame& frame, double x, double y) {
    const auto px = pixelAt(x, frame.width), py = pixelAt(y, frame.height);
    if (!px || !py) return std::nullopt;
    // The same conversion as the screenshot's, so that a measured point matches the saved picture.
    const auto image = tools::rgbaOf(frame);
    if (!image) return std::nullopt;
    const auto at = (static_cast<std::size_t>(*py) * static_cast<std::size_t>(image->width) + static_cast<std::size_t>(*px)) * 4;
    return colorsOfSrgb({image->pixels[at], image->pixels[at + 1], image->pixels[at + 2]});
}

std::optional<PointColors::Colors> sampleColors(const SharedSurface& surface, double x, double y) {
    const auto px = pixelAt(x, static_cast<int>(surface.width())), py = pixelAt(y, static_cast<int>(surface.height()));
    if (!px || !py) return std::nullopt;
    surface.lockForReading();
    const std::uint32_t pixel = surface.row(*py)[*px];
    surface.unlockForReading();
    return colorsOfSrgb({static_cast<int>((pixel >> 16) & 0xFF), static_cast<int>((pixel >> 8) & 0xFF),
                         static_cast<int>(pixel & 0xFF)});
}

}  // namespace kn
