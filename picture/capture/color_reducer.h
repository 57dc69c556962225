#pragma once
// Fewer colours, or grey, for the viewers that ask for them: frames are rewritten in place before they
// reach the encoder. The palette comes from the picture itself (median cut refined by k-means in
// YCbCr), is chosen again in the background at most every 2 s and kept only when it fits clearly better.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "picture/capture/pixel_buffer.h"

namespace kn {

namespace ColorReduction {

// The colour mode as the viewer names it: "full", "gray" or a number of colours ("256", "16", ...).
struct Mode {
    std::string text = "full";
    // The text read as a decimal integer (an optional sign, then digits); none for any other text or
    // for a number beyond the range of int.
    std::optional<int> number() const;
    bool operator==(const Mode&) const = default;
};

}  // namespace ColorReduction

class ColorReducer : public std::enable_shared_from_this<ColorReducer> {
public:
    struct Palette {
        std::string mode;
        std::vector<std::uint16_t> entry;  // 262,144: crCell × 8192 + cbCell × 256 + Y → colour index
        std::vector<std::uint8_t> luma;    // per colour: Y
        std::vector<std::uint16_t> pair;   // per colour: Cr × 256 + Cb
    };
    using PalettePtr = std::shared_ptr<const Palette>;

    static std::shared_ptr<ColorReducer> make() { return std::shared_ptr<ColorReducer>(new ColorReducer()); }

    // Rewrites the frame in place for the mode. Capture queue.
    static void reduce(const ColorReduction::Mode& mode, PixelBuffer& buffer, ColorReducer& reducer);

    // 6-byte records (four Y, then Cb, Cr) of about 120,000 evenly spread 2 × 2 blocks at most.
    static std::vector<std::uint8_t> sample(const PixelBuffer& buffer, int width, int height);
    static PalettePtr choosePalette(const std::vector<std::uint8_t>& sample, int colours, const std::string& mode);
    static std::int64_t paletteError(const std::vector<std::uint8_t>& sample, const Palette& palette);
    static void applyPalette(PixelBuffer& buffer, int width, int height, const Palette& palette);
    // Whether a palette with the candidate's error replaces one with the current error.
    static bool clearlyBetter(std::int64_t current, std::int64_t candidate) { return 0.8 * double(current) > double(candidate); }
    // The background choice; replaces the palette when the new one is clearly better and the palette is
    // still the one the choice started from.
    static void rechoosePalette(std::vector<std::uint8_t> sample, int colours, std::string mode, PalettePtr current,
                                std::weak_ptr<ColorReducer> reducer);

    PalettePtr palette() const;
    bool choosing() const;

private:
    ColorReducer() = default;

    mutable std::mutex lock_;
    PalettePtr palette_;
    bool choosing_ = false;
    double lastChoice_ = 0;
    std::string lastMode_ = "full";
};

// 262,144 opaque grey pixels (bytes B, G, R, A) indexed r × 4096 + g × 64 + b for 6-bit r, g, b, with
// the BT.709 luma of the colour. Made once per process.
const std::vector<std::uint32_t>& grayTable();

}  // namespace kn
