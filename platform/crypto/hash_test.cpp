#include "platform/crypto/hash.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "platform/crypto/test_hex.h"

using namespace kn::crypto;
using namespace kn::crypto::testing;

TEST(Random, GivesTheAskedCountAndDiffersBetweenCalls) {
    auto a = randomBytes(32), b = randomBytes(32);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->size(), 32u);
    EXPECT_NE(*a, *b);
    EXPECT_TRUE(randomBytes(0)->empty());
}

TEST(Hash, DigestsOfAbcAndEmpty) {
    EXPECT_EQ(hex(sha256("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(hex(sha1("abc")), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(hex(md5("abc")), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(hex(sha256(ByteView{})), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    // FIPS 180 two-block message.
    EXPECT_EQ(hex(sha256("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

TEST(Hmac, Rfc4231Sha256) {
    struct Case {
        Bytes key;
        std::string data;
        const char* mac;
    } cases[] = {
        {repeat(0x0b, 20), "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {Bytes{'J', 'e', 'f', 'e'}, "what do ya want for nothing?",
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {repeat(0xaa, 20), std::string(50, '\xdd'), "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
        {counting(0x01, 0x19), std::string(50, '\xcd'),
         "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
        {repeat(0xaa, 131), "Test Using Larger Than Block-Size Key - Hash Key First",
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        {repeat(0xaa, 131),
         "This is a test using a larger than block-size key and a larger than block-size data. The key needs to "
         "be hashed before being used by the HMAC algorithm.",
         "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
    };
    for (const auto& c : cases) EXPECT_EQ(hex(hmac(Digest::sha256, c.key, bytesOf(c.data))), c.mac) << c.data;
}

TEST(Hmac, Rfc2202Sha1AndMd5) {
    auto data = bytesOf("what do ya want for nothing?");
    EXPECT_EQ(hex(hmac(Digest::sha1, bytesOf("Jefe"), data)), "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79");
    EXPECT_EQ(hex(hmac(Digest::md5, bytesOf("Jefe"), data)), "750c783e6ab0b503eaa86e310a5db738");
}

TEST(Hkdf, Rfc5869Sha256) {
    struct Case {
        Bytes ikm, salt, info;
        std::size_t length;
        const char* prk;
        const char* okm;
    } cases[] = {
        {repeat(0x0b, 22), counting(0x00, 0x0c), counting(0xf0, 0xf9), 42,
         "077709362c2e32df0ddc3f0dc47bba6390b6c73bb50f9c3122ec844ad7c2b3e5",
         "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
        {counting(0x00, 0x4f), counting(0x60, 0xaf), counting(0xb0, 0xff), 82,
         "06a6b88c5853361a06104c9ceb35b45cef760014904671014a193f40c15fc244",
         "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c59045a99cac7827271cb41c65e590e09da3275600c2"
         "f09b8367793a9aca3db71cc30c58179ec3e87c14c01d5c1f3434f1d87"},
        {repeat(0x0b, 22), {}, {}, 42, "19ef24a32c717b167f33a91d6f648bdf96596776afdb6377ac434c1c293ccb04",
         "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
    };
    for (const auto& c : cases) {
        auto prk = hkdfExtract(c.salt, c.ikm);
        EXPECT_EQ(hex(prk), c.prk);
        auto expanded = hkdfExpand(prk, c.info, c.length);
        ASSERT_TRUE(expanded);
        EXPECT_EQ(hex(*expanded), c.okm);
        auto whole = hkdf(c.ikm, c.salt, c.info, c.length);
        ASSERT_TRUE(whole);
        EXPECT_EQ(*whole, *expanded);
    }
}

TEST(Hkdf, OutputLengthLimits) {
    Bytes prk(32, 1);
    EXPECT_EQ(hkdfExpand(prk, {}, 255 * 32)->size(), 255u * 32);
    EXPECT_FALSE(hkdfExpand(prk, {}, 255 * 32 + 1));
    EXPECT_FALSE(hkdfExpand(prk, {}, 0));
    // A shorter request is the prefix of a longer one.
    auto longer = hkdfExpand(prk, {}, 40), shorter = hkdfExpand(prk, {}, 33);
    EXPECT_TRUE(std::equal(shorter->begin(), shorter->end(), longer->begin()));
}

TEST(Pbkdf2, Rfc6070Sha1AndRfc7914Sha256) {
    using namespace std::string_literals;
    struct Case {
        Digest digest;
        std::string password, salt;
        std::uint32_t iterations;
        std::size_t length;
        const char* key;
    } cases[] = {
        {Digest::sha1, "password", "salt", 1, 20, "0c60c80f961f0e71f3a9b524af6012062fe037a6"},
        {Digest::sha1, "password", "salt", 2, 20, "ea6c014dc72d6f8ccd1ed92ace1d41f0d8de8957"},
        {Digest::sha1, "password", "salt", 4096, 20, "4b007901b765489abead49d926f721d065a429c1"},
        {Digest::sha1, "passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096, 25,
         "3d2eec4fe41c849b80c8d83662c0e44a8b291a964cf2f07038"},
        {Digest::sha1, "pass\0word"s, "sa\0lt"s, 4096, 16, "56fa6aa75548099dcc37d7f03425e0c3"},
        {Digest::sha256, "passwd", "salt", 1, 64,
         "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc49ca9cccf179b645991664b39d77ef317c71b845b1e3"
         "0bd509112041d3a19783"},
        {Digest::sha256, "Password", "NaCl", 80000, 64,
         "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56a1d425a1225833549adb841b51c9b3176a272bdebba1"
         "d078478f62b397f33c8d"},
    };
    for (const auto& c : cases) {
        auto key = pbkdf2(c.digest, bytesOf(c.password), bytesOf(c.salt), c.iterations, c.length);
        ASSERT_TRUE(key) << c.password;
        EXPECT_EQ(hex(*key), c.key) << c.password << " " << c.iterations;
    }
}

TEST(Pbkdf2, RefusesWhatItCannotDerive) {
    auto pw = bytesOf("pw"), salt = bytesOf("salt");
    EXPECT_FALSE(pbkdf2(Digest::sha256, pw, salt, 0, 32));
    EXPECT_FALSE(pbkdf2(Digest::sha256, pw, salt, 1, 0));
    EXPECT_FALSE(pbkdf2(Digest::md5, pw, salt, 1, 16));
    EXPECT_TRUE(pbkdf2(Digest::sha256, {}, {}, 1, 32));
}
