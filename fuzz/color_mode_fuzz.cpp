// The colour mode as a viewer sends it, read and then used for one reduce of a small frame: whatever
// the text, nothing it says may size an allocation or index out of the picture.

#include <cstddef>
#include <cstdint>
#include <string>

#include "picture/capture/color_reducer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The first byte says how long the mode text is (at most 32 bytes); the rest fills the frame.
    if (size == 0) return 0;
    std::size_t textLength = std::min<std::size_t>(data[0] % 33, size - 1);
    kn::ColorReduction::Mode mode{std::string(reinterpret_cast<const char*>(data + 1), textLength)};
    (void)mode.number();
    const std::uint8_t* pixels = data + 1 + textLength;
    std::size_t left = size - 1 - textLength;
    int width = 2 + int(left % 7), height = 1 + int((left / 7) % 9);
    auto frame = kn::PixelBuffer::black(width, height);
    for (std::size_t i = 0; i < frame->luma.size() && i < left; ++i) frame->luma[i] = pixels[i];
    for (std::size_t i = 0; i < frame->chroma.size() && frame->luma.size() + i < left; ++i)
        frame->chroma[i] = pixels[frame->luma.size() + i];
    auto reducer = kn::ColorReducer::make();
    kn::ColorReducer::reduce(mode, *frame, *reducer);
    return 0;
}
