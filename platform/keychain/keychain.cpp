#include "platform/keychain/keychain.h"

#include "platform/log/log.h"
#include "platform/paths/paths.h"

namespace kn {

Keychain& Keychain::shared() {
    // Made once and kept to the end of the process: secrets are read from any thread until then.
    static Keychain* keychain = [] () -> Keychain* {
        if (auto service = makeSecretServiceKeychain()) return service.release();
        auto folder = paths::applicationSupport() / "keychain";
        log::write("keychain", "no keyring answers on the session bus; secrets are kept in " + folder.string());
        return new FileKeychain(folder);
    }();
    return *keychain;
}

}  // namespace kn
