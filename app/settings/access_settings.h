#pragma once
// Who may ask this computer for a session: the block and allow lists (ID and address entries with "*"
// as a wildcard), the verified companies allowed, and the online status. Every helper reads the defaults
// afresh, so what the Access pane shows is what the request check applies.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/settings/managed_settings.h"
#include "platform/defaults/user_defaults.h"

namespace kn {

class AccessSettings {
public:
    enum class Access { allowed, blocked, notOnAllowList, notAllowed = notOnAllowList };
    using Verdict = Access;

    explicit AccessSettings(UserDefaults& defaults) : defaults_(defaults) {}

    // First match wins: a block-list entry blocks; then, in "allowlist" mode, an allow-list entry admits
    // and no match refuses. ID entries (numerals and "*") meet the requester's ID and are skipped when it
    // has none; every other entry meets the address, case ignored.
    Verdict check(const std::optional<std::string>& id, const std::string& address) const;
    // check(), and a LAN requester's stated ID (`lanDigits`) met by the block list's ID entries: a stated
    // ID can only refuse, never admit.
    Access checkAccess(const std::optional<std::string>& callerID, const std::string& ip,
                       const std::optional<std::string>& lanDigits = std::nullopt) const;
    // Adds the ID to "accessBlocklist" unless it is there already. Only an ID of ASCII digits is stored: a
    // LAN requester states its own, and "*" or "12*" there would block far more than the one requester.
    void blockRequestsFrom(const std::string& id);

    // "accessMode" is exactly "allowlist".
    bool allowlistOnly() const;
    // The stored "allowedTeamDomains" through cleanDomain, empty results dropped (order and repeats kept).
    std::vector<std::string> allowedTeamDomains() const;
    // Yes with no allowed domain; else the cleaned domain equals an allowed one or is a subdomain of it.
    bool companyAllowed(const std::optional<std::string>& domain) const;
    bool verifiedTeamAllowed(const std::optional<std::string>& domain) const { return companyAllowed(domain); }
    // "showOnlineStatus", true when absent.
    bool showOnlineStatus() const;

    // Case-sensitive match where "*" stands for any run of characters.
    static bool matches(std::string_view pattern, std::string_view value);
    // Trimmed; an entry of numerals and "*" (at least one numeral) also loses its inner blanks.
    static std::string normalizeEntry(std::string_view entry);
    // Whether a normalised entry is an ID entry.
    static bool isIDEntry(std::string_view entry);
    // A pasted address reduced to its lower-case host name without "www."; empty unless it is a dotted
    // name of a-z, 0-9, "-" with a label that is not all digits.
    static std::string cleanDomain(std::string_view domain);
    static std::string normalDomain(std::string_view domain) { return cleanDomain(domain); }

private:
    UserDefaults& defaults_;
};

}  // namespace kn
