#include "app/settings/access_settings.h"

#include <algorithm>
#include <cctype>

#include "platform/log/log.h"

namespace kn {


namespace {
std::string lower(std::string text) {
    for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Trimmed and cleared of every blank inside.
std::string cleanEntry(const std::string& entry) {
    std::string out;
    for (char c : entry)
        if (!std::isspace(static_cast<unsigned char>(c))) out += c;
    return out;
}

bool hasDigit(const std::string& text) {
    return std::any_of(text.begin(), text.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

// An ID entry is compared by its digits, so "123 456 789" and "123-456-789" name one computer.
std::string digits(const std::string& text) {
    std::string out;
    for (char c : text)
        if (std::isdigit(static_cast<unsigned char>(c))) out += c;
    return out;
}

struct Hit {
    bool byID = false, byLAN = false, byIP = false;
};

Hit match(const std::vector<std::string>& entries, const std::optional<std::string>& callerID, const std::string& ip,
          const std::optional<std::string>& lanDigits) {
    Hit hit;
    std::string ipLower = lower(ip);
    for (auto& raw : entries) {
        std::string entry = cleanEntry(raw);
        if (entry.empty()) continue;
        if (hasDigit(entry) && !(std::count(entry.begin(), entry.end(), '.') == 3 || entry.find(':') != std::string::npos)) {
            std::string id = digits(entry);
            if (callerID && !callerID->empty() && digits(*callerID) == id) hit.byID = true;
            if (lanDigits && !lanDigits->empty() && *lanDigits == id) hit.byLAN = true;
        } else if (lower(entry) == ipLower) {
            hit.byIP = true;
        }
    }
    return hit;
}
}  // namespace

AccessSettings::Access AccessSettings::checkAccess(const std::optional<std::string>& callerID, const std::string& ip,
                                                   const std::optional<std::string>& lanDigits) const {
    auto blocked = match(defaults_.stringArray("accessBlocklist").value_or(std::vector<std::string>{}), callerID, ip,
                         lanDigits);
    if (blocked.byID || blocked.byLAN || blocked.byIP) return Access::blocked;
    if (defaults_.string("accessMode").value_or("") == "allowlist") {
        auto allowed = match(defaults_.stringArray("accessAllowlist").value_or(std::vector<std::string>{}), callerID,
                             ip, std::nullopt);
        if (!allowed.byID && !allowed.byIP) return Access::notOnAllowList;
    }
    return Access::allowed;
}

void AccessSettings::blockRequestsFrom(const std::string& id) {
    if (id.empty() || !std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        log::write("access", "a requester without a plain numeric ID is not added to the block list.");
        return;
    }
    auto list = defaults_.stringArray("accessBlocklist").value_or(std::vector<std::string>{});
    if (std::find(list.begin(), list.end(), id) != list.end()) return;
    list.push_back(id);
    (void)defaults_.set("accessBlocklist", Json(list));
}

std::string AccessSettings::normalDomain(std::string_view domain) {
    std::string d = lower(cleanEntry(std::string(domain)));
    if (auto scheme = d.find("://"); scheme != std::string::npos) d = d.substr(scheme + 3);
    if (auto at = d.rfind('@'); at != std::string::npos) d = d.substr(at + 1);
    if (auto slash = d.find('/'); slash != std::string::npos) d = d.substr(0, slash);
    if (d.starts_with("www.")) d = d.substr(4);
    while (!d.empty() && d.back() == '.') d.pop_back();
    while (!d.empty() && d.front() == '.') d.erase(d.begin());
    return d;
}

std::vector<std::string> AccessSettings::allowedTeamDomains() const {
    std::vector<std::string> out;
    for (auto& entry : defaults_.stringArray("allowedTeamDomains").value_or(std::vector<std::string>{})) {
        auto d = normalDomain(entry);
        if (!d.empty() && std::find(out.begin(), out.end(), d) == out.end()) out.push_back(d);
    }
    return out;
}

bool AccessSettings::verifiedTeamAllowed(const std::optional<std::string>& domain) const {
    auto list = allowedTeamDomains();
    if (list.empty()) return true;
    if (!domain) return false;
    auto d = normalDomain(*domain);
    if (d.empty()) return false;
    for (auto& entry : list)
        if (d == entry || (d.size() > entry.size() && d.ends_with("." + entry))) return true;
    return false;
}

bool AccessSettings::showOnlineStatus() const {
    auto value = defaults_.object("showOnlineStatus");
    return !value || defaults_.boolean("showOnlineStatus");
}

}  // namespace kn
