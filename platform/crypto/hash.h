#pragma once
// Digests, HMAC, HKDF (RFC 5869) and PBKDF2 (RFC 8018).

#include <cstdint>
#include <string_view>

#include "platform/crypto/crypto.h"

namespace kn::crypto {

enum class Digest { sha256, sha1, md5 };

// The digest's output size in bytes: 32, 20 or 16.
std::size_t digestSize(Digest digest);

Bytes hash(Digest digest, ByteView data);
inline Bytes sha256(ByteView data) { return hash(Digest::sha256, data); }
inline Bytes sha1(ByteView data) { return hash(Digest::sha1, data); }
inline Bytes md5(ByteView data) { return hash(Digest::md5, data); }
inline Bytes sha256(std::string_view text) { return sha256(bytesOf(text)); }
inline Bytes sha1(std::string_view text) { return sha1(bytesOf(text)); }
inline Bytes md5(std::string_view text) { return md5(bytesOf(text)); }

// HMAC of the message under the key; any key length, the empty key included.
Bytes hmac(Digest digest, ByteView key, ByteView message);

// HKDF-SHA256. Extract gives the 32-byte pseudo-random key; an empty salt stands for 32 zero bytes.
Bytes hkdfExtract(ByteView salt, ByteView inputKeyMaterial);
// Expand gives `length` bytes; fails when length is 0 or above 255 * 32.
Result<Bytes> hkdfExpand(ByteView pseudoRandomKey, ByteView info, std::size_t length);
// Extract, then expand.
Result<Bytes> hkdf(ByteView inputKeyMaterial, ByteView salt, ByteView info, std::size_t length);

// PBKDF2 with HMAC over SHA-256 or SHA-1. Fails for MD5, for 0 iterations or for a length of 0.
Result<Bytes> pbkdf2(Digest digest, ByteView password, ByteView salt, std::uint32_t iterations,
                     std::size_t length);

}  // namespace kn::crypto
