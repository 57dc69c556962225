#pragma once
// Ed25519 signature checks (RFC 8032), for files signed by the maker's key.

#include "platform/crypto/crypto.h"

namespace kn::crypto {

// True when the 64-byte signature is valid for the message under the 32-byte raw public key. A key or
// signature of the wrong size, or a key that is not a point on the curve, gives false.
bool ed25519Verify(ByteView publicKey, ByteView message, ByteView signature);

}  // namespace kn::crypto
