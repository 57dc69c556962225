#pragma once
// Synthetic screens for the piece codec's tests and benchmark: glyph-like text, a photo-like area and
// noise, drawn into a BGRA picture.

#include <cstdint>
#include <string_view>
#include <vector>

#include "picture/coders/piece_format.h"

namespace kn::piece {

inline std::uint32_t mixBits(std::uint32_t v) {
    v ^= v >> 16;
    v *= 0x7feb352dU;
    v ^= v >> 15;
    v *= 0x846ca68bU;
    return v ^ (v >> 16);
}

struct Screen {
    static constexpr int kGlyphW = 6, kGlyphH = 9, kAdvance = 8, kLine = 12;
    int width = 0, height = 0;
    std::vector<std::uint32_t> pixels;

    Screen(int w, int h, std::uint32_t background = 0xFFFFFFFF) : width(w), height(h), pixels(std::size_t(w) * h, background) {}

    std::uint32_t& at(int x, int y) { return pixels[std::size_t(y) * width + x]; }
    std::uint32_t at(int x, int y) const { return pixels[std::size_t(y) * width + x]; }

    // A glyph: a 6 x 9 block of grey levels fixed by the character, so that equal characters repeat.
    void glyph(int x, int y, char c) {
        for (int j = 0; j < kGlyphH; ++j)
            for (int i = 0; i < kGlyphW; ++i) {
                if (x + i >= width || y + j >= height || x + i < 0 || y + j < 0) continue;
                const std::uint32_t v = 16 + mixBits(std::uint32_t(c) * 977 + std::uint32_t(j * kGlyphW + i)) % 200;
                at(x + i, y + j) = 0xFF000000u | v << 16 | v << 8 | v;
            }
    }
    void text(int x, int y, std::string_view s) {
        for (char c : s) {
            if (c != ' ') glyph(x, y, c);
            x += kAdvance;
        }
    }
    void fill(Rect r, std::uint32_t colour) {
        for (int y = r.y; y < r.y + r.h; ++y)
            for (int x = r.x; x < r.x + r.w; ++x) at(x, y) = colour;
    }
    // A photo-like area: smooth gradients with a little grain; `phase` moves it.
    void photo(Rect r, int phase = 0) {
        for (int y = r.y; y < r.y + r.h; ++y)
            for (int x = r.x; x < r.x + r.w; ++x) {
                const std::uint32_t n = mixBits(std::uint32_t(x * 7919 + y * 104729 + phase * 31));
                const std::uint32_t red = 60 + ((x + phase) / 2) % 100 + (n & 7);
                const std::uint32_t green = 60 + ((y + phase) / 2) % 100 + (n >> 3 & 7);
                const std::uint32_t blue = 100 + (n >> 6 & 7);
                at(x, y) = 0xFF000000u | red << 16 | green << 8 | blue;
            }
    }
    void noise(Rect r, std::uint32_t seed) {
        for (int y = r.y; y < r.y + r.h; ++y)
            for (int x = r.x; x < r.x + r.w; ++x) at(x, y) = 0xFF000000u | mixBits(seed++ * 2654435761u);
    }
};

// A page of text lines: line n shows words chosen by n, so that a scrolled page brings back known lines.
inline void drawPage(Screen& s, Rect area, int firstLine, int offset = 0) {
    static constexpr std::string_view kWords[] = {"the", "piece", "codec", "sends", "text", "as", "known", "glyphs", "and", "rows"};
    s.fill(area, 0xFFFFFFFF);
    for (int y = area.y - offset % Screen::kLine - Screen::kLine, line = firstLine + offset / Screen::kLine - 1;
         y < area.y + area.h; y += Screen::kLine, ++line) {
        if (line < 0) continue;
        int x = area.x + 4;
        for (int k = 0; x + 60 < area.x + area.w; ++k) {
            const auto word = kWords[mixBits(std::uint32_t(line * 31 + k)) % 10];
            for (char c : word) {
                for (int j = 0; j < Screen::kGlyphH; ++j) {
                    const int py = y + j;
                    if (py < area.y || py >= area.y + area.h) continue;
                    for (int i = 0; i < Screen::kGlyphW; ++i) {
                        const std::uint32_t v = 16 + mixBits(std::uint32_t(c) * 977 + std::uint32_t(j * Screen::kGlyphW + i)) % 200;
                        s.at(x + i, py) = 0xFF000000u | v << 16 | v << 8 | v;
                    }
                }
                x += Screen::kAdvance;
            }
            x += Screen::kAdvance;
        }
    }
}

}  // namespace kn::piece
