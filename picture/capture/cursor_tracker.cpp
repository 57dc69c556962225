#include "picture/capture/cursor_tracker.h"

#include <png.h>

#include <cmath>

namespace kn {
namespace {

double round5(double v) { return std::round(v * 100000.0) / 100000.0; }

}  // namespace

std::string base64(const std::string& bytes) {
    static const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        std::uint32_t v = std::uint8_t(bytes[i]) << 16 | std::uint8_t(bytes[i + 1]) << 8 | std::uint8_t(bytes[i + 2]);
        out += {digits[v >> 18], digits[(v >> 12) & 63], digits[(v >> 6) & 63], digits[v & 63]};
    }
    if (i + 1 == bytes.size()) {
        std::uint32_t v = std::uint8_t(bytes[i]) << 16;
        out += {digits[v >> 18], digits[(v >> 12) & 63], '=', '='};
    } else if (i + 2 == bytes.size()) {
        std::uint32_t v = std::uint8_t(bytes[i]) << 16 | std::uint8_t(bytes[i + 1]) << 8;
        out += {digits[v >> 18], digits[(v >> 12) & 63], digits[(v >> 6) & 63], '='};
    }
    return out;
}

CursorTracker::CursorTracker(SourceOpener opener) : opener_(std::move(opener)) {
    if (!opener_) {
        opener_ = []() -> Result<std::shared_ptr<capture::Source>> {
            auto source = capture::openX11Source();
            if (!source) return std::unexpected(source.error());
            return std::shared_ptr<capture::Source>(std::move(*source));
        };
    }
    displayID = display::mainDisplayID();
}

std::shared_ptr<CursorTracker> CursorTracker::make(SourceOpener opener) {
    return std::shared_ptr<CursorTracker>(new CursorTracker(std::move(opener)));
}

capture::Source* CursorTracker::source() {
    if (!source_) {
        auto opened = opener_();
        if (opened) source_ = *opened;
    }
    return source_.get();
}

void CursorTracker::start() {
    if (timer_) return;
    timer_.emplace(dispatch::mainQueue(),
                   std::chrono::duration_cast<dispatch::Duration>(std::chrono::duration<double>(1.0 / 60)),
                   [weak = weak_from_this()] {
                       if (auto self = weak.lock()) self->tick();
                   });
}

void CursorTracker::stop() {
    timer_.reset();
    // Its X connection goes with the last session (the next start opens one again).
    source_.reset();
    forget();
}

void CursorTracker::forget() {
    lastFingerprint_.reset();
    lastSeed_.reset();
    lastPosition_.clear();
}

void CursorTracker::resetForDisplays(const std::set<display::DisplayID>& previous) {
    for (auto id : otherDisplays)
        if (!previous.contains(id)) return forget();
}

void CursorTracker::tick() {
    ++ticks_;
    auto* s = source();
    if (!s) return;
    auto pointer = s->pointer();
    if (!pointer) return;
    std::vector<display::DisplayID> displays{displayID};
    for (auto id : otherDisplays)
        if (id != displayID) displays.push_back(id);
    if (displays.size() < lastPosition_.size())
        std::erase_if(lastPosition_, [&](auto& entry) {
            return std::find(displays.begin(), displays.end(), entry.first) == displays.end();
        });
    for (auto id : displays) reportPosition(id, pointer->x, pointer->y);
    reportShape(displays);
}

void CursorTracker::reportPosition(display::DisplayID id, double x, double y) {
    display::Rect r = display::zoomedDisplayRect(id).value_or(display::displayBounds(id));
    if (r.null || r.width <= 0 || r.height <= 0) return;
    double fx = (x - r.minX()) / r.width, fy = (y - r.minY()) / r.height;
    auto last = lastPosition_.find(id);
    if (last != lastPosition_.end() && last->second == std::pair{fx, fy}) return;
    lastPosition_[id] = {fx, fy};
    nlohmann::json message{{"t", "cpos"}, {"x", round5(fx)}, {"y", round5(fy)}};
    if (lastInjectedPoint) {
        auto injected = lastInjectedPoint();
        bool zoomKeepsCentred = display::zoomedDisplayRect(id) && display::zoomPanningMode() == 2;
        if (injected && std::abs(injected->x - x) <= 3 && std::abs(injected->y - y) <= 3 && !zoomKeepsCentred)
            message["by"] = "t";
    }
    if (fx < 0 || fx > 1 || fy < 0 || fy > 1) {
        auto on = display::displayContaining(display::Point{x, y});
        if (on && *on != id) message["d"] = std::to_string(*on);
    }
    if (send) send(message, id);
}

