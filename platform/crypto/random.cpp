#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <climits>

#include "platform/crypto/crypto.h"
#include "platform/crypto/internal.h"

namespace kn::crypto {

Result<Bytes> randomBytes(std::size_t count) {
    Bytes out(count);
    if (count > INT_MAX) return detail::fail("random bytes: too many asked for");
    if (count > 0 && RAND_bytes(out.data(), static_cast<int>(count)) != 1)
        return detail::fail("random bytes: the system's random source failed");
    return out;
}

void initialize() { OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CONFIG, nullptr); }

void wipe(std::span<std::uint8_t> bytes) {
    if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
}

}  // namespace kn::crypto
