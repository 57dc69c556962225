#pragma once
// AES-GCM sealing and AES-128 in ECB mode.

#include "platform/crypto/crypto.h"

namespace kn::crypto {

inline constexpr std::size_t aesGcmNonceSize = 12;
inline constexpr std::size_t aesGcmTagSize = 16;

// AES-GCM with a 16- or 32-byte key and a 12-byte nonce. Seal gives the ciphertext followed by the
// 16-byte tag. Open takes that same form, checks the tag over ciphertext and associated data, and
// gives the plaintext only when it matches; any other input (short, altered, wrong key, nonce or
// associated data) fails with nothing of the plaintext given out.
Result<Bytes> aesGcmSeal(ByteView key, ByteView nonce, ByteView plaintext, ByteView associatedData = {});
Result<Bytes> aesGcmOpen(ByteView key, ByteView nonce, ByteView sealed, ByteView associatedData = {});

// AES-128 in ECB mode without padding: a 16-byte key and one or more whole 16-byte blocks; each block is
// enciphered on its own. Fails for another key size or for input that is empty or not whole blocks.
Result<Bytes> aes128EcbEncrypt(ByteView key, ByteView blocks);
Result<Bytes> aes128EcbDecrypt(ByteView key, ByteView blocks);

}  // namespace kn::crypto
