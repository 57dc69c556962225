#pragma once
// The host token the server gave this computer when it registered. It proves who the computer is, so it
// is kept as a credential in the keychain under "hostToken", never in the settings file; a token that an
// earlier version left in the settings under the same key is moved to the keychain when it is first
// read. The host controller loads and saves it; the rest of the program reads the copy it keeps for the
// process.

#include <optional>
#include <string>

namespace kn {

class Keychain;
class UserDefaults;

inline constexpr const char* kHostTokenKey = "hostToken";

// The stored token (the keychain's, else one left in the settings), or none. Also becomes the known one.
std::optional<std::string> loadHostToken(UserDefaults& defaults, Keychain& keychain);
// Keeps the token in the keychain and removes any copy from the settings; false when the keychain
// refused it (the token is then known for this run only). Also becomes the known one.
bool saveHostToken(UserDefaults& defaults, Keychain& keychain, const std::string& token);

// The token of this process's host side, as last loaded or saved. Any thread.
std::optional<std::string> knownHostToken();
void setKnownHostToken(std::optional<std::string> token);

}  // namespace kn
