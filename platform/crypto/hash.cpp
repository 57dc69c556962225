#include "platform/crypto/hash.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <climits>
#include <cstdlib>

#include "platform/crypto/internal.h"
#include "platform/log/log.h"

namespace kn::crypto {
namespace {

const EVP_MD* md(Digest digest) {
    switch (digest) {
        case Digest::sha256: return EVP_sha256();
        case Digest::sha1: return EVP_sha1();
        case Digest::md5: return EVP_md5();
    }
    return EVP_sha256();
}

// Digests and HMAC cannot fail for valid arguments short of the library being unusable (no memory,
// no provider). No caller could recover from that, and pretending to hash would be worse than stopping.
[[noreturn]] void unusable(const char* what) {
    log::write("crypto", std::string(what) + " failed in the crypto library; stopping");
    std::abort();
}

}  // namespace

std::size_t digestSize(Digest digest) {
    switch (digest) {
        case Digest::sha256: return 32;
        case Digest::sha1: return 20;
        case Digest::md5: return 16;
    }
    return 32;
}

Bytes hash(Digest digest, ByteView data) {
    Bytes out(digestSize(digest));
    unsigned int size = 0;
    if (EVP_Digest(detail::ptr(data), data.size(), out.data(), &size, md(digest), nullptr) != 1 ||
        size != out.size())
        unusable("hashing");
    return out;
}

Bytes hmac(Digest digest, ByteView key, ByteView message) {
    if (key.size() > INT_MAX) {
        // RFC 2104: a key longer than the block is replaced by its digest; doing it here keeps the int
        // length of HMAC() from overflowing and gives the same result.
        Bytes hashed = hash(digest, key);
        Bytes out = hmac(digest, hashed, message);
        wipe(hashed);
        return out;
    }
    Bytes out(digestSize(digest));
    unsigned int size = 0;
    if (HMAC(md(digest), detail::ptr(key), static_cast<int>(key.size()), detail::ptr(message), message.size(),
             out.data(), &size) == nullptr ||
        size != out.size())
        unusable("HMAC");
    return out;
}

Bytes hkdfExtract(ByteView salt, ByteView inputKeyMaterial) {
    // HMAC pads its key with zeros to the block size, so an empty salt already acts as HashLen zeros.
    return hmac(Digest::sha256, salt, inputKeyMaterial);
}

Result<Bytes> hkdfExpand(ByteView pseudoRandomKey, ByteView info, std::size_t length) {
    constexpr std::size_t hashLen = 32;
    if (length == 0 || length > 255 * hashLen) return detail::fail("HKDF: output length out of range");
    Bytes out;
    out.reserve(length);
    Bytes block;  // T(i) = HMAC(PRK, T(i-1) || info || i)
    Bytes input;
    for (std::size_t counter = 1; out.size() < length; ++counter) {
        input.assign(block.begin(), block.end());
        input.insert(input.end(), info.begin(), info.end());
        input.push_back(static_cast<std::uint8_t>(counter));
        wipe(block);
        block = hmac(Digest::sha256, pseudoRandomKey, input);
        std::size_t take = std::min(hashLen, length - out.size());
        out.insert(out.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(take));
    }
    wipe(block);
    wipe(input);
    return out;
}

Result<Bytes> hkdf(ByteView inputKeyMaterial, ByteView salt, ByteView info, std::size_t length) {
    Bytes prk = hkdfExtract(salt, inputKeyMaterial);
    auto out = hkdfExpand(prk, info, length);
    wipe(prk);
    return out;
}

Result<Bytes> pbkdf2(Digest digest, ByteView password, ByteView salt, std::uint32_t iterations,
                     std::size_t length) {
    if (digest == Digest::md5) return detail::fail("PBKDF2: only SHA-256 and SHA-1 are offered");
    if (iterations == 0 || iterations > INT_MAX) return detail::fail("PBKDF2: iteration count out of range");
    if (length == 0 || length > INT_MAX) return detail::fail("PBKDF2: output length out of range");
    if (password.size() > INT_MAX || salt.size() > INT_MAX) return detail::fail("PBKDF2: input too long");
    Bytes out(length);
    if (PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(detail::ptr(password)), static_cast<int>(password.size()),
                          detail::ptr(salt), static_cast<int>(salt.size()), static_cast<int>(iterations),
                          md(digest), static_cast<int>(length), out.data()) != 1)
        return detail::fail("PBKDF2: derivation failed");
    return out;
}

}  // namespace kn::crypto