capture::CursorImage CursorTracker::standardArrow() {
    // "#" black, "." white, blank clear.
    static const char* const rows[] = {
        ".           ", "..          ", ".#.         ", ".##.        ", ".###.       ", ".####.      ", ".#####.     ",
        ".######.    ", ".#######.   ", ".########.  ", ".#########. ", ".######.....", ".###.##.    ", ".##. .##.   ",
        ".#.  .##.   ", "..    .##.  ", "      .##.  ", "       ..   ",
    };
    capture::CursorImage arrow;
    arrow.width = 12;
    arrow.height = int(std::size(rows));
    arrow.argb.reserve(std::size_t(arrow.width) * arrow.height);
    for (const char* row : rows)
        for (int x = 0; x < arrow.width; ++x)
            arrow.argb.push_back(row[x] == '#' ? 0xFF000000u : row[x] == '.' ? 0xFFFFFFFFu : 0u);
    return arrow;
}

void CursorTracker::reportShape(const std::vector<display::DisplayID>& displays) {
    if (ticks_ % 3 != 0) return;
    auto* s = source();
    if (!s) return;
    auto image = s->cursorImage();
    if ((!image || image->width <= 0 || image->height <= 0) && loginWindowAgent) image = standardArrow();
    if (!image || image->width <= 0 || image->height <= 0) return;
    // The XFixes serial changes with every new cursor: the counter that stops the check early.
    if (lastSeed_ == image->serial) return;
    lastSeed_ = image->serial;
    std::int64_t print = fingerprint(*image);
    if (lastFingerprint_ == print) return;
    lastFingerprint_ = print;
    auto png = cursorPNG(*image);
    if (!png) return;
    std::string text = base64(*png);
    for (auto id : displays) {
        double width = display::displayBounds(id).width;
        if (width <= 0) continue;
        nlohmann::json message{{"t", "cursor"},
                               {"png", text},
                               {"w", image->width / width},
                               {"h", image->height / width},
                               {"hx", image->hotX / width},
                               {"hy", image->hotY / width}};
        if (send) send(message, id);
    }
}

std::int64_t CursorTracker::fingerprint(const capture::CursorImage& image) {
    // FNV-1a over the size and the pixels.
    std::uint64_t h = 1469598103934665603ull;
    auto mix = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            h ^= (v >> (8 * i)) & 0xFF;
            h *= 1099511628211ull;
        }
    };
    mix(std::uint32_t(image.width));
    mix(std::uint32_t(image.height));
    for (auto p : image.argb) mix(p);
    return std::int64_t(h) ^ (std::int64_t(image.hotX) * 1000) ^ (std::int64_t(image.hotY) * 7);
}

std::optional<std::string> CursorTracker::cursorPNG(const capture::CursorImage& image) {
    if (image.width <= 0 || image.height <= 0 || image.width > 1024 || image.height > 1024 ||
        image.argb.size() != std::size_t(image.width) * image.height)
        return std::nullopt;
    std::vector<std::uint8_t> rgba(image.argb.size() * 4);
    for (std::size_t i = 0; i < image.argb.size(); ++i) {
        std::uint32_t p = image.argb[i];
        std::uint32_t a = p >> 24;
        auto unpremultiply = [a](std::uint32_t c) { return a ? std::uint8_t(std::min<std::uint32_t>(255, (c * 255 + a / 2) / a)) : std::uint8_t(0); };
        rgba[4 * i] = unpremultiply((p >> 16) & 0xFF);
        rgba[4 * i + 1] = unpremultiply((p >> 8) & 0xFF);
        rgba[4 * i + 2] = unpremultiply(p & 0xFF);
        rgba[4 * i + 3] = std::uint8_t(a);
    }
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = png_uint_32(image.width);
    png.height = png_uint_32(image.height);
    png.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    if (!png_image_write_to_memory(&png, nullptr, &size, 0, rgba.data(), 0, nullptr) || size == 0) return std::nullopt;
    std::string out(size, '\0');
    if (!png_image_write_to_memory(&png, out.data(), &size, 0, rgba.data(), 0, nullptr)) return std::nullopt;
    out.resize(size);
    return out;
}

}  // namespace kn
