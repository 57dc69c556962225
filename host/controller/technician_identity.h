#pragma once
// Who connects: the technician as the request describes them, and the small text helpers the request
// checks use.

#include <optional>
#include <string>
#include <string_view>

#include "account/account_api.h"  // digitsOnly

namespace kn {

struct TechnicianIdentity {
    std::string name, company, phone, email, website;
    std::optional<std::string> avatar;  // Base64 of the portrait, kept only when small enough
    std::optional<std::string> verifiedCompany, verifiedDomain;
    std::string note;

    // Texts trimmed and cut (name 64, "IT Support" when empty; company 80; phone 40; e-mail and website
    // 120); a portrait of more than 199 999 bytes is dropped.
    static TechnicianIdentity make(std::optional<std::string> name, std::optional<std::string> company,
                                   std::optional<std::string> avatar, std::optional<std::string> phone,
                                   std::optional<std::string> email, std::optional<std::string> website);
    bool isVerified() const;
    std::string shownCompany() const;
    // "Name (Company)" when a company is known, else the name.
    std::string displayName() const;
};

// The first `count` characters (code points) of a UTF-8 text.
std::string prefixChars(std::string_view text, std::size_t count);
std::size_t charCount(std::string_view text);
// One line (line breaks become blanks), trimmed, at most 200 characters.
std::string oneLineNote(const std::optional<std::string>& text);

}  // namespace kn
