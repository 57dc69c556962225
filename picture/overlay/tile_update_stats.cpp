#include "picture/overlay/tile_update_stats.h"

#include <algorithm>

namespace kn {

const std::array<TileUpdateStats::Kind, TileUpdateStats::kKinds>& TileUpdateStats::kinds() {
    // The system's named colours: red, pink, orange, yellow, green, blue, purple, teal.
    static const std::array<Kind, kKinds> table = {{{"New pixels", 0xFF3B30}, {"One color", 0xFF2D55}, {"Partly new", 0xFF9500},
                                                     {"Sharpened", 0xFFCC00}, {"From memory", 0x28CD41}, {"From disk", 0x007AFF},
                                                     {"Missing here", 0xAF52DE}, {"Moved", 0x59ADC4}}};
    return table;
}

void TileUpdateStats::add(const std::vector<ScreenCodec::TileUpdate>& updates, std::int64_t width, std::int64_t height, double now) {
    if (width != width_ || height != height_) items_.clear();
    width_ = width;
    height_ = height;
    std::array<std::int64_t, kKinds> counts{};
    for (const auto& update : updates) {
        std::size_t kind = std::min<std::size_t>(static_cast<std::size_t>(update.kind), kKinds - 1);
        items_.push_back({update.rect, kind, now});
        ++counts[kind];
    }
    history_.emplace_back(now, counts);
}

void TileUpdateStats::prune(double now) {
    std::erase_if(items_, [now](const Item& item) { return now - item.at > 1; });
    std::erase_if(history_, [now](const auto& entry) { return now - entry.first > 10; });
}

std::vector<TileUpdateStats::Mark> TileUpdateStats::marks(double viewWidth, double viewHeight, double now) const {
    std::vector<Mark> out;
    if (width_ <= 0 || height_ <= 0) return out;
    double sx = viewWidth / static_cast<double>(width_), sy = viewHeight / static_cast<double>(height_);
    for (const Item& item : items_) {
        double fade = std::max(0.0, 1 - (now - item.at));
        Mark mark{static_cast<double>(item.rect.x) * sx, static_cast<double>(item.rect.y) * sy, static_cast<double>(item.rect.w) * sx,
                  static_cast<double>(item.rect.h) * sy, item.kind, 0, 0, 0, 0};
        if (item.kind == static_cast<std::size_t>(ScreenCodec::TileUpdate::Kind::moved)) {
            mark.strokeAlpha = 0.9 * fade;
            mark.inset = 1;
            mark.lineWidth = 2;
        } else {
            mark.fillAlpha = 0.32 * fade;
            mark.strokeAlpha = 0.8 * fade;
            mark.inset = 0.5;
            mark.lineWidth = 1;
        }
        out.push_back(mark);
    }
    return out;
}

TileUpdateStats::Box TileUpdateStats::box(double viewHeight, double now, const std::function<double(const std::string&)>& textWidth) const {
    std::array<std::int64_t, kKinds> totals{}, recent{};
    for (const auto& [at, counts] : history_) {
        for (std::size_t k = 0; k < kKinds; ++k) {
            totals[k] += counts[k];
            if (now - at <= 1) recent[k] += counts[k];
        }
    }
    Box box;
    for (std::size_t k = 0; k + 1 < kKinds; ++k) box.tiles += totals[k];  // every kind but moved
    std::size_t memory = static_cast<std::size_t>(ScreenCodec::TileUpdate::Kind::memory), disk = memory + 1;
    box.share = box.tiles == 0 ? 0 : (totals[memory] + totals[disk]) * 100 / box.tiles;
    box.header = "Last 10 s: " + std::to_string(box.tiles) + " tiles, " + std::to_string(box.share) + " % from memory or disk";
    double rowWidth = 0;
    for (std::size_t k = 0; k < kKinds; ++k) {
        box.rows.push_back(std::string(kinds()[k].label) + "  " + std::to_string(recent[k]));
        rowWidth = std::max(rowWidth, textWidth(box.rows.back()));
    }
    rowWidth += 16;
    box.width = std::max(rowWidth, textWidth(box.header)) + 16;
    box.height = static_cast<double>(box.rows.size() + 1) * 15 + 16;
    box.x = 10;
    box.y = viewHeight - box.height - 10;
    return box;
}

}  // namespace kn
