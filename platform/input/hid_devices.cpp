#include "platform/input/hid_devices.h"

#include <algorithm>
#include <charconv>
#include <libudev.h>
#include <memory>

namespace kn::input {

std::optional<HidId> readHidId(std::string_view text) {
    std::uint32_t parts[3] = {};
    for (int i = 0; i < 3; ++i) {
        auto cut = i < 2 ? text.find(':') : text.size();
        if (cut == std::string_view::npos || cut == 0 || cut > 8) return std::nullopt;
        auto field = text.substr(0, cut);
        auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), parts[i], 16);
        if (error != std::errc() || end != field.data() + field.size()) return std::nullopt;
        text.remove_prefix(i < 2 ? cut + 1 : cut);
    }
    return HidId{parts[0], parts[1], parts[2]};
}

bool hidDevicePresent(std::span<const std::uint32_t> vendors, std::span<const std::uint32_t> products) {
    std::unique_ptr<udev, decltype(&udev_unref)> context(udev_new(), udev_unref);
    if (!context) return false;
    std::unique_ptr<udev_enumerate, decltype(&udev_enumerate_unref)> list(udev_enumerate_new(context.get()),
                                                                          udev_enumerate_unref);
    if (!list || udev_enumerate_add_match_subsystem(list.get(), "hid") < 0 || udev_enumerate_scan_devices(list.get()) < 0)
        return false;
    auto has = [](std::span<const std::uint32_t> set, std::uint32_t value) {
        return std::find(set.begin(), set.end(), value) != set.end();
    };
    for (auto* entry = udev_enumerate_get_list_entry(list.get()); entry; entry = udev_list_entry_get_next(entry)) {
        std::unique_ptr<udev_device, decltype(&udev_device_unref)> device(
            udev_device_new_from_syspath(context.get(), udev_list_entry_get_name(entry)), udev_device_unref);
        if (!device) continue;
        const char* property = udev_device_get_property_value(device.get(), "HID_ID");
        auto id = property ? readHidId(property) : std::nullopt;  // a device without it does not match
        if (id && has(vendors, id->vendor) && has(products, id->product)) return true;
    }
    return false;
}

}  // namespace kn::input
