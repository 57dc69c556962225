#include "connect/host_token.h"

#include <mutex>

#include "platform/defaults/user_defaults.h"
#include "platform/keychain/keychain.h"
#include "platform/log/log.h"

namespace kn {

namespace {

std::mutex& knownLock() {
    static std::mutex lock;
    return lock;
}
std::optional<std::string>& known() {
    static std::optional<std::string> token;
    return token;
}

}  // namespace

std::optional<std::string> knownHostToken() {
    std::lock_guard guard(knownLock());
    return known();
}

void setKnownHostToken(std::optional<std::string> token) {
    std::lock_guard guard(knownLock());
    known() = std::move(token);
}

std::optional<std::string> loadHostToken(UserDefaults& defaults, Keychain& keychain) {
    std::optional<std::string> token;
    auto kept = keychain.read(kHostTokenKey);
    if (kept && *kept && !(*kept)->empty()) {
        token = **kept;
    } else if (auto legacy = defaults.string(kHostTokenKey); legacy && !legacy->empty()) {
        token = *legacy;
        // Moved only once the keychain holds it: a locked keyring leaves it where it was this time.
        if (kept && keychain.write(kHostTokenKey, *legacy)) (void)defaults.remove(kHostTokenKey);
    }
    setKnownHostToken(token);
    return token;
}

bool saveHostToken(UserDefaults& defaults, Keychain& keychain, const std::string& token) {
    setKnownHostToken(token);
    if (!keychain.write(kHostTokenKey, token)) {
        log::line("Kestrelon: this computer's host token couldn't be kept in the keychain \u2013 it holds for this run only");
        return false;
    }
    if (defaults.string(kHostTokenKey)) (void)defaults.remove(kHostTokenKey);
    return true;
}

}  // namespace kn
