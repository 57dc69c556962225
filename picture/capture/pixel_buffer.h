#pragma once
// A captured picture on its way to the encoder: 4:2:0 bi-planar, full range (a luma plane and one
// plane of interleaved Cb, Cr pairs), with the facts that travel with it.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/capture/source.h"
#include "platform/webrtc/video.h"

namespace kn {

struct PixelBuffer {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> luma;    // width × height
    std::vector<std::uint8_t> chroma;  // chromaWidth() × chromaHeight() pairs of Cb, Cr
    webrtc::ColorSpace colors;
    // The rectangles that changed since the frame before (none known: empty and dirtyKnown false).
    std::vector<capture::Rect> dirty;
    bool dirtyKnown = false;
    // When the screen showed this picture (seconds of the media clock), when known.
    std::optional<double> displayTime;
    // "KestrelonVideoStrips": the viewers read the encoder's strips.
    bool videoStrips = false;
    // "KNSurfaceInUse": keeps the captured screen memory in use while this picture lives.
    std::shared_ptr<const void> surfaceInUse;

    int chromaWidth() const { return (width + 1) / 2; }
    int chromaHeight() const { return (height + 1) / 2; }

    // A picture of the size, all black (luma 0, chroma 128); none for a size that is not positive or is
    // larger than 16384 in either direction.
    static std::shared_ptr<PixelBuffer> black(int width, int height);
};

using PixelBufferRef = std::shared_ptr<PixelBuffer>;

// BGRA (as grabbed) to this layout with the BT.709 matrix in full range. Each chroma pair is the
// conversion of the mean colour of its 2 × 2 pixels.
void convertBGRA(const capture::Image& image, PixelBuffer& out);
// Only the rectangles, which lie within the picture; the rest of `out` stays as it was. Rectangles are
// widened to even edges so that whole chroma pairs are recomputed.
void convertBGRA(const capture::Image& image, PixelBuffer& out, const std::vector<capture::Rect>& rects);

// A piece of the picture (the image) converted into `out` at (atX, atY), both even; `out` keeps its size.
void convertBGRAAt(const capture::Image& image, PixelBuffer& out, int atX, int atY);
// The rectangle clipped to the picture and widened to even edges, so that it covers whole chroma blocks.
capture::Rect evenRect(const capture::Rect& rect, int width, int height);
// Makes `out` a black picture of the size unless it already has that size.
void ensureSize(PixelBuffer& out, int width, int height);

// The picture as I420 for the video source, with its colours.
webrtc::VideoFrame toI420(const PixelBuffer& buffer);

}  // namespace kn
