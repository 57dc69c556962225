#pragma once
// Colour spaces of captured pictures, as ICC profiles read through lcms2. The screen's pixels are taken
// as sRGB when their space behaves as sRGB; asking that is all the codec needs so far.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace kn {

class ColorSpace {
public:
    enum class Model { rgb, gray, cmyk, other };

    // The name of the built-in sRGB space.
    static constexpr const char* kSRGBName = "sRGB";

    // The built-in sRGB space, named kSRGBName.
    static ColorSpace sRGB();
    // A space from an ICC profile (for instance the X screen's _ICC_PROFILE); nothing when lcms2 cannot
    // read the bytes. Such a space has no name: it is judged by what it does to colours.
    static std::optional<ColorSpace> fromICC(std::span<const std::uint8_t> profile);

    const std::string& name() const { return name_; }
    Model model() const;

    // The lcms2 profile handle (cmsHPROFILE), for the platform layer's own use.
    void* handle() const { return profile_.get(); }

private:
    ColorSpace(std::shared_ptr<void> profile, std::string name);
    std::shared_ptr<void> profile_;
    std::string name_;
};

// True for the built-in sRGB space by name, and for an RGB space in which red, green, blue, mid grey and
// (0.1, 0.4, 0.9) convert into sRGB with every component less than 0.004 away from where it was. False
// for other models and when a colour cannot be converted. Safe from any thread.
bool matchesSRGB(const ColorSpace& space);

}  // namespace kn
