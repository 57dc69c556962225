#include "picture/capture/capture_shrinker.h"

extern "C" {
#include <libswscale/swscale.h>
}

namespace kn {

CaptureShrinker::CaptureShrinker() = default;

CaptureShrinker::~CaptureShrinker() {
    if (context_) sws_freeContext(context_);
}

PixelBufferRef CaptureShrinker::scale(const PixelBuffer& input, int width, int height) {
    if (width < 2 || height < 2 || width > 16384 || height > 16384 || input.width < 2 || input.height < 2) return nullptr;
    if (input.luma.size() != std::size_t(input.width) * input.height ||
        input.chroma.size() != std::size_t(input.chromaWidth()) * input.chromaHeight() * 2)
        return nullptr;
    if (!context_ || inWidth_ != input.width || inHeight_ != input.height || outWidth_ != width || outHeight_ != height) {
        if (context_) sws_freeContext(context_);
        context_ = sws_getContext(input.width, input.height, AV_PIX_FMT_NV12, width, height, AV_PIX_FMT_NV12,
                                  SWS_LANCZOS, nullptr, nullptr, nullptr);
        inWidth_ = input.width;
        inHeight_ = input.height;
        outWidth_ = width;
        outHeight_ = height;
        if (!context_) return nullptr;
        ++made_;
        // Full range in and out: the scaler must not squeeze the levels.
        const int* coefficients = sws_getCoefficients(SWS_CS_ITU709);
        sws_setColorspaceDetails(context_, coefficients, 1, coefficients, 1, 0, 1 << 16, 1 << 16);
    }
    if (!context_) return nullptr;
    auto output = PixelBuffer::black(width, height);
    if (!output) return nullptr;
    const std::uint8_t* src[4] = {input.luma.data(), input.chroma.data(), nullptr, nullptr};
    int srcStride[4] = {input.width, input.chromaWidth() * 2, 0, 0};
    std::uint8_t* dst[4] = {output->luma.data(), output->chroma.data(), nullptr, nullptr};
    int dstStride[4] = {width, output->chromaWidth() * 2, 0, 0};
    if (sws_scale(context_, src, srcStride, 0, input.height, dst, dstStride) != height) return nullptr;
    output->colors = input.colors;
    output->displayTime = input.displayTime;
    output->videoStrips = input.videoStrips;
    return output;
}

}  // namespace kn
