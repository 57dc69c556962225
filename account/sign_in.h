#pragma once
// The sign-in key and the small helpers of password sign-in.
//
// The sign-in key is what the program sends in place of a password: 32 bytes of PBKDF2-HMAC-SHA256
// (600000 iterations) of the password's UTF-8 bytes as typed, salted with "morvane-signin-w4", a line
// feed and signInKeyEmail(email), in standard base64 with padding (44 characters). The password itself
// reaches the server at most once, when an older account moves to the key.

#include <optional>
#include <string>
#include <string_view>

namespace kn {

inline constexpr std::string_view kSignInKeyLabel = "morvane-signin-w4";
inline constexpr unsigned kSignInKeyIterations = 600000;
// The user default that lists the accounts known to be on the sign-in key (sorted, only grows).
inline constexpr const char* kSignInKeyAccountsDefault = "signInKeyAccounts";
// True while the present sign-in was made by single sign-on.
inline constexpr const char* kSignedInWithSSODefault = "accountSignedInWithSSO";

// The sign-in key; the empty text when the derivation fails. Slow (a noticeable fraction of a second):
// never call it on the main thread.
std::string signInKey(std::string_view password, std::string_view email);
// The e-mail as it enters the salt: blank, tab, LF, CR, NUL and VT trimmed at both ends, then "A"-"Z"
// lowered; every other character kept as it is.
std::string signInKeyEmail(std::string_view email);
// The language sent as "lang": the first preferred UI language ("en" when none), cut before its first
// "-" unless it begins with "zh".
std::string accountLanguage();
// The web site's account page (web base + "/account/"), none when that is no valid address.
std::optional<std::string> accountPageURL();

// Whether the account is known to be on the sign-in key (the set is read once per process).
bool isSignInKeyAccount(std::string_view email);
// Forgets the set read from the defaults so that the next use reads it again. Tests only.
void resetSignInKeyAccountsForTesting();

}  // namespace kn
