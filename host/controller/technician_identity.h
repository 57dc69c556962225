#pragma once
// Who connects: the technician as the request describes them, and the small text helpers the request
// checks use.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "account/account_api.h"  // digitsOnly

namespace kn {

struct TechnicianIdentity {
    std::string name, company, phone, email, website;
    std::optional<std::string> avatar;  // Base64 of the portrait: strict Base64 of a picture of at most 199 999 bytes
    std::optional<std::string> verifiedCompany, verifiedDomain;
    std::string note;

    // Texts trimmed of blanks (not of line breaks) and cut to user-visible characters (name 64, "IT
    // Support" when empty; company 80; phone 40; e-mail and website 120). A portrait that is not strict
    // Base64, holds more than 199 999 bytes or is no picture is dropped.
    static TechnicianIdentity make(std::optional<std::string> name, std::optional<std::string> company,
                                   std::optional<std::string> avatar, std::optional<std::string> phone,
                                   std::optional<std::string> email, std::optional<std::string> website);
    bool isVerified() const;
    std::string shownCompany() const;
    // A company is stated but the server does not vouch for one.
    bool hasUnverifiedCompany() const;
    // "Name (Company)" when a company is known, else the name.
    std::string displayName() const;
    // Phone, e-mail and website, each when given.
    std::vector<std::string> contactLines() const;
    bool operator==(const TechnicianIdentity&) const = default;
};

// The first `count` user-visible characters of a UTF-8 text, and their number.
std::string prefixChars(std::string_view text, std::size_t count);
std::size_t charCount(std::string_view text);
// One line (each line break becomes a blank), trimmed of blanks and breaks, at most 200 characters.
std::string oneLineNote(const std::optional<std::string>& text);

}  // namespace kn
