#include "platform/crypto/p256.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/param_build.h>

#include <array>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/crypto/internal.h"
#include "platform/log/log.h"

namespace kn::crypto {
namespace {

template <class T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* p) const { Free(p); }
};
template <class T, void (*Free)(T*)>
using Owned = std::unique_ptr<T, Deleter<T, Free>>;

using Bn = Owned<BIGNUM, BN_clear_free>;
using BnCtx = Owned<BN_CTX, BN_CTX_free>;
using Group = Owned<EC_GROUP, EC_GROUP_free>;
using Point = Owned<EC_POINT, EC_POINT_free>;
using ParamBuild = Owned<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free>;
using Params = Owned<OSSL_PARAM, OSSL_PARAM_free>;
using PkeyCtx = Owned<EVP_PKEY_CTX, EVP_PKEY_CTX_free>;
using MdCtx = Owned<EVP_MD_CTX, EVP_MD_CTX_free>;
using Sig = Owned<ECDSA_SIG, ECDSA_SIG_free>;

constexpr const char* groupName = "prime256v1";

detail::PkeyRef adopt(EVP_PKEY* key) { return detail::PkeyRef(key, EVP_PKEY_free); }

[[noreturn]] void unusable(const char* what) {
    log::write("crypto", std::string(what) + " failed in the crypto library; stopping");
    std::abort();
}

// Builds an EC key of the P-256 group from its public point and, for a key pair, its private scalar.
detail::PkeyRef fromData(ByteView publicPoint, const BIGNUM* privateScalar) {
    ParamBuild build(OSSL_PARAM_BLD_new());
    if (!build ||
        OSSL_PARAM_BLD_push_utf8_string(build.get(), OSSL_PKEY_PARAM_GROUP_NAME, groupName, 0) != 1 ||
        OSSL_PARAM_BLD_push_octet_string(build.get(), OSSL_PKEY_PARAM_PUB_KEY, publicPoint.data(),
                                         publicPoint.size()) != 1 ||
        (privateScalar && OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_PRIV_KEY, privateScalar) != 1))
        return nullptr;
    Params params(OSSL_PARAM_BLD_to_param(build.get()));
    PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    EVP_PKEY* key = nullptr;
    if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
        EVP_PKEY_fromdata(ctx.get(), &key, privateScalar ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY,
                          params.get()) != 1)
        return nullptr;
    return adopt(key);
}

std::array<std::uint8_t, p256PublicKeySize> publicPoint(evp_pkey_st* key) {
    std::array<std::uint8_t, p256PublicKeySize> out{};
    std::size_t size = 0;
    // Uncompressed is OpenSSL's default encoding for EC keys made here.
    if (EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, out.data(), out.size(), &size) != 1 ||
        size != out.size() || out[0] != 0x04)
        unusable("reading a P-256 public key");
    return out;
}

}  // namespace

// ---- public keys ----

Result<P256PublicKey> P256PublicKey::fromX963(ByteView x963) {
    if (x963.size() != p256PublicKeySize || x963[0] != 0x04)
        return detail::fail("P-256: a public key must be 65 bytes in uncompressed X9.63 form");
    auto key = fromData(x963, nullptr);
    if (!key) return detail::fail("P-256: the public key is not a point on the curve");
    PkeyCtx check(EVP_PKEY_CTX_new(key.get(), nullptr));
    if (!check || EVP_PKEY_public_check(check.get()) != 1)
        return detail::fail("P-256: the public key is not a valid point of the group");
    return P256PublicKey(std::move(key));
}

Bytes P256PublicKey::x963() const {
    auto point = publicPoint(key_.get());
    return Bytes(point.begin(), point.end());
}

bool P256PublicKey::verifyDer(ByteView message, ByteView derSignature) const {
    MdCtx ctx(EVP_MD_CTX_new());
    bool ok = ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key_.get()) == 1 &&
              EVP_DigestVerify(ctx.get(), detail::ptr(derSignature), derSignature.size(), detail::ptr(message),
                               message.size()) == 1;
    if (!ok) ERR_clear_error();
    return ok;
}

bool P256PublicKey::verifyRaw(ByteView message, ByteView rawSignature) const {
    auto der = ecdsaRawToDer(rawSignature);
    return der && verifyDer(message, *der);
}

// ---- private keys ----

Result<P256PrivateKey> P256PrivateKey::fromPkey(detail::PkeyRef key) {
    auto point = publicPoint(key.get());
    auto publicKey = fromData(point, nullptr);
    if (!publicKey) return detail::fail("P-256: the key's public half could not be made");
    return P256PrivateKey(std::move(key), P256PublicKey(std::move(publicKey)));
}

Result<P256PrivateKey> P256PrivateKey::generate() {
    EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    if (!key) return detail::fail("P-256: key generation failed");
    return fromPkey(adopt(key));
}

