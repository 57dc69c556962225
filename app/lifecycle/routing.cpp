#include "app/lifecycle/routing.h"

#include <algorithm>
#include <cctype>

#include "platform/dispatch/dispatch.h"
#include "platform/net/url.h"

namespace kn {
namespace {

bool isSchemeChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.'; }

// The scheme of the text, when it begins with one ("letter (letter | digit | + - .)* :"). One letter
// alone is not taken for a scheme, so that nothing mistakes a drive-like name for a link.
std::optional<std::string> schemeOf(const std::string& text) {
    auto colon = text.find(':');
    if (colon == std::string::npos || colon < 2 || !std::isalpha(static_cast<unsigned char>(text[0])))
        return std::nullopt;
    if (!std::all_of(text.begin(), text.begin() + static_cast<long>(colon), isSchemeChar)) return std::nullopt;
    return text.substr(0, colon);
}

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

AppUrl AppUrl::parse(const std::string& text) {
    AppUrl url;
    url.text = text;
    auto scheme = schemeOf(text);
    std::string rest = text;
    if (scheme) {
        url.scheme = *scheme;
        rest = text.substr(scheme->size() + 1);
    }
    url.isFile = equalsIgnoringAsciiCase(url.scheme, "file");
    auto fragment = rest.find('#');
    if (fragment != std::string::npos) rest.erase(fragment);
    auto question = rest.find('?');
    if (question != std::string::npos) {
        url.query = rest.substr(question + 1);
        rest.erase(question);
    }
    if (rest.starts_with("//")) {
        auto slash = rest.find('/', 2);
        std::string authority = rest.substr(2, slash == std::string::npos ? std::string::npos : slash - 2);
        rest = slash == std::string::npos ? "" : rest.substr(slash);
        auto at = authority.rfind('@');
        if (at != std::string::npos) authority.erase(0, at + 1);
        if (!authority.starts_with('[')) {
            auto colon = authority.find(':');
            if (colon != std::string::npos) authority.erase(colon);
        }
        if (!authority.empty()) url.host = net::percentDecode(authority);
    }
    url.path = net::percentDecode(rest);
    return url;
}

std::string AppUrl::pathExtension() const {
    std::string_view p = path;
    while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
    auto slash = p.rfind('/');
    std::string_view last = slash == std::string_view::npos ? p : p.substr(slash + 1);
    auto dot = last.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return "";
    return std::string(last.substr(dot + 1));
}

std::optional<std::string> AppUrl::queryItem(const std::string& name) const {
    for (auto& [itemName, value] : net::queryItems(query))
        if (itemName == name) return value.value_or(std::string());
    return std::nullopt;
}

std::string fileUrl(const std::filesystem::path& path, const std::filesystem::path& workingFolder) {
    auto absolute = path.is_absolute() ? path : workingFolder / path;
    return "file://" + net::percentEncode(absolute.lexically_normal().string(), "/");
}

std::vector<std::string> openedItems(const std::vector<std::string>& arguments,
                                     const std::filesystem::path& workingFolder) {
    std::vector<std::string> items;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const auto& a = arguments[i];
        if (a.starts_with("--")) continue;
        if (a.starts_with('-') && a.size() > 1) {
            ++i;  // "-key value"
            continue;
        }
        if (a.empty()) continue;
        items.push_back(schemeOf(a) ? a : fileUrl(a, workingFolder));
    }
    return items;
}

void Router::routeOpenedURLs(const std::vector<std::string>& urls) {
    for (const auto& text : urls) {
        auto url = AppUrl::parse(text);
        auto extension = url.isFile ? url.pathExtension() : std::string();
        std::function<void(const std::string&)>* document = nullptr;
        if (url.isFile && extension == "kestrelonsettings") document = &handlers.openSettingsFile;
        else if (url.isFile && extension == "kestrelonscripts") document = &handlers.importScriptsFile;
        else if (url.isFile) {
            std::string lower = extension;
            std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return std::tolower(c); });
            if (lower == "kestrelondevices") document = &handlers.openDevicesFile;
        }
        if (document) {
            // Read at the time the task runs, so a handler filled meanwhile still gets the document.
            dispatch::mainQueue().async([document, text] {
                if (*document) (*document)(text);
            });
        } else {
            openAppLink(text);
        }
    }
}

void Router::openAppLink(const std::string& text) {
    auto url = AppUrl::parse(text);
    if (url.host == "connect" || (url.host == "join" && handlers.isCallInvite && handlers.isCallInvite(text))) {
        if (hooks_.handleConnectLink) hooks_.handleConnectLink(text);
        return;
    }
    if (url.host == "sso") {
        if (handlers.ssoCallback) handlers.ssoCallback(text);
        return;
    }
    if (url.host == "brand") {
        if (handlers.applyBrandLink) handlers.applyBrandLink(text);
        dispatch::mainQueue().async([&hooks = hooks_] {
            if (hooks.showMain) hooks.showMain();
        });
        return;
    }
    if (handlers.openInvitation) handlers.openInvitation(text);
}

void Router::openSettings(const std::optional<std::string>& tab) {
    if (tab) (void)defaults_.set("settingsTab", *tab);
    if (hooks_.openSettingsWindow) hooks_.openSettingsWindow();
}

}  // namespace kn
