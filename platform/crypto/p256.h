#pragma once
// P-256 (secp256r1) keys: generation, the raw and X9.63 forms, ECDH and ECDSA over SHA-256.
//
// Forms on the wire and in the keychain: a private key is its 32-byte big-endian scalar; a public key is
// the 65-byte uncompressed X9.63 point 0x04 || X || Y. Signatures come as DER (ASN.1 SEQUENCE of r and s)
// or raw (r || s, 32 bytes each, big-endian); the two convert into each other.
//
// Keys are immutable; copies share the one underlying key and are safe to use from several threads.

#include <memory>

#include "platform/crypto/crypto.h"

struct evp_pkey_st;

namespace kn::crypto {

inline constexpr std::size_t p256PrivateKeySize = 32;
inline constexpr std::size_t p256PublicKeySize = 65;
inline constexpr std::size_t p256SharedSecretSize = 32;
inline constexpr std::size_t p256RawSignatureSize = 64;

namespace detail {
// Shared, because the key never changes after it is made.
using PkeyRef = std::shared_ptr<evp_pkey_st>;
}  // namespace detail

class P256PublicKey {
public:
    // Reads a 65-byte uncompressed X9.63 point; fails for another size or form, or a point that is not
    // on the curve.
    static Result<P256PublicKey> fromX963(ByteView x963);

    Bytes x963() const;

    // True when the signature is a valid ECDSA signature over SHA-256 of the message by this key.
    // verifyDer wants strict DER; verifyRaw wants exactly 64 bytes. Malformed signatures give false.
    bool verifyDer(ByteView message, ByteView derSignature) const;
    bool verifyRaw(ByteView message, ByteView rawSignature) const;

private:
    friend class P256PrivateKey;
    explicit P256PublicKey(detail::PkeyRef key) : key_(std::move(key)) {}
    detail::PkeyRef key_;
};

class P256PrivateKey {
public:
    static Result<P256PrivateKey> generate();
    // Reads a 32-byte big-endian scalar; fails for another size or for a value outside 1 ..< n (the
    // group order), which is how a caller tells 32 bytes that are not a valid key.
    static Result<P256PrivateKey> fromRaw(ByteView raw);

    // The 32-byte scalar: a secret, which the caller wipes when done with it.
    Bytes raw() const;
    P256PublicKey publicKey() const;

    // ECDH: the 32-byte X coordinate of the shared point, a secret the caller wipes when done.
    Result<Bytes> sharedSecret(const P256PublicKey& peer) const;

    // ECDSA over SHA-256 of the message, with a fresh random nonce each time.
    Result<Bytes> signDer(ByteView message) const;
    Result<Bytes> signRaw(ByteView message) const;

private:
    P256PrivateKey(detail::PkeyRef key, P256PublicKey publicKey)
        : key_(std::move(key)), public_(std::move(publicKey)) {}
    static Result<P256PrivateKey> fromPkey(detail::PkeyRef key);
    detail::PkeyRef key_;
    P256PublicKey public_;
};

// Conversions between the signature forms. DER input must be strict DER of two positive integers of at
// most 32 bytes' value each; raw input must be exactly 64 bytes.
Result<Bytes> ecdsaDerToRaw(ByteView der);
Result<Bytes> ecdsaRawToDer(ByteView raw);

}  // namespace kn::crypto
