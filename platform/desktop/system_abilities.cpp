#include "platform/desktop/system_abilities.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

#include "platform/xcb/connection.h"

namespace kn::desktop {

bool screenCanBeRead(const std::optional<std::string>& display) {
    xcb::Connection x(display);
    return x.c != nullptr;
}

bool inputCanBePosted(const std::optional<std::string>& display) {
    xcb::Connection x(display);
    if (!x.c) return false;
    constexpr const char* kName = "XTEST";
    auto* reply = xcb_query_extension_reply(x.c, xcb_query_extension(x.c, std::strlen(kName), kName), nullptr);
    bool present = reply && reply->present;
    std::free(reply);
    return present;
}

}  // namespace kn::desktop
