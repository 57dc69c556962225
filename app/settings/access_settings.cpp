#include "app/settings/access_settings.h"

#include <algorithm>

#include "platform/log/log.h"
#include "platform/text/text.h"

namespace kn {

namespace {

std::string asciiLower(std::string text) {
    for (auto& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

std::vector<std::string> storedList(const UserDefaults& defaults, const char* key) {
    return defaults.stringArray(key).value_or(std::vector<std::string>{});
}

// Numerals (any script) and "*" only, with at least one numeral.
bool numeralsAndStars(std::string_view text) {
    if (text.empty()) return false;
    bool numeral = false;
    // Entries are nearly always ASCII: decide those without decoding.
    if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        for (char c : text) {
            if (c == '*') continue;
            if (c < '0' || c > '9') return false;
            numeral = true;
        }
        return numeral;
    }
    for (char32_t c : text::codePoints(text)) {
        if (c == U'*') continue;
        if (!text::isNumber(c)) return false;
        numeral = true;
    }
    return numeral;
}

// The first entry of the list that matches the requester.
bool anyMatch(const std::vector<std::string>& entries, const std::optional<std::string>& id,
              const std::string& address) {
    std::string lowAddress = asciiLower(address);
    for (const auto& stored : entries) {
        std::string key = AccessSettings::normalizeEntry(stored);
        if (key.empty()) continue;
        if (AccessSettings::isIDEntry(key)) {
            if (id && !id->empty() && AccessSettings::matches(key, *id)) return true;
        } else if (AccessSettings::matches(asciiLower(key), lowAddress)) {
            return true;
        }
    }
    return false;
}

}  // namespace

bool AccessSettings::matches(std::string_view pattern, std::string_view value) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        auto star = pattern.find('*', start);
        parts.push_back(pattern.substr(start, star == std::string_view::npos ? std::string_view::npos : star - start));
        if (star == std::string_view::npos) break;
        start = star + 1;
    }
    if (parts.size() == 1) return pattern == value;
    if (!value.starts_with(parts.front())) return false;
    std::string_view rest = value.substr(parts.front().size());
    for (std::size_t i = 1; i + 1 < parts.size(); ++i) {
        if (parts[i].empty()) continue;
        auto at = rest.find(parts[i]);
        if (at == std::string_view::npos) return false;
        rest = rest.substr(at + parts[i].size());
    }
    return rest.ends_with(parts.back());
}

std::string AccessSettings::normalizeEntry(std::string_view entry) {
    auto blankOrTab = [](char c) { return c == ' ' || c == '\t'; };
    while (!entry.empty() && blankOrTab(entry.front())) entry.remove_prefix(1);
    while (!entry.empty() && blankOrTab(entry.back())) entry.remove_suffix(1);
    std::string compact;
    for (char c : entry)
        if (c != ' ') compact += c;
    return numeralsAndStars(compact) ? compact : std::string(entry);
}

bool AccessSettings::isIDEntry(std::string_view entry) { return numeralsAndStars(entry); }

AccessSettings::Verdict AccessSettings::check(const std::optional<std::string>& id, const std::string& address) const {
    if (anyMatch(storedList(defaults_, "accessBlocklist"), id, address)) return Verdict::blocked;
    if (!allowlistOnly()) return Verdict::allowed;
    return anyMatch(storedList(defaults_, "accessAllowlist"), id, address) ? Verdict::allowed : Verdict::notAllowed;
}

AccessSettings::Access AccessSettings::checkAccess(const std::optional<std::string>& callerID, const std::string& ip,
                                                   const std::optional<std::string>& lanDigits) const {
    auto verdict = check(callerID, ip);
    if (verdict != Access::blocked && lanDigits && !lanDigits->empty()) {
        for (const auto& stored : storedList(defaults_, "accessBlocklist")) {
            std::string key = normalizeEntry(stored);
            if (isIDEntry(key) && matches(key, *lanDigits)) return Access::blocked;
        }
    }
    return verdict;
}

void AccessSettings::blockRequestsFrom(const std::string& id) {
    if (!text::isAsciiDigits(id)) {
        log::write("access", "a requester without a plain numeric ID is not added to the block list.");
        return;
    }
    auto list = storedList(defaults_, "accessBlocklist");
    if (std::find(list.begin(), list.end(), id) != list.end()) return;
    list.push_back(id);
    (void)defaults_.set("accessBlocklist", Json(list));
}

bool AccessSettings::allowlistOnly() const { return defaults_.string("accessMode") == "allowlist"; }

std::string AccessSettings::cleanDomain(std::string_view domain) {
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!domain.empty() && space(domain.front())) domain.remove_prefix(1);
    while (!domain.empty() && space(domain.back())) domain.remove_suffix(1);
    std::string d = asciiLower(std::string(domain));
    if (auto scheme = d.find("://"); scheme != std::string::npos) d = d.substr(scheme + 3);
    if (auto cut = d.find_first_of("/?#"); cut != std::string::npos) d = d.substr(0, cut);
    if (auto at = d.rfind('@'); at != std::string::npos) d = d.substr(at + 1);
    if (auto colon = d.rfind(':'); colon != std::string::npos) d = d.substr(0, colon);
    if (d.starts_with("www.")) d = d.substr(4);
    while (!d.empty() && d.back() == '.') d.pop_back();

    if (d.find('.') == std::string::npos || d.front() == '.' || d.find("..") != std::string::npos) return {};
    if (!std::all_of(d.begin(), d.end(), [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
        }))
        return {};
    bool wordLabel = false;
    std::size_t start = 0;
    while (start <= d.size()) {
        auto end = d.find('.', start);
        if (end == std::string::npos) end = d.size();
        auto label = std::string_view(d).substr(start, end - start);
        if (!text::isAsciiDigits(label)) wordLabel = true;
        start = end + 1;
    }
    return wordLabel ? d : std::string();
}

std::vector<std::string> AccessSettings::allowedTeamDomains() const {
    std::vector<std::string> out;
    for (auto& entry : storedList(defaults_, "allowedTeamDomains"))
        if (auto d = cleanDomain(entry); !d.empty()) out.push_back(std::move(d));
    return out;
}

bool AccessSettings::companyAllowed(const std::optional<std::string>& domain) const {
    auto list = allowedTeamDomains();
    if (list.empty()) return true;
    if (!domain) return false;
    auto d = cleanDomain(*domain);
    if (d.empty()) return false;
    for (auto& entry : list)
        if (d == entry || d.ends_with("." + entry)) return true;
    return false;
}

bool AccessSettings::showOnlineStatus() const {
    return !defaults_.object("showOnlineStatus") || defaults_.boolean("showOnlineStatus");
}

}  // namespace kn
