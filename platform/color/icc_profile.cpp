#include "platform/color/icc_profile.h"

#include <lcms2.h>

#include <algorithm>
#include <cstdlib>

namespace kn::color {
namespace {

constexpr std::size_t kMaxProfile = 4 * 1024 * 1024;

struct Profile {
    cmsHPROFILE handle = nullptr;
    explicit Profile(const std::vector<std::uint8_t>& bytes) {
        if (bytes.size() >= 128 && bytes.size() <= kMaxProfile)
            handle = cmsOpenProfileFromMem(bytes.data(), cmsUInt32Number(bytes.size()));
        if (handle && (cmsGetColorSpace(handle) != cmsSigRgbData ||
                       !cmsIsIntentSupported(handle, INTENT_PERCEPTUAL, LCMS_USED_AS_INPUT))) {
            cmsCloseProfile(handle);
            handle = nullptr;
        }
    }
    ~Profile() {
        if (handle) cmsCloseProfile(handle);
    }
};

cmsHTRANSFORM makeTransform(cmsHPROFILE from) {
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    // Bytes B, G, R, X: BGRA with the fourth byte carried over untouched.
    cmsHTRANSFORM transform = cmsCreateTransform(from, TYPE_BGRA_8, srgb, TYPE_BGRA_8, INTENT_PERCEPTUAL,
                                                 cmsFLAGS_COPY_ALPHA);
    cmsCloseProfile(srgb);
    return transform;
}

}  // namespace

RgbConverter::~RgbConverter() {
    if (transform_) cmsDeleteTransform(static_cast<cmsHTRANSFORM>(transform_));
}

void RgbConverter::convert(const std::uint8_t* source, int sourceStride, std::uint8_t* destination,
                           int destinationStride, int width, int height) const {
    cmsDoTransformLineStride(static_cast<cmsHTRANSFORM>(transform_), source, destination, cmsUInt32Number(width),
                             cmsUInt32Number(height), cmsUInt32Number(sourceStride),
                             cmsUInt32Number(destinationStride), 0, 0);
}

std::optional<std::array<int, 3>> throughProfile(const std::vector<std::uint8_t>& bytes, std::array<int, 3> color, bool p3) {
    Profile display(bytes);
    if (!display.handle) return std::nullopt;
    cmsHPROFILE own = cmsCreate_sRGBProfile();
    if (p3) {
        // Display P3: the P3 primaries with D65 white and the sRGB curve.
        cmsCloseProfile(own);
        const cmsFloat64Number curve[] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
        cmsToneCurve* tone = cmsBuildParametricToneCurve(nullptr, 4, curve);
        cmsToneCurve* curves[] = {tone, tone, tone};
        const cmsCIExyY white = {0.3127, 0.3290, 1.0};
        const cmsCIExyYTRIPLE primaries = {{0.680, 0.320, 1.0}, {0.265, 0.690, 1.0}, {0.150, 0.060, 1.0}};
        own = tone ? cmsCreateRGBProfile(&white, &primaries, curves) : nullptr;
        if (tone) cmsFreeToneCurve(tone);
        if (!own) return std::nullopt;
    }
    cmsHTRANSFORM there = cmsCreateTransform(own, TYPE_RGB_8, display.handle, TYPE_RGB_8, INTENT_RELATIVE_COLORIMETRIC, 0);
    cmsHTRANSFORM back = cmsCreateTransform(display.handle, TYPE_RGB_8, own, TYPE_RGB_8, INTENT_RELATIVE_COLORIMETRIC, 0);
    cmsCloseProfile(own);
    std::optional<std::array<int, 3>> out;
    if (there && back) {
        std::uint8_t in[3], shown[3], result[3];
        for (int i = 0; i < 3; ++i) in[i] = static_cast<std::uint8_t>(std::clamp(color[i], 0, 255));
        cmsDoTransform(there, in, shown, 1);
        cmsDoTransform(back, shown, result, 1);
        out = std::array<int, 3>{result[0], result[1], result[2]};
    }
    if (there) cmsDeleteTransform(there);
    if (back) cmsDeleteTransform(back);
    return out;
}

ProfileReader::Kind ProfileReader::classify(const std::vector<std::uint8_t>& bytes) {
    Profile profile(bytes);
    if (!profile.handle) return Kind::unreadable;
    cmsHTRANSFORM transform = makeTransform(profile.handle);
    if (!transform) return Kind::unreadable;
    // A coarse grid of colours: all within one step of themselves means the profile is sRGB for us.
    bool same = true;
    for (int b = 0; b <= 255 && same; b += 51)
        for (int g = 0; g <= 255 && same; g += 51)
            for (int r = 0; r <= 255 && same; r += 51) {
                std::uint8_t in[4] = {std::uint8_t(b), std::uint8_t(g), std::uint8_t(r), 255}, out[4];
                cmsDoTransform(transform, in, out, 1);
                for (int i = 0; i < 3; ++i) same = same && std::abs(int(in[i]) - int(out[i])) <= 1;
            }
    cmsDeleteTransform(transform);
    return same ? Kind::srgb : Kind::other;
}

std::unique_ptr<RgbConverter> ProfileReader::converter(const std::vector<std::uint8_t>& bytes) {
    if (classify(bytes) != Kind::other) return nullptr;
    Profile profile(bytes);
    std::unique_ptr<RgbConverter> converter(new RgbConverter());
    converter->transform_ = makeTransform(profile.handle);
    if (!converter->transform_) return nullptr;
    char text[256] = {};
    if (cmsGetProfileInfoASCII(profile.handle, cmsInfoDescription, "en", "US", text, sizeof text) > 0)
        converter->name_ = text;
    return converter;
}

}  // namespace kn::color
