#include "platform/color/color.h"

#include <lcms2.h>

#include <cmath>
#include <mutex>

namespace kn {

namespace {

std::shared_ptr<void> own(cmsHPROFILE profile) {
    return std::shared_ptr<void>(profile, [](void* p) {
        if (p) cmsCloseProfile(p);
    });
}

// lcms2 profiles are not meant for concurrent use; the few conversions here take turns.
std::mutex& colorLock() {
    static std::mutex lock;
    return lock;
}

// The sRGB space the test colours are converted into, made once for the process.
cmsHPROFILE srgbTarget() {
    static const std::shared_ptr<void> profile = own(cmsCreate_sRGBProfile());
    return profile.get();
}

}  // namespace

ColorSpace::ColorSpace(std::shared_ptr<void> profile, std::string name)
    : profile_(std::move(profile)), name_(std::move(name)) {}

ColorSpace ColorSpace::sRGB() { return ColorSpace(own(cmsCreate_sRGBProfile()), kSRGBName); }

std::optional<ColorSpace> ColorSpace::fromICC(std::span<const std::uint8_t> profile) {
    if (profile.empty() || profile.size() > UINT32_MAX) return std::nullopt;
    cmsHPROFILE handle = cmsOpenProfileFromMem(profile.data(), static_cast<cmsUInt32Number>(profile.size()));
    if (!handle) return std::nullopt;
    return ColorSpace(own(handle), "");
}

ColorSpace::Model ColorSpace::model() const {
    if (!profile_) return Model::other;
    switch (cmsGetColorSpace(profile_.get())) {
        case cmsSigRgbData: return Model::rgb;
        case cmsSigGrayData: return Model::gray;
        case cmsSigCmykData: return Model::cmyk;
        default: return Model::other;
    }
}

bool matchesSRGB(const ColorSpace& space) {
    if (space.name() == ColorSpace::kSRGBName) return true;
    if (space.model() != ColorSpace::Model::rgb) return false;
    std::lock_guard guard(colorLock());
    cmsHPROFILE target = srgbTarget();
    if (!target) return false;
    cmsHTRANSFORM transform =
        cmsCreateTransform(space.handle(), TYPE_RGB_DBL, target, TYPE_RGB_DBL, INTENT_PERCEPTUAL, 0);
    if (!transform) return false;
    static constexpr double kTests[5][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0.5, 0.5, 0.5}, {0.1, 0.4, 0.9}};
    bool same = true;
    for (const auto& test : kTests) {
        double out[3] = {NAN, NAN, NAN};
        cmsDoTransform(transform, test, out, 1);
        for (int k = 0; k < 3; ++k) {
            if (!(std::fabs(out[k] - test[k]) < 0.004)) same = false;
        }
        if (!same) break;
    }
    cmsDeleteTransform(transform);
    return same;
}

}  // namespace kn
