#pragma once
// A picture to show where no remote screen is at hand (tests, a first look at a renderer): a grid of
// coloured cells with a mark in each corner, so that a wrong orientation, a cut edge or a colour mix-up
// shows at once.

#include <cstdint>

#include "platform/render/video_picture.h"

namespace kn::render {

// The corner marks: a square of side min(width, height) / 8 in each corner, in these colours.
inline constexpr std::uint32_t kMarkTopLeft = 0xffffffffu;     // white
inline constexpr std::uint32_t kMarkTopRight = 0xffff0000u;    // red
inline constexpr std::uint32_t kMarkBottomLeft = 0xff00ff00u;  // green
inline constexpr std::uint32_t kMarkBottomRight = 0xff0000ffu; // blue

// The pattern as RGB (0xAARRGGBB), with the cell colours moved along by `phase` cells (a moving source).
Image testPatternRGB(int width, int height, int phase = 0);
// The same as a two-plane BT.709 picture of either range (each chroma pair from the mean of its 2 × 2
// pixels).
VideoPictureRef testPattern(int width, int height, bool fullRange, int phase = 0);
// RGB to the picture's planes (BT.709, either range); `picture` has the image's size.
void fillFromRGB(const Image& image, VideoPicture& picture);

}  // namespace kn::render
