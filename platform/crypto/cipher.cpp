#include "platform/crypto/cipher.h"

#include <openssl/evp.h>

#include <climits>
#include <memory>

#include "platform/crypto/internal.h"

namespace kn::crypto {
namespace {

struct CtxFree {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using Ctx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

const EVP_CIPHER* gcmCipher(std::size_t keySize) {
    switch (keySize) {
        case 16: return EVP_aes_128_gcm();
        case 32: return EVP_aes_256_gcm();
        default: return nullptr;
    }
}

// OpenSSL counts lengths in int; everything this program seals is far below that.
bool fitsInt(ByteView bytes) { return bytes.size() <= static_cast<std::size_t>(INT_MAX) - 32; }

}  // namespace

Result<Bytes> aesGcmSeal(ByteView key, ByteView nonce, ByteView plaintext, ByteView associatedData) {
    const EVP_CIPHER* cipher = gcmCipher(key.size());
    if (!cipher) return detail::fail("AES-GCM: the key must be 16 or 32 bytes");
    if (nonce.size() != aesGcmNonceSize) return detail::fail("AES-GCM: the nonce must be 12 bytes");
    if (!fitsInt(plaintext) || !fitsInt(associatedData)) return detail::fail("AES-GCM: input too long");

    Ctx ctx(EVP_CIPHER_CTX_new());
    Bytes out(plaintext.size() + aesGcmTagSize);
    int len = 0;
    bool ok = ctx && EVP_EncryptInit_ex(ctx.get(), cipher, nullptr, key.data(), nonce.data()) == 1 &&
              (associatedData.empty() ||
               EVP_EncryptUpdate(ctx.get(), nullptr, &len, associatedData.data(),
                                 static_cast<int>(associatedData.size())) == 1) &&
              (plaintext.empty() || EVP_EncryptUpdate(ctx.get(), out.data(), &len, plaintext.data(),
                                                      static_cast<int>(plaintext.size())) == 1) &&
              EVP_EncryptFinal_ex(ctx.get(), out.data() + plaintext.size(), &len) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(aesGcmTagSize),
                                  out.data() + plaintext.size()) == 1;
    if (!ok) return detail::fail("AES-GCM: sealing failed");
    return out;
}

Result<Bytes> aesGcmOpen(ByteView key, ByteView nonce, ByteView sealed, ByteView associatedData) {
    const EVP_CIPHER* cipher = gcmCipher(key.size());
    if (!cipher) return detail::fail("AES-GCM: the key must be 16 or 32 bytes");
    if (nonce.size() != aesGcmNonceSize) return detail::fail("AES-GCM: the nonce must be 12 bytes");
    if (sealed.size() < aesGcmTagSize) return detail::fail("AES-GCM: the sealed box is shorter than its tag");
    if (!fitsInt(sealed) || !fitsInt(associatedData)) return detail::fail("AES-GCM: input too long");

    ByteView ciphertext = sealed.first(sealed.size() - aesGcmTagSize);
    Bytes tag(sealed.end() - aesGcmTagSize, sealed.end());  // the ctrl call wants a mutable pointer
    Ctx ctx(EVP_CIPHER_CTX_new());
    Bytes out(ciphertext.size());
    int len = 0;
    bool ok = ctx && EVP_DecryptInit_ex(ctx.get(), cipher, nullptr, key.data(), nonce.data()) == 1 &&
              (associatedData.empty() ||
               EVP_DecryptUpdate(ctx.get(), nullptr, &len, associatedData.data(),
                                 static_cast<int>(associatedData.size())) == 1) &&
              (ciphertext.empty() || EVP_DecryptUpdate(ctx.get(), out.data(), &len, ciphertext.data(),
                                                       static_cast<int>(ciphertext.size())) == 1) &&
              EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(aesGcmTagSize),
                                  tag.data()) == 1;
    if (!ok) {
        wipe(out);
        return detail::fail("AES-GCM: opening failed");
    }
    // The plaintext was produced before the tag could be checked; it leaves only if the tag matches.
    if (EVP_DecryptFinal_ex(ctx.get(), out.data() + out.size(), &len) != 1) {
        wipe(out);
        return detail::fail("AES-GCM: the authentication tag does not match");
    }
    return out;
}

namespace {

Result<Bytes> ecb(ByteView key, ByteView blocks, bool encrypt) {
    if (key.size() != 16) return detail::fail("AES-128-ECB: the key must be 16 bytes");
    if (blocks.empty() || blocks.size() % 16 != 0)
        return detail::fail("AES-128-ECB: the input must be one or more whole 16-byte blocks");
    if (!fitsInt(blocks)) return detail::fail("AES-128-ECB: input too long");
    Ctx ctx(EVP_CIPHER_CTX_new());
    Bytes out(blocks.size());
    int len = 0, tail = 0;
    bool ok = ctx && EVP_CipherInit_ex(ctx.get(), EVP_aes_128_ecb(), nullptr, key.data(), nullptr, encrypt) == 1 &&
              EVP_CIPHER_CTX_set_padding(ctx.get(), 0) == 1 &&
              EVP_CipherUpdate(ctx.get(), out.data(), &len, blocks.data(), static_cast<int>(blocks.size())) == 1 &&
              EVP_CipherFinal_ex(ctx.get(), out.data() + len, &tail) == 1 &&
              static_cast<std::size_t>(len + tail) == out.size();
    if (!ok) {
        wipe(out);
        return detail::fail("AES-128-ECB: the cipher failed");
    }
    return out;
}

}  // namespace

Result<Bytes> aes128EcbEncrypt(ByteView key, ByteView blocks) { return ecb(key, blocks, true); }
Result<Bytes> aes128EcbDecrypt(ByteView key, ByteView blocks) { return ecb(key, blocks, false); }

}  // namespace kn::crypto
