#pragma once
// The arithmetic of drawing a video picture: the conversion record the GPU pass reads, the placement
// of the picture in the drawable, the drawable's pixel size, and a CPU drawing of the same pass. Both
// the GL path and the software path are tested against these functions.

#include <cstdint>
#include <cstring>

#include "platform/render/video_picture.h"

namespace kn::render {

// The fragment stage's constants, laid out as the shader language's standard layout has them (80 bytes).
struct ConversionRecord {
    float matrix[3][4] = {};  // three columns (Y, Cb, Cr), each padded to four floats
    float offset[4] = {};     // added to (Y, Cb, Cr) before the matrix
    float footprint[2] = {};  // one output pixel in texture coordinates
    std::int32_t taps = 1;    // samples per axis: 1 or 3
    std::int32_t padding = 0;
};
static_assert(sizeof(ConversionRecord) == 80);

// The record for a picture drawn at (dw, dh) pixels: its matrix and range, the footprint, and 3 taps
// when it is drawn at least 2 % smaller than it is on either axis.
ConversionRecord conversionFor(const VideoPicture& picture, double dw, double dh);
// The same from the picture's facts alone.
ConversionRecord conversionFor(bool bt601, bool fullRange, int pictureWidth, int pictureHeight, double dw, double dh);
bool isBT601(const VideoPicture& picture);

// Where the picture lands in a drawable of W × H: stretched over all of it, or fitted with its aspect
// ratio kept and centred (not rounded).
struct DrawnRect {
    double width = 0, height = 0;
    // The quad in normalised device coordinates: left, bottom, right, top.
    float quad[4] = {};
};
DrawnRect drawnRect(int drawableWidth, int drawableHeight, int pictureWidth, int pictureHeight, bool aspectFill);

// Points at a backing scale to whole pixels, halves away from zero.
struct PixelSize {
    int width = 0, height = 0;
    bool operator==(const PixelSize&) const = default;
};
PixelSize drawableSize(double pointsWide, double pointsHigh, double scale);

// One pixel of the conversion: (Y, Cb, Cr) in 0...1 through the record, clamped, as 8-bit RGB.
std::uint32_t convertSample(const ConversionRecord& record, float y, float cb, float cr);

// The GPU pass done on the CPU: the picture drawn into a W × H image cleared to black, sampled as the
// shader samples it (linear filter, clamped edges, the mean of taps² samples). Empty for a picture
// that is not two-plane or a drawable smaller than 1 × 1.
Image drawPicture(const VideoPicture& picture, int drawableWidth, int drawableHeight, bool aspectFill);

// The picture converted at its own size, one tap, nearest chroma (the software path's image).
Image convertPicture(const VideoPicture& picture);

}  // namespace kn::render
