#include "app/ui/server_address.h"

#include <algorithm>

#include "app/foundation/server_address_rule.h"
#include "platform/defaults/user_defaults.h"
#include "platform/net/url.h"

namespace kn::ui {

namespace {

Error refused(std::string message) { return Error{"Kestrelon", 1, std::move(message), 0}; }

}  // namespace

std::string trimBlanksAndTabs(std::string_view text) {
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return std::string(text);
}

Result<std::string> checkServerAddress(std::string_view typed) {
    std::string address = trimBlanksAndTabs(typed);
    if (address.empty()) return address;
    if (std::any_of(address.begin(), address.end(), [](unsigned char c) { return c <= ' ' || c == 0x7f; }))
        return std::unexpected(refused("The server address must not contain blanks."));
    if (!address.contains("://")) return std::unexpected(refused("The server address must begin with https://."));
    auto parts = net::parseUrl(address);
    if (!parts) return std::unexpected(refused("The server address has no valid host name."));
    if (parts->scheme != "https" && parts->scheme != "http")
        return std::unexpected(refused("The server address must begin with https://."));
    if (parts->host.empty()) return std::unexpected(refused("The server address has no host name."));
    if (!isPermittedServerAddress(address))
        return std::unexpected(refused(
            "Use an https:// address. Sign-in tokens and passwords are sent to the server, so http:// is "
            "accepted only for this computer (localhost, 127.0.0.1 or ::1)."));
    return address;
}

Result<std::string> applyServerAddress(std::string_view typed, UserDefaults& defaults,
                                       const std::function<void()>& restartServerLink) {
    auto address = checkServerAddress(typed);
    if (!address) return address;
    defaults.set("serverURL", *address);
    if (restartServerLink) restartServerLink();
    return address;
}

}  // namespace kn::ui
