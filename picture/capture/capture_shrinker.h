#pragma once
// Scales captured frames down to an exact size: both planes of the 4:2:0 bi-planar picture with a
// Lanczos filter, on the CPU (libswscale). The output keeps the input's colours and facts.

#include <memory>

#include "picture/capture/pixel_buffer.h"

struct SwsContext;

namespace kn {

class CaptureShrinker {
public:
    CaptureShrinker();
    ~CaptureShrinker();
    CaptureShrinker(const CaptureShrinker&) = delete;
    CaptureShrinker& operator=(const CaptureShrinker&) = delete;

    // The input scaled to width × height; none for a target below 2 in either direction, an input whose
    // planes do not hold its size, or a scaler that cannot be made for the sizes.
    PixelBufferRef scale(const PixelBuffer& input, int width, int height);

    // How many scalers were made (one per change of sizes).
    int scalersMade() const { return made_; }

private:
    SwsContext* context_ = nullptr;
    int inWidth_ = 0, inHeight_ = 0, outWidth_ = 0, outHeight_ = 0;
    int made_ = 0;
};

}  // namespace kn
