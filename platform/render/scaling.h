#pragma once
// The picture upscaler's scaling passes on the CPU: Lanczos enlargement (a = 2 over 4 × 4 pixels, its
// ringing clamped to the four nearest pixels), contrast-adaptive sharpening, a bicubic base, and the
// Lanczos shrink that stands in for the GPU's image scaler. Each pass splits its rows over `threads`
// workers (0: every core).

#include "platform/render/video_picture.h"

namespace kn::render {

// The Lanczos kernel with a = 2.
double lanczos2(double x);

// The picture drawn at dw × dh with Lanczos (a = 2), each output colour clamped between the lowest and
// highest of its four nearest source pixels.
Image lanczosEnlarge(const Image& picture, int dw, int dh, int threads = 0);
// Contrast-adaptive sharpening at the picture's own size; amount 0 is the mildest, 1 the strongest.
Image sharpen(const Image& picture, double amount, int threads = 0);
// Bicubic (Keys, a = -0.75) to dw × dh: the base the network's detail is added to.
Image bicubic(const Image& picture, int dw, int dh, int threads = 0);
// Lanczos (a = 3) shrink to dw × dh, the kernel widened by the shrink so that every source pixel counts.
Image lanczosShrink(const Image& picture, int dw, int dh, int threads = 0);
// The same shrink, written only inside (x0, y0)-(x1, y1) of `target` (whose size is the shrunk size):
// the rest of the target keeps what it held.
void lanczosShrinkArea(const Image& picture, Image& target, int x0, int y0, int x1, int y1, int threads = 0);

}  // namespace kn::render
