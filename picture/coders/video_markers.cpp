#include "picture/coders/video_markers.h"

#include <algorithm>
#include <string>

#include <fmt/format.h>

namespace kn::VideoMarkers {
namespace {
constexpr std::uint8_t kStripID[16] = {'K', 'e', 's', 't', 'r', 'e', 'l', 'o', 'n', ' ', 's', 't', 'r', 'i', 'p', '1'};
constexpr std::uint8_t kMarkerHead[8] = {0, 0, 0, 1, 0x4E, 0x01, 5, 38};
}  // namespace

const std::uint8_t* stripID() { return kStripID; }

std::vector<std::uint8_t> stripMarker(int index, int width, int height, int stripHeight, const std::vector<int>& tops) {
    auto clampTo = [](int v, int most) { return std::clamp(v, 0, most); };
    const int count = static_cast<int>(tops.size());
    const int top = index >= 0 && index < count ? tops[static_cast<std::size_t>(index)] : 0;
    // No byte of the identifier or the digits is zero, so the unit needs no emulation prevention.
    const std::string text = fmt::format("{:01d}{:01d}{:05d}{:05d}{:05d}{:05d}", clampTo(index, 9), clampTo(count, 9),
                                         clampTo(top, 99999), clampTo(stripHeight, 99999), clampTo(width, 99999),
                                         clampTo(height, 99999));
    std::vector<std::uint8_t> out;
    out.reserve(sizeof kMarkerHead + sizeof kStripID + text.size() + 1);
    out.insert(out.end(), kMarkerHead, kMarkerHead + sizeof kMarkerHead);
    out.insert(out.end(), kStripID, kStripID + sizeof kStripID);
    out.insert(out.end(), text.begin(), text.end());
    out.push_back(0x80);
    return out;
}

}  // namespace kn::VideoMarkers
