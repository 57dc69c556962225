#include "host/dispatch/color_probes.h"

#include <algorithm>
#include <cmath>

#include "picture/capture/pixel_buffer.h"
#include "platform/crypto/base64.h"

namespace kn {

namespace {

double decode(double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); }
double encode(double v) {
    v = std::clamp(v, 0.0, 1.0);
    return v <= 0.0031308 ? v * 12.92 : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
}
int byte(double v) { return static_cast<int>(std::lround(std::clamp(v, 0.0, 1.0) * 255)); }

// Linear RGB between the sRGB and the Display P3 primaries (both D65).
constexpr double kSRGBToP3[3][3] = {{0.822462, 0.177538, 0.0}, {0.033194, 0.966806, 0.0}, {0.017083, 0.072397, 0.910520}};
constexpr double kP3ToSRGB[3][3] = {{1.224940, -0.224940, 0.0}, {-0.042057, 1.042057, 0.0}, {-0.019638, -0.078636, 1.098273}};

std::array<double, 3> convert(const double (&m)[3][3], const std::array<double, 3>& c) {
    std::array<double, 3> linear{decode(c[0]), decode(c[1]), decode(c[2])}, out{};
    for (int i = 0; i < 3; ++i) out[i] = encode(m[i][0] * linear[0] + m[i][1] * linear[1] + m[i][2] * linear[2]);
    return out;
}

}  // namespace

std::optional<PointColor> measurePoint(const PixelBuffer& picture, double x, double y) {
    if (picture.width <= 0 || picture.height <= 0 || !std::isfinite(x) || !std::isfinite(y)) return std::nullopt;
    if (picture.luma.size() < static_cast<std::size_t>(picture.width) * picture.height) return std::nullopt;
    if (picture.chroma.size() < static_cast<std::size_t>(picture.chromaWidth()) * picture.chromaHeight() * 2)
        return std::nullopt;
    // Clamped before the conversion: a huge fraction has no integer.
    int px = std::min(static_cast<int>(std::clamp(x, 0.0, 1.0) * picture.width), picture.width - 1);
    int py = std::min(static_cast<int>(std::clamp(y, 0.0, 1.0) * picture.height), picture.height - 1);
    double luma = picture.luma[static_cast<std::size_t>(py) * picture.width + px];
    std::size_t pair = (static_cast<std::size_t>(py / 2) * picture.chromaWidth() + px / 2) * 2;
    double cb = picture.chroma[pair] - 128.0, cr = picture.chroma[pair + 1] - 128.0;
    if (picture.colors.range == webrtc::ColorSpace::Range::limited) {
        luma = (luma - 16) * 255 / 219;
        cb *= 255.0 / 224, cr *= 255.0 / 224;
    }
    // BT.709 in full range, as the capture writes it.
    std::array<double, 3> rgb{(luma + 1.5748 * cr) / 255, (luma - 0.187324 * cb - 0.468124 * cr) / 255,
                              (luma + 1.8556 * cb) / 255};
    for (auto& c : rgb) c = std::clamp(c, 0.0, 1.0);
    bool wide = picture.colors.primaries == webrtc::ColorSpace::Primaries::smpte432;
    auto srgb = wide ? convert(kP3ToSRGB, rgb) : rgb;
    auto p3 = wide ? rgb : convert(kSRGBToP3, rgb);
    PointColor out;
    for (int i = 0; i < 3; ++i) out.srgb[i] = byte(srgb[i]), out.p3[i] = byte(p3[i]);
    return out;
}

void ColorProbes::answerColorTest(bool on, ControlledSession& session) {
    if (!on) {
        if (parts_.hidePatches) parts_.hidePatches();
        return;
    }
    std::uint32_t display = parts_.displayID ? parts_.displayID() : 0;
    auto active = parts_.activeDisplayIDs ? parts_.activeDisplayIDs() : std::vector<std::uint32_t>{};
    if (parts_.runsPictureCodec && parts_.runsPictureCodec(session) && !active.empty() &&
        std::find(active.begin(), active.end(), display) == active.end())
        display = active.front();
    bool hidden = parts_.screenHidden && parts_.screenHidden();
    Json patches = hidden || !parts_.showPatches ? Json::array() : parts_.showPatches(display);
    if (!patches.is_array()) patches = Json::array();
    auto icc = parts_.displayICC ? parts_.displayICC(display) : std::vector<std::uint8_t>{};
    session.sendControl({{"t", "color-test"},
                         {"patches", std::move(patches)},
                         {"version", parts_.version},
                         {"os", parts_.os},
                         {"display", parts_.displayName ? parts_.displayName(display) : std::string()},
                         {"displayICC", icc.empty() ? std::string() : crypto::base64Encode(icc)},
                         {"capture", parts_.captureInfo ? parts_.captureInfo(session) : std::string()}});
}

void ColorProbes::install(ControlDispatcher& dispatcher) {
    dispatcher.on("color-test", [this](const ControlCall& c) { answerColorTest(c.values.boolean("on").value_or(false), *c.session); });
    dispatcher.on("color-measure", [this](const ControlCall& c) {
        auto id = c.values.integer("id").value_or(0);
        double x = *c.values.number("x"), y = *c.values.number("y");
        auto answer = [session = c.session, id, x, y](std::shared_ptr<const PixelBuffer> picture) {
            auto color = picture ? measurePoint(*picture, x, y) : std::nullopt;
            Json reply = {{"t", "color-measure"}, {"id", id}};
            if (color) {
                reply["srgb"] = color->srgb;
                reply["p3"] = color->p3;
            } else {
                reply["error"] = "no picture";
            }
            // Measured where the picture lives; answered from the main queue.
            dispatch::mainQueue().async([session, reply = std::move(reply)] { session->sendControl(reply); });
        };
        if (!parts_.lastPicture) return answer(nullptr);
        parts_.lastPicture(*c.session, std::move(answer));
    });
    dispatcher.on("video-colors", [this](const ControlCall& c) {
        bool wide = c.values.boolean("wide").value_or(false);
        c.session->wideVideo = wide;
        if (wide) c.session->sendControl({{"t", "video-p3"}, {"on", parts_.wideFrames && parts_.wideFrames()}});
        if (parts_.applyWideColor) parts_.applyWideColor();
    });
}

}  // namespace kn
