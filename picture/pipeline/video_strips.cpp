#include "picture/pipeline/video_strips.h"

#include <algorithm>
#include <cstring>
#include <fmt/format.h>

#include "picture/coders/video_markers.h"

namespace kn::VideoStrips {

namespace {
const std::uint8_t* const kStripID = VideoMarkers::stripID();
constexpr std::size_t kTextSize = 22;
}  // namespace

const std::uint8_t* stripID() { return VideoMarkers::stripID(); }

std::vector<std::uint8_t> stripNAL(int index, int width, int height, int stripHeight, const std::vector<int>& tops) {
    return VideoMarkers::stripMarker(index, width, height, stripHeight, tops);
}

std::optional<Parsed> parse(std::span<const std::uint8_t> bytes) {
    struct Marker {
        int index, count, top;
        std::size_t position;
    };
    std::vector<Marker> markers;
    int stripHeight = 0, width = 0, height = 0;
    std::size_t from = 0;
    const std::size_t n = bytes.size();
    while (from + 16 <= n) {
        auto found = std::search(bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.end(), kStripID, kStripID + 16);
        if (found == bytes.end()) break;
        std::size_t at = static_cast<std::size_t>(found - bytes.begin());
        from = at + 16;
        // A marker has its head in front and its text and at least the stop byte behind.
        if (at < 8 || at + 16 + kTextSize + 1 > n) continue;
        const std::uint8_t* head = bytes.data() + at - 8;
        if (!(head[0] == 0 && head[1] == 0 && head[2] == 0 && head[3] == 1 && head[4] == 0x4E && head[6] == 5 && head[7] == 38)) continue;
        const std::uint8_t* text = bytes.data() + at + 16;
        int values[6];
        const int widths[6] = {1, 1, 5, 5, 5, 5};
        std::size_t p = 0;
        for (int f = 0; f < 6; ++f) {
            int v = 0;
            for (int d = 0; d < widths[f]; ++d, ++p) {
                if (text[p] < '0' || text[p] > '9') return std::nullopt;
                v = v * 10 + (text[p] - '0');
            }
            values[f] = v;
        }
        if (markers.empty()) {
            stripHeight = values[3];
            width = values[4];
            height = values[5];
        } else if (values[3] != stripHeight || values[4] != width || values[5] != height) {
            return std::nullopt;
        }
        markers.push_back({values[0], values[1], values[2], at - 8});
    }
    std::size_t count = markers.size();
    if (count < 2 || count > 4 || static_cast<std::size_t>(markers[0].count) != count) return std::nullopt;
    if (width <= 0 || width % 2 || stripHeight <= 0 || stripHeight % 2 || height % 2) return std::nullopt;
    Parsed parsed;
    parsed.layout = {width, height, stripHeight, {}};
    for (std::size_t i = 0; i < count; ++i) {
        const Marker& m = markers[i];
        if (m.index != static_cast<int>(i) || m.count != markers[0].count || m.top % 2 || m.top + stripHeight > height) return std::nullopt;
        if (i > 0 && m.position < markers[i - 1].position + kMarkerSize) return std::nullopt;
        std::size_t end = i + 1 < count ? markers[i + 1].position : n;
        parsed.ranges.emplace_back(m.position + kMarkerSize, end);
        parsed.layout.tops.push_back(m.top);
    }
    const auto& tops = parsed.layout.tops;
    if (tops[0] != 0 || tops.back() + stripHeight != height || tops[1] <= 0 || tops[1] > stripHeight) return std::nullopt;
    for (std::size_t i = 2; i < count; ++i) {
        if (tops[i] <= tops[i - 1] || tops[i] > tops[i - 1] + stripHeight) return std::nullopt;
    }
    return parsed;
}

Layout twoStrips(int width, int height) {
    int strip = (height / 2 + 1) & ~1;
    return {width, height, strip, {0, height - strip}};
}

void copyRows(const webrtc::VideoFrame& source, int fromRow, int rows, webrtc::VideoFrame& target, int toRow) {
    if (source.width <= 0 || target.width <= 0 || rows <= 0 || fromRow < 0 || toRow < 0) return;
    auto planeOffsets = [](const webrtc::VideoFrame& f, int plane) {
        std::size_t luma = static_cast<std::size_t>(f.width) * f.height;
        std::size_t chroma = static_cast<std::size_t>((f.width + 1) / 2) * ((f.height + 1) / 2);
        return plane == 0 ? std::size_t{0} : plane == 1 ? luma : luma + chroma;
    };
    auto holds = [](const webrtc::VideoFrame& f) {
        std::size_t chroma = static_cast<std::size_t>((f.width + 1) / 2) * ((f.height + 1) / 2);
        return f.i420.size() >= static_cast<std::size_t>(f.width) * f.height + 2 * chroma;
    };
    if (!holds(source) || !holds(target)) return;
    rows = std::min({rows, source.height - fromRow, target.height - toRow});
    for (int plane = 0; plane < 3; ++plane) {
        int factor = plane == 0 ? 1 : 2;
        int sw = plane == 0 ? source.width : (source.width + 1) / 2, tw = plane == 0 ? target.width : (target.width + 1) / 2;
        int bytes = std::min(sw, tw);
        int count = (rows + factor - 1) / factor;
        int sh = plane == 0 ? source.height : (source.height + 1) / 2, th = plane == 0 ? target.height : (target.height + 1) / 2;
        count = std::min({count, sh - fromRow / factor, th - toRow / factor});
        const std::uint8_t* from = source.i420.data() + planeOffsets(source, plane) + static_cast<std::size_t>(fromRow / factor) * sw;
        std::uint8_t* to = target.i420.data() + planeOffsets(target, plane) + static_cast<std::size_t>(toRow / factor) * tw;
        if (sw == tw) {
            if (count > 0) std::memcpy(to, from, static_cast<std::size_t>(count) * sw);
        } else {
            for (int r = 0; r < count; ++r) std::memcpy(to + static_cast<std::size_t>(r) * tw, from + static_cast<std::size_t>(r) * sw, bytes);
        }
    }
}

}  // namespace kn::VideoStrips
