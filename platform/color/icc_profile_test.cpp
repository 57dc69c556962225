#include "platform/color/icc_profile.h"

#include <gtest/gtest.h>
#include <lcms2.h>

namespace kn::color {
namespace {

std::vector<std::uint8_t> save(cmsHPROFILE profile) {
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(profile, nullptr, &size);
    std::vector<std::uint8_t> bytes(size);
    cmsSaveProfileToMem(profile, bytes.data(), &size);
    cmsCloseProfile(profile);
    return bytes;
}

// A wide-gamut profile: Display P3's primaries with the sRGB curve.
std::vector<std::uint8_t> displayP3() {
    cmsCIExyY white{0.3127, 0.3290, 1.0};
    cmsCIExyYTRIPLE primaries{{0.680, 0.320, 1.0}, {0.265, 0.690, 1.0}, {0.150, 0.060, 1.0}};
    cmsFloat64Number parameters[5] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
    cmsToneCurve* curve = cmsBuildParametricToneCurve(nullptr, 4, parameters);
    cmsToneCurve* curves[3] = {curve, curve, curve};
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsFreeToneCurve(curve);
    return save(profile);
}

TEST(IccProfileTest, ClassifiesAndConverts) {
    EXPECT_EQ(ProfileReader::classify(save(cmsCreate_sRGBProfile())), ProfileReader::Kind::srgb);
    EXPECT_FALSE(ProfileReader::converter(save(cmsCreate_sRGBProfile())));
    EXPECT_EQ(ProfileReader::classify({1, 2, 3}), ProfileReader::Kind::unreadable);
    EXPECT_EQ(ProfileReader::classify(save(cmsCreateLab4Profile(nullptr))), ProfileReader::Kind::unreadable);

    auto p3 = displayP3();
    EXPECT_EQ(ProfileReader::classify(p3), ProfileReader::Kind::other);
    auto converter = ProfileReader::converter(p3);
    ASSERT_TRUE(converter);
    // P3's pure red lies outside sRGB: it stays red at the edge; a P3 grey stays grey.
    std::uint8_t pixels[8] = {0, 0, 255, 7, 128, 128, 128, 9};
    converter->convert(pixels, 8, pixels, 8, 2, 1);
    EXPECT_EQ(pixels[2], 255);
    EXPECT_LE(pixels[1], 10);
    EXPECT_EQ(pixels[3], 7);  // the fourth byte is carried over
    EXPECT_NEAR(pixels[4], 128, 1);
    EXPECT_NEAR(pixels[6], 128, 1);
}

}  // namespace
}  // namespace kn::color

namespace kn::color {
namespace {

// A colour as a display of the profile shows it: sRGB colours fit a P3 display; P3's pure red does not
// fit an sRGB display and comes back as its nearest colour; bytes that are no profile give none.
TEST(IccProfileTest, ColoursThroughADisplayProfile) {
    auto within = [](std::array<int, 3> a, std::array<int, 3> b, int most) {
        for (int i = 0; i < 3; ++i)
            if (std::abs(a[i] - b[i]) > most) return false;
        return true;
    };
    auto fits = throughProfile(displayP3(), {200, 40, 90}, false);
    ASSERT_TRUE(fits);
    EXPECT_TRUE(within(*fits, {200, 40, 90}, 1));
    auto same = throughProfile(save(cmsCreate_sRGBProfile()), {255, 0, 0}, false);
    ASSERT_TRUE(same);
    EXPECT_TRUE(within(*same, {255, 0, 0}, 1));
    auto clipped = throughProfile(save(cmsCreate_sRGBProfile()), {255, 0, 0}, true);
    ASSERT_TRUE(clipped);
    EXPECT_FALSE(within(*clipped, {255, 0, 0}, 3));
    EXPECT_FALSE(throughProfile({1, 2, 3}, {1, 2, 3}, false));
    EXPECT_FALSE(throughProfile(save(cmsCreateLab4Profile(nullptr)), {1, 2, 3}, false));
}

}  // namespace
}  // namespace kn::color
