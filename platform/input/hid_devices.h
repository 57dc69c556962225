#pragma once
// The human-interface devices attached to this computer, as the kernel lists them (udev's "hid"
// devices): whether one of given makers and products is there.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace kn::input {

struct HidId {
    std::uint32_t bus = 0, vendor = 0, product = 0;
};
// A device's "HID_ID" property ("0005:0000004C:00000269": bus, vendor, product in hexadecimal); none
// when it is not of that form.
std::optional<HidId> readHidId(std::string_view text);

// Walks the attached HID devices until one has one of the vendors and one of the products; false when
// none has (or the device list cannot be read).
bool hidDevicePresent(std::span<const std::uint32_t> vendors, std::span<const std::uint32_t> products);

}  // namespace kn::input
