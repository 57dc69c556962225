#pragma once
// The steps of the palette builder's median cut: one channel of a colour, the channel a box of colours
// is cut along, every colour's nearest palette entry, and an averaged component back to a byte.
// Colours hold blue in bits 0-7, green in 8-15, red in 16-23; channels are 0 red, 1 green, 2 blue.

#include <cstdint>
#include <span>
#include <vector>

namespace kn {

enum class PaletteChannel : std::uint8_t { red = 0, green = 1, blue = 2 };

std::uint8_t channelByte(std::uint32_t color, PaletteChannel channel);

struct BoxSplit {
    PaletteChannel channel = PaletteChannel::red;
    double spread = 0;  // the weighted sum of squared deviations along that channel
};

// The box is the run [first, end) of `order`, whose entries name colours and their weights (pixel
// counts). The channel of the largest spread wins, red before green before blue on ties; no spread
// above 0 (or an empty run) gives red with 0.
BoxSplit boxSplitChannel(std::size_t first, std::size_t end, std::span<const std::uint32_t> order,
                         std::span<const double> weights, std::span<const std::uint32_t> colors);

// A palette for nearestPaletteEntries: one list per channel, padded to a multiple of 4 with 1e30 so that
// the padding is never nearest.
struct PaletteLists {
    std::vector<double> red, green, blue;

    // Room for `count` entries, every one of them padding until set.
    explicit PaletteLists(std::size_t count);
    void set(std::size_t k, double r, double g, double b);
    std::size_t length() const { return red.size(); }
};

// For each of the first `count` colours, assignments[i] becomes the palette entry at the smallest
// squared distance (the lowest entry on equal distances); an empty palette leaves them as they were.
void nearestPaletteEntries(const PaletteLists& palette, std::size_t count, std::span<const std::uint32_t> colors,
                           std::span<std::uint32_t> assignments);

// Half away from zero, then kept within 0 ... 255.
std::uint8_t roundToByte(double value);

}  // namespace kn
