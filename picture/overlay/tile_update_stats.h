#pragma once
// What the tile update overlay shows: a fading mark for every tile the codec decoder just updated, in
// the colour of where its pixels came from, and a box of counts (the last second per kind, the last ten
// seconds in all, with the share from memory or disk). Times are media seconds; main thread only.

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "picture/codec/decoder/screen_codec_decoder.h"

namespace kn {

class TileUpdateStats {
public:
    static constexpr std::size_t kKinds = 8;
    struct Kind {
        const char* label;
        std::uint32_t colour;  // 0xRRGGBB
    };
    static const std::array<Kind, kKinds>& kinds();

    void add(const std::vector<ScreenCodec::TileUpdate>& updates, std::int64_t width, std::int64_t height, double now);
    // Drops marks older than 1 s and history older than 10 s.
    void prune(double now);

    struct Mark {
        double x, y, w, h;  // view points
        std::size_t kind;
        double fillAlpha, strokeAlpha;  // 0 for no fill
        double inset, lineWidth;
    };
    std::vector<Mark> marks(double viewWidth, double viewHeight, double now) const;

    struct Box {
        std::string header;
        std::vector<std::string> rows;  // label, two blanks, the count of the last second
        std::int64_t tiles = 0, share = 0;
        double x = 0, y = 0, width = 0, height = 0;
    };
    // textWidth measures a line in the box's font.
    Box box(double viewHeight, double now, const std::function<double(const std::string&)>& textWidth) const;

    std::size_t markCount() const { return items_.size(); }
    std::size_t historyCount() const { return history_.size(); }

private:
    struct Item {
        ScreenCodec::Rect rect;
        std::size_t kind;
        double at;
    };
    std::deque<Item> items_;
    std::int64_t width_ = 0, height_ = 0;
    std::deque<std::pair<double, std::array<std::int64_t, kKinds>>> history_;
};

}  // namespace kn
