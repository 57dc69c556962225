#include "app/ui/server_address.h"

#include <algorithm>
#include <cctype>

#include "platform/defaults/user_defaults.h"

namespace kn::ui {

namespace {

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
    return true;
}

bool equalsNoCase(std::string_view a, std::string_view b) { return a.size() == b.size() && startsWithNoCase(a, b); }

bool isLoopbackIPv4(std::string_view host) {
    int parts = 0;
    size_t at = 0;
    while (true) {
        size_t dot = host.find('.', at);
        std::string_view part = host.substr(at, dot == std::string_view::npos ? std::string_view::npos : dot - at);
        if (part.empty() || part.size() > 3 || !std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return false;
        int value = std::stoi(std::string(part));
        if (value > 255 || (parts == 0 && value != 127)) return false;
        ++parts;
        if (dot == std::string_view::npos) break;
        at = dot + 1;
    }
    return parts == 4;
}

Error refused(std::string message) { return Error{"Kestrelon", 1, std::move(message), 0}; }

}  // namespace

std::string trimBlanksAndTabs(std::string_view text) {
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return std::string(text);
}

bool isLoopbackHost(std::string_view host) {
    if (equalsNoCase(host, "localhost")) return true;
    if (host == "::1" || host == "[::1]") return true;
    return isLoopbackIPv4(host);
}

Result<std::string> checkServerAddress(std::string_view typed) {
    std::string address = trimBlanksAndTabs(typed);
    if (address.empty()) return address;
    if (std::any_of(address.begin(), address.end(), [](unsigned char c) { return c <= ' ' || c == 0x7f; }))
        return std::unexpected(refused("The server address must not contain blanks."));
    bool secure = startsWithNoCase(address, "https://");
    if (!secure && !startsWithNoCase(address, "http://"))
        return std::unexpected(refused("The server address must begin with https://."));
    std::string_view rest = std::string_view(address).substr(secure ? 8 : 7);
    std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    // Whatever precedes an "@" is a user name; the host follows it.
    if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    std::string_view host;
    if (authority.starts_with('[')) {
        auto close = authority.find(']');
        if (close == std::string_view::npos) return std::unexpected(refused("The server address has no valid host name."));
        host = authority.substr(0, close + 1);
    } else {
        host = authority.substr(0, authority.find(':'));
    }
    if (host.empty() || host == "[]") return std::unexpected(refused("The server address has no host name."));
    if (!secure && !isLoopbackHost(host))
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
