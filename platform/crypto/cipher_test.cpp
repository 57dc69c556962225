#include "platform/crypto/cipher.h"

#include <gtest/gtest.h>

#include "platform/crypto/test_hex.h"

using namespace kn::crypto;
using namespace kn::crypto::testing;

namespace {

constexpr const char* gcmKey128 = "feffe9928665731c6d6a8f9467308308";
constexpr const char* gcmKey256 = "feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308";
constexpr const char* gcmNonce = "cafebabefacedbaddecaf888";
constexpr const char* gcmPlain =
    "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657"
    "ba637b39";
constexpr const char* gcmAad = "feedfacedeadbeeffeedfacedeadbeefabaddad2";

// The GCM test cases that NIST publishes with SP 800-38D (numbers as there).
struct GcmCase {
    const char* name;
    std::string key, nonce, plain, aad, cipher, tag;
} const gcmCases[] = {
    {"1", std::string(32, '0'), std::string(24, '0'), "", "", "", "58e2fccefa7e3061367f1d57a4e7455a"},
    {"2", std::string(32, '0'), std::string(24, '0'), std::string(32, '0'), "", "0388dace60b6a392f328c2b971b2fe78",
     "ab6e47d42cec13bdf53a67b21257bddf"},
    {"4 (with AAD)", gcmKey128, gcmNonce, gcmPlain, gcmAad,
     "42831ec2217774244b7221b784d0d49ce3aa212f2c02a4e035c17e2329aca12e21d514b25466931c7d8f6a5aac84aa051ba30b396a0aac97"
     "3d58e091",
     "5bc94fbc3221a5db94fae95ae7121a47"},
    {"13", std::string(64, '0'), std::string(24, '0'), "", "", "", "530f8afbc74536b9a963b4f1c4cb738b"},
    {"14", std::string(64, '0'), std::string(24, '0'), std::string(32, '0'), "", "cea7403d4d606b6e074ec5d3baf39d18",
     "d0d1c8a799996bf0265b98b5d48ab919"},
    {"16 (256-bit key, AAD)", gcmKey256, gcmNonce, gcmPlain, gcmAad,
     "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0a"
     "bcc9f662",
     "76fc6ece0f4e1768cddf8853bb2d551b"},
};

}  // namespace

TEST(AesGcm, NistVectorsSealAndOpen) {
    for (const auto& c : gcmCases) {
        auto key = unhex(c.key), nonce = unhex(c.nonce), plain = unhex(c.plain), aad = unhex(c.aad);
        auto sealed = aesGcmSeal(key, nonce, plain, aad);
        ASSERT_TRUE(sealed) << c.name;
        EXPECT_EQ(hex(*sealed), c.cipher + c.tag) << c.name;
        auto opened = aesGcmOpen(key, nonce, *sealed, aad);
        ASSERT_TRUE(opened) << c.name;
        EXPECT_EQ(*opened, plain) << c.name;
    }
}

TEST(AesGcm, OpenFailsCleanlyOnAnyAlteration) {
    const auto& c = gcmCases[2];
    auto key = unhex(c.key), nonce = unhex(c.nonce), aad = unhex(c.aad);
    auto sealed = unhex(c.cipher + c.tag);
    auto flip = [](Bytes b, std::size_t at) {
        b[at] ^= 1;
        return b;
    };
    struct Bad {
        const char* what;
        Bytes key, nonce, sealed, aad;
    } bad[] = {
        {"tag", key, nonce, flip(sealed, sealed.size() - 1), aad},
        {"ciphertext", key, nonce, flip(sealed, 0), aad},
        {"aad", key, nonce, sealed, flip(aad, 3)},
        {"no aad", key, nonce, sealed, {}},
        {"key", flip(key, 0), nonce, sealed, aad},
        {"nonce", key, flip(nonce, 11), sealed, aad},
        {"truncated", key, nonce, Bytes(sealed.begin(), sealed.end() - 1), aad},
        {"shorter than a tag", key, nonce, Bytes(15, 0), aad},
        {"16-byte nonce", key, Bytes(16, 0), sealed, aad},
        {"192-bit key", Bytes(24, 0), nonce, sealed, aad},
    };
    for (const auto& b : bad) {
        auto opened = aesGcmOpen(b.key, b.nonce, b.sealed, b.aad);
        ASSERT_FALSE(opened) << b.what;
        EXPECT_FALSE(opened.error().message.empty());
    }
    EXPECT_FALSE(aesGcmSeal(Bytes(24, 0), nonce, {}, {}));
    EXPECT_FALSE(aesGcmSeal(key, Bytes(8, 0), {}, {}));
}

TEST(Aes128Ecb, Fips197AndMultiBlock) {
    struct Case {
        const char* key;
        const char* plain;
        const char* cipher;
    } cases[] = {
        // FIPS-197 appendices B and C.1.
        {"2b7e151628aed2a6abf7158809cf4f3c", "3243f6a8885a308d313198a2e0370734", "3925841d02dc09fbdc118597196a0b32"},
        {"000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff", "69c4e0d86a7b0430d8cdb78070b4c55a"},
        // SP 800-38A F.1.1, two blocks: each block enciphered on its own, no padding block added.
        {"2b7e151628aed2a6abf7158809cf4f3c", "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51",
         "3ad77bb40d7a3660a89ecaf32466ef97f5d3d58503b9699de785895a96fdbaaf"},
    };
    for (const auto& c : cases) {
        auto encrypted = aes128EcbEncrypt(unhex(c.key), unhex(c.plain));
        ASSERT_TRUE(encrypted);
        EXPECT_EQ(hex(*encrypted), c.cipher);
        auto decrypted = aes128EcbDecrypt(unhex(c.key), unhex(c.cipher));
        ASSERT_TRUE(decrypted);
        EXPECT_EQ(hex(*decrypted), c.plain);
    }
}

TEST(Aes128Ecb, RefusesPartialBlocksAndOtherKeySizes) {
    Bytes key(16, 7);
    for (std::size_t size : {0, 1, 15, 17, 31}) EXPECT_FALSE(aes128EcbEncrypt(key, Bytes(size, 0))) << size;
    EXPECT_FALSE(aes128EcbDecrypt(key, Bytes(20, 0)));
    EXPECT_FALSE(aes128EcbEncrypt(Bytes(32, 0), Bytes(16, 0)));
}
