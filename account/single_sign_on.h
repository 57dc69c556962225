#pragma once
// Single sign-on helpers: the PKCE challenge and the texts of the "sso_" codes. The flow itself is on
// AccountStore (signInWithSSO, startSSO, handleSSOCallback).

#include <string>
#include <string_view>

namespace kn {

// SHA-256 of the verifier's UTF-8 bytes in base64url without padding (RFC 7636 S256).
std::string ssoChallenge(std::string_view verifier);
// The user text of a single sign-on error code; unknown codes get the general "didn't answer" text.
std::string ssoErrorText(std::string_view code);

}  // namespace kn
