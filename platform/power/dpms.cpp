#include "platform/power/dpms.h"
#include "platform/power/display_wake.h"

#include <xcb/dpms.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

namespace kn::power {
namespace {

// XCB rather than Xlib: when the server goes away Xlib ends the whole process, XCB only reports an
// error on the connection.
struct Connection {
    xcb_connection_t* c = nullptr;
    Connection() = default;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection() {
        if (c) xcb_disconnect(c);
    }
};

template <class Reply>
std::unique_ptr<Reply, decltype(&std::free)> owned(Reply* reply) {
    return {reply, &std::free};
}

}  // namespace

std::function<std::optional<bool>()> openDpms(const std::optional<std::string>& display) {
    if (display && display->empty()) return {};
    if (!display && !std::getenv("DISPLAY")) return {};
    auto connection = std::make_shared<Connection>();
    connection->c = xcb_connect(display ? display->c_str() : nullptr, nullptr);
    auto c = connection->c;
    if (xcb_connection_has_error(c)) return {};
    auto extension = xcb_get_extension_data(c, &xcb_dpms_id);
    if (!extension || !extension->present) return {};
    auto capable = owned(xcb_dpms_capable_reply(c, xcb_dpms_capable(c), nullptr));
    if (!capable || !capable->capable) return {};

    return [connection]() -> std::optional<bool> {
        auto c = connection->c;
        if (xcb_connection_has_error(c)) return std::nullopt;
        auto info = owned(xcb_dpms_info_reply(c, xcb_dpms_info(c), nullptr));
        if (!info) return std::nullopt;
        return info->state && info->power_level != XCB_DPMS_DPMS_MODE_ON;
    };
}

DisplayWake openDisplayWake(const std::optional<std::string>& display) {
    DisplayWake wake;
    auto asleep = openDpms(display);
    if (!asleep) return wake;
    auto connection = std::make_shared<Connection>();
    connection->c = xcb_connect(display ? display->c_str() : nullptr, nullptr);
    if (xcb_connection_has_error(connection->c)) return wake;
    wake.asleep = std::move(asleep);
    wake.wake = [connection] {
        auto c = connection->c;
        if (xcb_connection_has_error(c)) return;
        xcb_dpms_force_level(c, XCB_DPMS_DPMS_MODE_ON);
        xcb_force_screen_saver(c, XCB_SCREEN_SAVER_RESET);
        xcb_flush(c);
    };
    return wake;
}

}  // namespace kn::power
