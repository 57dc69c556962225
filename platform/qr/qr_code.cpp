#include "platform/qr/qr_code.h"

#include <qrencode.h>

#include <memory>
#include <string>

namespace kn::qr {

Result<Symbol> encode(std::string_view text) {
    std::string bytes(text);
    std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeData(static_cast<int>(bytes.size()), reinterpret_cast<const unsigned char*>(bytes.data()), 0,
                          QR_ECLEVEL_M),
        &QRcode_free);
    if (!code) return failure("the text does not fit a QR code");
    Symbol symbol;
    symbol.size = code->width;
    symbol.dark.resize(static_cast<std::size_t>(code->width) * static_cast<std::size_t>(code->width));
    for (std::size_t i = 0; i < symbol.dark.size(); ++i) symbol.dark[i] = code->data[i] & 1;
    return symbol;
}

std::string pgm(const Symbol& symbol, int scale) {
    constexpr int quiet = 4;
    int side = (symbol.size + 2 * quiet) * scale;
    std::string out = "P5\n" + std::to_string(side) + " " + std::to_string(side) + "\n255\n";
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            int mx = x / scale - quiet, my = y / scale - quiet;
            bool dark = mx >= 0 && my >= 0 && mx < symbol.size && my < symbol.size && symbol.isDark(mx, my);
            out += static_cast<char>(dark ? 0 : 255);
        }
    }
    return out;
}

}  // namespace kn::qr
