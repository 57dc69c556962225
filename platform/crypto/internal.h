#pragma once
// Helpers shared by the OpenSSL-backed implementation files; not part of the interface.

#include <openssl/err.h>

#include <string>

#include "platform/crypto/crypto.h"

namespace kn::crypto::detail {

// A failure of this layer. OpenSSL's error queue is cleared so that a stale entry cannot surface later
// in unrelated code on the same thread (TLS sockets read that queue too).
inline std::unexpected<Error> fail(std::string message) {
    ERR_clear_error();
    return failure(std::move(message));
}

// OpenSSL wants a valid pointer even for empty input, which an empty span does not promise.
inline const unsigned char* ptr(ByteView bytes) {
    static const unsigned char none = 0;
    return bytes.empty() ? &none : bytes.data();
}

}  // namespace kn::crypto::detail
