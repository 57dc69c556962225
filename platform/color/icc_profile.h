#pragma once
// Matching a display's colours to sRGB: an ICC profile (as the display's _ICC_PROFILE property holds
// it) turned into a converter of 32-bit pixels (bytes B, G, R, X) from that profile to sRGB.

#include <cstdint>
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

struct ProfileReader {
    enum class Kind { srgb, other, unreadable };
    // What the profile is: sRGB (its colours come out within one step of sRGB's own), another RGB
    // profile, or nothing usable (not an RGB display profile, damaged, larger than 4 MB).
    static Kind classify(const std::vector<std::uint8_t>& profile);
    // A converter to sRGB for a profile of kind `other`; none for any other profile.
    static std::unique_ptr<RgbConverter> converter(const std::vector<std::uint8_t>& profile);
};

}  // namespace kn::color
