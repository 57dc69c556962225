#pragma once
// UUIDs as the program's files and keys write them: 36 characters, upper-case hexadecimal digits in
// groups of 8-4-4-4-12 joined by "-".

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kn::text {

struct Uuid {
    std::array<std::uint8_t, 16> bytes{};

    // A random (version 4) UUID from the kernel's random source.
    static Uuid random();
    // Reads the 36-character form, upper or lower case; anything else (braces, missing hyphens,
    // other lengths) is none.
    static std::optional<Uuid> parse(std::string_view text);

    std::string text() const;

    bool operator==(const Uuid&) const = default;
};

// A fresh random UUID in its text form.
std::string newUuidText();

// True when the text reads as a UUID (see Uuid::parse).
bool isUuid(std::string_view text);

}  // namespace kn::text
