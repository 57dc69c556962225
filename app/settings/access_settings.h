#pragma once
// Who may ask this computer for a session: the block and allow lists, the verified companies allowed,
// the online status, and the features the organisation may switch off.

#include <optional>
#include <string>
#include <vector>

#include "app/settings/managed_settings.h"
#include "platform/defaults/user_defaults.h"

namespace kn {

class AccessSettings {
public:
    enum class Access { allowed, blocked, notOnAllowList };

    explicit AccessSettings(UserDefaults& defaults) : defaults_(defaults) {}

    // Entries of "accessBlocklist" (and "accessAllowlist" when "accessMode" is "allowlist"), trimmed and
    // cleared of blanks: an entry with a digit is an ID, compared with the caller ID (when there is one)
    // and with `lanDigits`, the digits of a LAN request's stated "from"; any other entry is compared,
    // lower-cased, with the IP. A stated LAN ID can only refuse: allow-list IDs never admit over the LAN.
    Access checkAccess(const std::optional<std::string>& callerID, const std::string& ip,
                       const std::optional<std::string>& lanDigits = std::nullopt) const;
    // Adds the ID to "accessBlocklist" unless it is there already. Only an ID of ASCII digits is stored: a
    // LAN requester states its own, and "*" or "12*" there would block far more than the one requester.
    void blockRequestsFrom(const std::string& id);

    // The cleaned entries of "allowedTeamDomains", each in normal form, without duplicates.
    std::vector<std::string> allowedTeamDomains() const;
    // Lower case, trimmed, without a scheme, a path, a leading "www." or "@" and trailing dots.
    static std::string normalDomain(std::string_view domain);
    // True when no team domains are listed; else the domain (none: false) in normal form equals an entry
    // or ends with "." and an entry.
    bool verifiedTeamAllowed(const std::optional<std::string>& domain) const;
    // "showOnlineStatus", true when absent.
    bool showOnlineStatus() const;

private:
    UserDefaults& defaults_;
};

}  // namespace kn
