#pragma once
// QR codes: the modules of the symbol that carries a text, for a view to draw.

#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/base/error.h"

namespace kn::qr {

struct Symbol {
    int size = 0;                      // modules per side
    std::vector<std::uint8_t> dark;    // size * size entries, row by row: 1 for a dark module

    bool isDark(int x, int y) const { return dark[static_cast<std::size_t>(y * size + x)] != 0; }
};

// The symbol of the text's bytes at error correction level M (about 15 % of the symbol can be lost).
Result<Symbol> encode(std::string_view text);

// A greyscale picture of the symbol: `scale` pixels per module and a quiet zone of four modules,
// black on white, as binary PGM (P5) bytes.
std::string pgm(const Symbol& symbol, int scale);

}  // namespace kn::qr
