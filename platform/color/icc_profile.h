#pragma once
// Matching a display's colours to sRGB: an ICC profile (as the display's _ICC_PROFILE property holds
// it) turned into a converter of 32-bit pixels (bytes B, G, R, X) from that profile to sRGB.

#include <array>
#include <cstdint>
#include <optional>
#include <memory>
#include <string>
#include <vector>

namespace kn::color {

class RgbConverter {
public:
    ~RgbConverter();
    RgbConverter(const RgbConverter&) = delete;
    RgbConverter& operator=(const RgbConverter&) = delete;

    // Converts width × height pixels; source and destination may be the same memory.
    void convert(const std::uint8_t* source, int sourceStride, std::uint8_t* destination, int destinationStride,
                 int width, int height) const;
    // The profile's description, or empty.
    const std::string& name() const { return name_; }

private:
    friend struct ProfileReader;
    RgbConverter() = default;
    void* transform_ = nullptr;
    std::string name_;
};

// An 8-bit colour of sRGB (or of Display P3 when `p3`) as the display of the profile can show it: matched
// into the profile and back, relative colorimetric. None when the profile is not a usable RGB profile.
std::optional<std::array<int, 3>> throughProfile(const std::vector<std::uint8_t>& profile, std::array<int, 3> color, bool p3);

struct ProfileReader {
    enum class Kind { srgb, other, unreadable };
    // What the profile is: sRGB (its colours come out within one step of sRGB's own), another RGB
    // profile, or nothing usable (not an RGB display profile, damaged, larger than 4 MB).
    static Kind classify(const std::vector<std::uint8_t>& profile);
    // A converter to sRGB for a profile of kind `other`; none for any other profile.
    static std::unique_ptr<RgbConverter> converter(const std::vector<std::uint8_t>& profile);
};

}  // namespace kn::color
