#pragma once
// The desktop picture of a screen area as a small JPEG thumbnail, for a technician's address book: the
// picture a wallpaper setter left on the root window (its _XROOTPMAP_ID pixmap), else what the desktop
// window (_NET_WM_WINDOW_TYPE_DESKTOP) draws; never the windows in front of it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kn::desktop {

inline constexpr int kThumbnailWidth = 320;

struct PictureArea {
    int x = 0, y = 0, width = 0, height = 0;
};

// Crops the picture (pixels B, G, R, X; rows `stride` bytes apart) to the aspect, centred, scales it to
// 320 pixels wide and codes it as JPEG at quality 75. None for an empty picture, an aspect that is not
// above 0, or a picture that is black (every sampled pixel's brightest channel below 7).
std::optional<std::vector<std::uint8_t>> encodeDesktopThumbnail(const std::uint8_t* pixels, std::size_t stride,
                                                                int width, int height, double aspect);

// The thumbnail of the desktop picture under an area of the screen on that X display ($DISPLAY when
// none); the aspect is the area's. None when neither the root pixmap nor a desktop window gave one.
std::optional<std::vector<std::uint8_t>> desktopPictureJPEG(const std::optional<std::string>& display, PictureArea area);

}  // namespace kn::desktop
