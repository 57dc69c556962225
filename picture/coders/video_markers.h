#pragma once
// The strip marker of a picture coded in strips: an HEVC prefix SEI of user data (unregistered) that
// tells the viewer's strip decoder where a strip belongs. The encoder writes one before each strip;
// the viewer's strip layout reads them back.

#include <cstdint>
#include <vector>

namespace kn::VideoMarkers {

// The 16 bytes "Kestrelon strip1" that name a strip marker.
const std::uint8_t* stripID();

// 00 00 00 01 4E 01 05 26, the identifier, the 22 digits of (index, number of tops, tops[index],
// stripHeight, width, height) in widths 1, 1, 5, 5, 5, 5, and 80. Values are clamped to their digits.
std::vector<std::uint8_t> stripMarker(int index, int width, int height, int stripHeight, const std::vector<int>& tops);

}  // namespace kn::VideoMarkers
