#include "host/controller/virtual_monitors.h"

#include <cmath>

#include "host/controller/controlled_session.h"

namespace kn {

VirtualDisplayRequest readVirtualDisplayRequest(const Json& message, std::pair<double, double> largest) {
    if (!message.is_object()) return VirtualDisplayIgnored{};
    auto op = message.find("op");
    if (op == message.end() || !op->is_string()) return VirtualDisplayIgnored{};
    const auto& name = op->get_ref<const std::string&>();
    if (name == "add") {
        VirtualDisplayAdd add;
        auto size = message.find("size");
        if (size == message.end() || !size->is_array() || size->size() != 3) return add;
        for (const auto& v : *size)
            if (!v.is_number()) return add;
        double w = (*size)[0].get<double>(), h = (*size)[1].get<double>(), scale = (*size)[2].get<double>();
        if (!std::isfinite(w) || !std::isfinite(h) || !std::isfinite(scale) || w <= 0 || h <= 0)
            return VirtualDisplayRefused{true, "a size that is no screen"};
        add.width = w;
        add.height = h;
        add.hiDPI = scale >= 2;
        double factor = add.hiDPI ? 2 : 1;
        if (w * factor > largest.first || h * factor > largest.second)
            return VirtualDisplayRefused{true, "a size beyond what the display server takes"};
        return add;
    }
    if (name == "remove") {
        auto display = message.find("display");
        std::optional<std::uint32_t> id;
        if (display != message.end() && display->is_string()) id = decimalDisplayID(display->get_ref<const std::string&>());
        if (!id) return VirtualDisplayRefused{false, "a display that is not a decimal number"};
        return VirtualDisplayRemove{*id};
    }
    return VirtualDisplayIgnored{};
}

}  // namespace kn
