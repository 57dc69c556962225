#include "viewer/viewer_color_kit.h"

#include <algorithm>
#include <cmath>

#include "picture/codec/decoder/shared_surface.h"
#include "platform/color/icc_profile.h"
#include "platform/crypto/base64.h"
#include "platform/webrtc/video.h"
#include "tools/session_recorder/screenshot.h"
#include "viewer/color_measure.h"
#include "viewer/viewer_controller.h"

namespace kn {

namespace {

ColorTest::Channels channels(const std::array<int, 3>& c) { return {c[0], c[1], c[2]}; }

std::array<int, 3> triple(const ColorTest::Channels& c) {
    std::array<int, 3> out{};
    for (std::size_t i = 0; i < 3 && i < c.size(); ++i) out[i] = static_cast<int>(std::clamp<std::int64_t>(c[i], 0, 255));
    return out;
}

// The picture as RGB pixels: the latest video frame converted once, or the own codec's surface read
// under its lock. Samples every point in one go.
std::optional<std::vector<std::array<int, 3>>> samplePicture(ViewerController& v, bool zovuzIrev,
                                                             const std::vector<std::pair<double, double>>& points, int r) {
    std::vector<std::array<int, 3>> out;
    if (!zovuzIrev) {
        auto frame = v.snapshotPicture();
        auto image = frame ? tools::rgbaOf(*frame) : std::nullopt;
        if (!image) return std::nullopt;
        for (auto [x, y] : points) {
            auto mean = PictureColorKit::squareMean(image->width, image->height, x, y, r, [&](int px, int py) {
                const auto at = (static_cast<std::size_t>(py) * static_cast<std::size_t>(image->width) + static_cast<std::size_t>(px)) * 4;
                return std::array<int, 3>{image->pixels[at], image->pixels[at + 1], image->pixels[at + 2]};
            });
            if (!mean) return std::nullopt;
            out.push_back(*mean);
        }
        return out;
    }
    auto surface = v.drawing.codecSurface;
    if (!surface) return std::nullopt;
    surface->lockForReading();
    for (auto [x, y] : points) {
        auto mean = PictureColorKit::squareMean(int(surface->width()), int(surface->height()), x, y, r, [&](int px, int py) {
            const std::uint32_t pixel = surface->row(py)[px];  // B, G, R, A in memory
            return std::array<int, 3>{int((pixel >> 16) & 0xFF), int((pixel >> 8) & 0xFF), int(pixel & 0xFF)};
        });
        if (!mean) break;
        out.push_back(*mean);
    }
    surface->unlockForReading();
    if (out.size() != points.size()) return std::nullopt;
    return out;
}

}  // namespace

std::vector<PictureColorKit::Patch> PictureColorKit::readPatches(const Json& patches) {
    std::vector<Patch> out;
    if (!patches.is_array()) return out;
    for (const auto& p : patches) {
        if (out.size() == kMaxPatches) break;
        Patch patch;
        if (p.is_object()) {
            auto number = [&](const char* key) {
                auto it = p.find(key);
                return it != p.end() && it->is_number() && std::isfinite(it->get<double>()) ? it->get<double>() : 0.0;
            };
            auto channel = [&](const char* key) {
                auto it = p.find(key);
                return it != p.end() && it->is_number_integer() ? int(std::clamp<std::int64_t>(it->get<std::int64_t>(), 0, 255)) : 0;
            };
            patch.x = number("x");
            patch.y = number("y");
            patch.color = {channel("r"), channel("g"), channel("b")};
            auto p3 = p.find("p3");
            patch.p3 = p3 != p.end() && p3->is_boolean() && p3->get<bool>();
        }
        out.push_back(patch);
    }
    return out;
}

std::optional<std::array<int, 3>> PictureColorKit::squareMean(int width, int height, double x, double y, int r,
                                                              const std::function<std::array<int, 3>(int, int)>& rgb) {
    if (width <= 0 || height <= 0 || !std::isfinite(x) || !std::isfinite(y)) return std::nullopt;
    const int px = std::clamp(static_cast<int>(std::clamp(x, -1.0, 2.0) * width), 0, width - 1);
    const int py = std::clamp(static_cast<int>(std::clamp(y, -1.0, 2.0) * height), 0, height - 1);
    std::array<std::int64_t, 3> sum{};
    std::int64_t n = 0;
    for (int row = std::max(0, py - r); row <= std::min(height - 1, py + r); ++row)
        for (int column = std::max(0, px - r); column <= std::min(width - 1, px + r); ++column) {
            auto c = rgb(column, row);
            for (int i = 0; i < 3; ++i) sum[i] += c[i];
            ++n;
        }
    std::array<int, 3> mean{};
    for (int i = 0; i < 3; ++i) mean[i] = static_cast<int>((sum[i] + n / 2) / n);
    return mean;
}

void PictureColorKit::measurePatches(ViewerController& v, const Json& patches, bool zovuzIrev,
                                     std::function<void(Reading)> done) {
    const auto list = readPatches(patches);
    auto samples = samplePicture(v, zovuzIrev, patchPoints(patches), 2);
    if (!samples || list.empty()) return done(std::nullopt);
    // The picture is sRGB: a Display P3 patch is read in its own space.
    std::vector<ColorTest::Channels> reading;
    for (std::size_t i = 0; i < list.size(); ++i) reading.push_back(channels(list[i].p3 ? srgbToP3((*samples)[i]) : (*samples)[i]));
    done(std::move(reading));
}

std::vector<std::pair<double, double>> PictureColorKit::patchPoints(const Json& patches) {
    std::vector<std::pair<double, double>> points;
    for (auto& p : readPatches(patches)) points.emplace_back(p.x, p.y);
    return points;
}

std::vector<ColorTest::Row> PictureColorKit::rows(const Json& patches, const std::vector<ColorTest::Channels>& reading,
                                                  const Reading& remote, const Reading& shown,
                                                  const std::optional<std::string>& displayICC) {
    const auto list = readPatches(patches);
    if (list.size() != reading.size()) return {};
    std::optional<std::vector<std::uint8_t>> profile;
    if (displayICC && !displayICC->empty())
        if (auto bytes = crypto::base64Decode(*displayICC)) profile = std::vector<std::uint8_t>(bytes->begin(), bytes->end());
    std::vector<ColorTest::Row> out;
    for (std::size_t i = 0; i < list.size(); ++i) {
        ColorTest::Row row;
        row.id = std::to_string(i);
        row.expected = channels(list[i].color);
        row.p3 = list[i].p3;
        row.received = reading[i];
        if (remote && remote->size() == list.size()) row.remote = (*remote)[i];
        // This screen's colours are measured in Display P3.
        if (shown && shown->size() == list.size())
            row.shown = row.p3 ? (*shown)[i] : channels(p3ToSrgb(triple((*shown)[i])));
        if (profile)
            if (auto through = color::throughProfile(*profile, list[i].color, row.p3)) row.display = channels(*through);
        out.push_back(std::move(row));
    }
    return out;
}

std::optional<ColorTest::PointColors::Colors> PictureColorKit::pointColors(ViewerController& v, double x, double y,
                                                                          bool zovuzIrev) {
    auto samples = samplePicture(v, zovuzIrev, {{x, y}}, 0);
    if (!samples || samples->empty()) return std::nullopt;
    return ColorTest::PointColors::Colors{channels(samples->front()), channels(srgbToP3(samples->front()))};
}

}  // namespace kn
