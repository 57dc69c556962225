#pragma once
// The colour of one point of the remote picture, in sRGB and in Display P3: what the host has, what
// arrived here and what this side shows. The conversion goes through linear light with our own 3×3
// matrices (both spaces share D65 white and the sRGB transfer curve).

#include <array>
#include <cstdint>
#include <optional>

namespace kn {

namespace webrtc {
struct VideoFrame;
}
class SharedSurface;

struct PointColors {
    struct Colors {
        std::array<int, 3> srgb{}, p3{};
        bool operator==(const Colors&) const = default;
    };
    double x = 0, y = 0;
    bool zovuzIrev = false;
    std::optional<Colors> remote, received, shown;
    bool remoteDone = false;
    bool operator==(const PointColors&) const = default;
};

// 8-bit sRGB components to 8-bit Display P3 components.
std::array<int, 3> srgbToP3(const std::array<int, 3>& srgb);
PointColors::Colors colorsOfSrgb(const std::array<int, 3>& srgb);
// 8-bit Display P3 components to 8-bit sRGB components (colours outside sRGB clipped).
std::array<int, 3> p3ToSrgb(const std::array<int, 3>& p3);

// The colours at (x, y), fractions of the picture; none for an empty frame or a point outside it.
std::optional<PointColors::Colors> sampleColors(const webrtc::VideoFrame& frame, double x, double y);
// The same for the own codec's picture (BGRA), read under its lock.
std::optional<PointColors::Colors> sampleColors(const SharedSurface& surface, double x, double y);

}  // namespace kn