Result<P256PrivateKey> P256PrivateKey::fromRaw(ByteView raw) {
    if (raw.size() != p256PrivateKeySize) return detail::fail("P-256: a private key must be 32 bytes");
    Group group(EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1));
    BnCtx bnCtx(BN_CTX_secure_new());
    Bn scalar(BN_secure_new());
    if (!group || !bnCtx || !scalar || !BN_bin2bn(raw.data(), static_cast<int>(raw.size()), scalar.get()))
        return detail::fail("P-256: out of memory");
    if (BN_is_zero(scalar.get()) || BN_cmp(scalar.get(), EC_GROUP_get0_order(group.get())) >= 0)
        return detail::fail("P-256: the private key is not in the range of the group");
    // The key pair wants its public point too; OpenSSL 3.0 does not derive it on import.
    Point point(EC_POINT_new(group.get()));
    std::array<std::uint8_t, p256PublicKeySize> encoded{};
    if (!point || EC_POINT_mul(group.get(), point.get(), scalar.get(), nullptr, nullptr, bnCtx.get()) != 1 ||
        EC_POINT_point2oct(group.get(), point.get(), POINT_CONVERSION_UNCOMPRESSED, encoded.data(), encoded.size(),
                           bnCtx.get()) != encoded.size())
        return detail::fail("P-256: the public point could not be computed");
    auto key = fromData(encoded, scalar.get());
    if (!key) return detail::fail("P-256: the private key could not be imported");
    return fromPkey(std::move(key));
}

Bytes P256PrivateKey::raw() const {
    BIGNUM* scalar = nullptr;
    if (EVP_PKEY_get_bn_param(key_.get(), OSSL_PKEY_PARAM_PRIV_KEY, &scalar) != 1)
        unusable("reading a P-256 private key");
    Bn owned(scalar);
    Bytes out(p256PrivateKeySize);
    if (BN_bn2binpad(scalar, out.data(), static_cast<int>(out.size())) != static_cast<int>(out.size()))
        unusable("reading a P-256 private key");
    return out;
}

P256PublicKey P256PrivateKey::publicKey() const { return public_; }

Result<Bytes> P256PrivateKey::sharedSecret(const P256PublicKey& peer) const {
    PkeyCtx ctx(EVP_PKEY_CTX_new(key_.get(), nullptr));
    Bytes out(p256SharedSecretSize);
    std::size_t size = out.size();
    if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_derive_set_peer(ctx.get(), peer.key_.get()) != 1 ||
        EVP_PKEY_derive(ctx.get(), out.data(), &size) != 1 || size != out.size()) {
        wipe(out);
        return detail::fail("P-256: key agreement failed");
    }
    return out;
}

Result<Bytes> P256PrivateKey::signDer(ByteView message) const {
    MdCtx ctx(EVP_MD_CTX_new());
    std::size_t size = 0;
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key_.get()) != 1 ||
        EVP_DigestSign(ctx.get(), nullptr, &size, detail::ptr(message), message.size()) != 1)
        return detail::fail("P-256: signing failed");
    Bytes out(size);
    if (EVP_DigestSign(ctx.get(), out.data(), &size, detail::ptr(message), message.size()) != 1)
        return detail::fail("P-256: signing failed");
    out.resize(size);
    return out;
}

Result<Bytes> P256PrivateKey::signRaw(ByteView message) const {
    auto der = signDer(message);
    if (!der) return der;
    return ecdsaDerToRaw(*der);
}

// ---- signature forms ----

Result<Bytes> ecdsaDerToRaw(ByteView der) {
    if (der.empty() || der.size() > 128) return detail::fail("ECDSA: not a DER signature");
    const unsigned char* cursor = der.data();
    Sig sig(d2i_ECDSA_SIG(nullptr, &cursor, static_cast<long>(der.size())));
    if (!sig || cursor != der.data() + der.size()) return detail::fail("ECDSA: not a DER signature");
    // BER leniencies (long-form lengths, extra leading zeros) give a different encoding when written
    // back; strict DER gives the same bytes.
    unsigned char* encoded = nullptr;
    int encodedSize = i2d_ECDSA_SIG(sig.get(), &encoded);
    bool canonical = encodedSize == static_cast<int>(der.size()) && std::memcmp(encoded, der.data(), der.size()) == 0;
    OPENSSL_free(encoded);
    if (!canonical) return detail::fail("ECDSA: the signature is not in strict DER");
    const BIGNUM* r = ECDSA_SIG_get0_r(sig.get());
    const BIGNUM* s = ECDSA_SIG_get0_s(sig.get());
    for (const BIGNUM* n : {r, s})
        if (BN_is_negative(n) || BN_is_zero(n) || BN_num_bytes(n) > 32)
            return detail::fail("ECDSA: the signature's numbers are out of range");
    Bytes out(p256RawSignatureSize);
    BN_bn2binpad(r, out.data(), 32);
    BN_bn2binpad(s, out.data() + 32, 32);
    return out;
}

Result<Bytes> ecdsaRawToDer(ByteView raw) {
    if (raw.size() != p256RawSignatureSize) return detail::fail("ECDSA: a raw signature must be 64 bytes");
    Bn r(BN_bin2bn(raw.data(), 32, nullptr));
    Bn s(BN_bin2bn(raw.data() + 32, 32, nullptr));
    if (!r || !s) return detail::fail("ECDSA: out of memory");
    if (BN_is_zero(r.get()) || BN_is_zero(s.get())) return detail::fail("ECDSA: the signature's numbers are out of range");
    Sig sig(ECDSA_SIG_new());
    if (!sig || ECDSA_SIG_set0(sig.get(), r.get(), s.get()) != 1) return detail::fail("ECDSA: out of memory");
    r.release();
    s.release();
    unsigned char* encoded = nullptr;
    int size = i2d_ECDSA_SIG(sig.get(), &encoded);
    if (size <= 0) return detail::fail("ECDSA: the signature could not be encoded");
    Bytes out(encoded, encoded + size);
    OPENSSL_free(encoded);
    return out;
}

}  // namespace kn::crypto
