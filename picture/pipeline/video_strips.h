#pragma once
// Video strips: a large H.265 picture coded as 2 to 4 horizontal strips, each its own stream behind a
// strip marker (a prefix SEI of unregistered user data carrying the whole layout as text), so that
// several decoders share one frame. What the encoder and the strip decoder share lives here.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "platform/webrtc/video.h"

namespace kn::VideoStrips {

struct Layout {
    int width = 0;
    int height = 0;
    int stripHeight = 0;
    std::vector<int> tops;
    bool operator==(const Layout&) const = default;
};

// The 16 bytes that identify a marker.
const std::uint8_t* stripID();
inline constexpr std::size_t kMarkerSize = 47;

// The marker of strip `index` (below tops.size(); fields beyond their digits are cut to them).
std::vector<std::uint8_t> stripNAL(int index, int width, int height, int stripHeight, const std::vector<int>& tops);

struct Parsed {
    Layout layout;
    // Each strip's coded bytes as [start, end) offsets into the access unit.
    std::vector<std::pair<std::size_t, std::size_t>> ranges;
};
// The layout and strip ranges of an access unit, or none when it has no valid set of markers.
std::optional<Parsed> parse(std::span<const std::uint8_t> bytes);

// The two-strip layout the encoder uses for a picture: strips of (height / 2 + 1) rows made even, at
// the top and at the bottom (overlapping by two rows when half the height is odd).
Layout twoStrips(int width, int height);

// Copies `rows` picture rows of an I420 source from `fromRow` into an I420 target at `toRow` (rows
// and row numbers even, so that whole chroma rows move). Both frames must hold their sizes; rows past
// either picture are not copied.
void copyRows(const webrtc::VideoFrame& source, int fromRow, int rows, webrtc::VideoFrame& target, int toRow);

}  // namespace kn::VideoStrips
