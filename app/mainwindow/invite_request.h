#pragma once
// Invitation links for customers: the technician's profile as the server takes it, the request that
// makes a link, and the texts the invitation sheet shows and mails.

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/json.h"

namespace kn {

class AccountStore;
struct TechnicianProfile;

// The "profile" object of "invite_create": name, company, phone, email and website (empty texts when
// absent) and the portrait (Base64 JPEG) only when one is given.
Json inviteProfile(const TechnicianProfile& profile, std::optional<std::string> portraitBase64);

// Asks the server for a link. The completion (main queue) gets the link or the failure's description;
// an answer without a link is a failure too, so the sheet never waits for ever.
void createInvite(AccountStore& account, Json profile,
                  std::function<void(std::expected<std::string, std::string>)> completion);

// "Valid for 30 days and for several customers. You appear as <name> (<company>)."
std::string inviteValidityLine(std::string_view name, std::string_view company);

// The "mailto:" address with the subject and the letter for the link; none for an empty link.
std::optional<std::string> inviteMailAddress(std::string_view link, std::string_view name);

}  // namespace kn
