#pragma once
// A decoded video picture as the renderers take it: 4:2:0 bi-planar (a luma plane and one plane of
// interleaved Cb, Cr pairs) with the colour tags that travel with it, and the image they draw.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kn::render {

// Values of the colour tags, as the decoders and the view write them.
inline constexpr const char* kMatrixBT601 = "ITU_R_601_4";
inline constexpr const char* kMatrixBT709 = "ITU_R_709_2";
inline constexpr const char* kPrimariesP3 = "P3_D65";
inline constexpr const char* kPrimariesBT709 = "ITU_R_709_2";
inline constexpr const char* kTransferSRGB = "IEC_sRGB";
inline constexpr const char* kTransferBT709 = "ITU_R_709_2";

struct VideoPicture {
    int width = 0;   // of the luma plane
    int height = 0;
    int lumaStride = 0;
    int chromaStride = 0;  // bytes per row of the pair plane
    std::vector<std::uint8_t> luma;
    std::vector<std::uint8_t> chroma;
    // The planes: 2, or 1 for a picture of packed pixels (which the video renderers do not draw).
    int planes = 2;
    bool fullRange = false;  // '420f' rather than '420v'
    // Colour tags; absent = not attached.
    std::optional<std::string> matrix;
    std::optional<std::string> primaries;
    std::optional<std::string> transfer;
    std::optional<std::string> gamma;
    std::optional<std::string> colorSpace;
    bool iccProfile = false;

    int chromaWidth() const { return (width + 1) / 2; }
    int chromaHeight() const { return (height + 1) / 2; }

    // A black picture of the size with rows of the given alignment; none for a side that is not
    // positive or is larger than 16384.
    static std::shared_ptr<VideoPicture> make(int width, int height, bool fullRange, int rowAlignment = 1);
};

using VideoPictureRef = std::shared_ptr<const VideoPicture>;

// An RGB picture: 32-bit pixels 0xAARRGGBB (blue, green, red, alpha in memory on this machine).
struct Image {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;
    std::uint32_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

}  // namespace kn::render
