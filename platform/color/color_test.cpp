#include "platform/color/color.h"

#include <gtest/gtest.h>
#include <lcms2.h>

#include <vector>

namespace kn {
namespace {

std::vector<std::uint8_t> saved(cmsHPROFILE profile) {
    cmsUInt32Number size = 0;
    EXPECT_TRUE(cmsSaveProfileToMem(profile, nullptr, &size));
    std::vector<std::uint8_t> bytes(size);
    EXPECT_TRUE(cmsSaveProfileToMem(profile, bytes.data(), &size));
    cmsCloseProfile(profile);
    return bytes;
}

// An RGB profile with sRGB's white point and the given primaries and tone curve.
std::vector<std::uint8_t> rgbProfile(const cmsCIExyYTRIPLE& primaries, double gamma) {
    cmsCIExyY white;
    cmsWhitePointFromTemp(&white, 6504);
    cmsToneCurve* curve = cmsBuildGamma(nullptr, gamma);
    cmsToneCurve* curves[3] = {curve, curve, curve};
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsFreeToneCurve(curve);
    return saved(profile);
}

constexpr cmsCIExyYTRIPLE kSRGBPrimaries = {{0.64, 0.33, 1}, {0.30, 0.60, 1}, {0.15, 0.06, 1}};
constexpr cmsCIExyYTRIPLE kP3Primaries = {{0.680, 0.320, 1}, {0.265, 0.690, 1}, {0.150, 0.060, 1}};

TEST(ColorTest, SRGBByNameAndByBehaviour) {
    EXPECT_TRUE(matchesSRGB(ColorSpace::sRGB()));

    // The same profile read back from ICC bytes has no name and passes by converting the test colours.
    auto copy = ColorSpace::fromICC(saved(cmsCreate_sRGBProfile()));
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->name(), "");
    EXPECT_EQ(copy->model(), ColorSpace::Model::rgb);
    EXPECT_TRUE(matchesSRGB(*copy));
}

TEST(ColorTest, OtherSpacesDoNotMatch) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> icc;
    };
    cmsToneCurve* linear = cmsBuildGamma(nullptr, 2.2);
    cmsCIExyY white;
    cmsWhitePointFromTemp(&white, 6504);
    auto gray = saved(cmsCreateGrayProfile(&white, linear));
    cmsFreeToneCurve(linear);
    cmsHPROFILE cmyk = cmsCreateProfilePlaceholder(nullptr);
    cmsSetColorSpace(cmyk, cmsSigCmykData);
    cmsSetPCS(cmyk, cmsSigLabData);
    cmsSetDeviceClass(cmyk, cmsSigOutputClass);
    const Case cases[] = {
        {"wide gamut primaries", rgbProfile(kP3Primaries, 2.2)},
        {"sRGB primaries with a linear curve", rgbProfile(kSRGBPrimaries, 1.0)},
        {"grey", gray},
        {"CMYK", saved(cmyk)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto space = ColorSpace::fromICC(c.icc);
        ASSERT_TRUE(space);
        EXPECT_FALSE(matchesSRGB(*space));
    }
}

TEST(ColorTest, UnreadableProfileIsRefused) {
    EXPECT_FALSE(ColorSpace::fromICC({}));
    const std::vector<std::uint8_t> junk(200, 0x41);
    EXPECT_FALSE(ColorSpace::fromICC(junk));
}

}  // namespace
}  // namespace kn
