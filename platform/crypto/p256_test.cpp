#include "platform/crypto/p256.h"

#include <gtest/gtest.h>

#include "platform/crypto/test_hex.h"

using namespace kn::crypto;
using namespace kn::crypto::testing;

namespace {

// Computed once with Python's `cryptography` package (derive_private_key, exchange, sign) as an outside
// check of the key forms, the agreement and the signature forms.
constexpr const char* alicePrivate = "0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20";
constexpr const char* alicePublic =
    "04515c3d6eb9e396b904d3feca7f54fdcd0cc1e997bf375dca515ad0a6c3b4035f4536be3a50f318fbf9a5475902a221502bef0d57e08c53"
    "b2cc0a56f17d9f9354";
constexpr const char* bobPrivate = "a0a1a2a3a4a5a6a7a8a9aaabacadaeafb0b1b2b3b4b5b6b7b8b9babbbcbdbebf";
constexpr const char* bobPublic =
    "040d0918a04198474605615b6df90fdcb34791fb3ecb822f4b26eb6e4fc4511b9d19b90c1b83c0c35cfbbb31ead32bb52ae33622f57e3cc1"
    "638097ce97f430baba";
constexpr const char* sharedSecret = "7113af48aab03bbe7c68387564e8ca74b5abfe97374454639ce02f118f16177c";
constexpr const char* signedMessage = "Kestrelon device transcript";
constexpr const char* aliceDerSignature =
    "304402200e7521198b58e996365f93d18947cbc02f9bc3a7bcadc04e8f65871b9beaf296022024856103c217b0232456295a3d5bab60cfc9"
    "4e8b9e27b21de4257aeaa8285683";
constexpr const char* aliceRawSignature =
    "0e7521198b58e996365f93d18947cbc02f9bc3a7bcadc04e8f65871b9beaf29624856103c217b0232456295a3d5bab60cfc94e8b9e27b21d"
    "e4257aeaa8285683";

// The group order n.
constexpr const char* order = "ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551";

P256PrivateKey privateKey(const char* raw) { return *P256PrivateKey::fromRaw(unhex(raw)); }

}  // namespace

TEST(P256, FixedKeysMatchAnOutsideImplementation) {
    auto alice = privateKey(alicePrivate), bob = privateKey(bobPrivate);
    EXPECT_EQ(hex(alice.raw()), alicePrivate);
    EXPECT_EQ(hex(alice.publicKey().x963()), alicePublic);
    EXPECT_EQ(hex(bob.publicKey().x963()), bobPublic);

    auto bobKey = P256PublicKey::fromX963(unhex(bobPublic));
    ASSERT_TRUE(bobKey);
    auto secret = alice.sharedSecret(*bobKey);
    ASSERT_TRUE(secret);
    EXPECT_EQ(hex(*secret), sharedSecret);

    auto aliceKey = P256PublicKey::fromX963(unhex(alicePublic));
    ASSERT_TRUE(aliceKey);
    EXPECT_TRUE(aliceKey->verifyDer(bytesOf(signedMessage), unhex(aliceDerSignature)));
    EXPECT_TRUE(aliceKey->verifyRaw(bytesOf(signedMessage), unhex(aliceRawSignature)));
    EXPECT_FALSE(aliceKey->verifyRaw(bytesOf("Kestrelon device transcripT"), unhex(aliceRawSignature)));
    EXPECT_FALSE(bobKey->verifyDer(bytesOf(signedMessage), unhex(aliceDerSignature)));
    EXPECT_EQ(hex(*ecdsaDerToRaw(unhex(aliceDerSignature))), aliceRawSignature);
    EXPECT_EQ(hex(*ecdsaRawToDer(unhex(aliceRawSignature))), aliceDerSignature);
}

TEST(P256, GeneratedKeysAgreeAndSignInBothForms) {
    auto a = P256PrivateKey::generate(), b = P256PrivateKey::generate();
    ASSERT_TRUE(a && b);
    auto ab = a->sharedSecret(b->publicKey()), ba = b->sharedSecret(a->publicKey());
    ASSERT_TRUE(ab && ba);
    EXPECT_EQ(ab->size(), 32u);
    EXPECT_EQ(*ab, *ba);

    // Round trip of the stored forms.
    auto reloaded = P256PrivateKey::fromRaw(a->raw());
    ASSERT_TRUE(reloaded);
    EXPECT_EQ(reloaded->publicKey().x963(), a->publicKey().x963());

    auto message = bytesOf("hello");
    auto der = a->signDer(message);
    auto raw = a->signRaw(message);
    ASSERT_TRUE(der && raw);
    EXPECT_EQ(raw->size(), 64u);
    auto verifier = *P256PublicKey::fromX963(a->publicKey().x963());
    EXPECT_TRUE(verifier.verifyDer(message, *der));
    EXPECT_TRUE(verifier.verifyRaw(message, *raw));
    EXPECT_TRUE(verifier.verifyRaw(message, *ecdsaDerToRaw(*der)));
    EXPECT_TRUE(verifier.verifyDer(message, *ecdsaRawToDer(*raw)));
    EXPECT_FALSE(b->publicKey().verifyDer(message, *der));
    EXPECT_FALSE(verifier.verifyDer(message, *raw));  // the forms are not interchangeable
}

TEST(P256, PrivateKeyRangeIsChecked) {
    Bytes nMinus1 = unhex(order);
    nMinus1.back() -= 1;
    struct Case {
        const char* what;
        Bytes raw;
        bool valid;
    } cases[] = {
        {"zero", Bytes(32, 0), false},
        {"one", unhex("0000000000000000000000000000000000000000000000000000000000000001"), true},
        {"n - 1", nMinus1, true},
        {"n", unhex(order), false},
        {"all ones", Bytes(32, 0xff), false},
        {"31 bytes", Bytes(31, 1), false},
        {"33 bytes", Bytes(33, 1), false},
    };
    for (const auto& c : cases) EXPECT_EQ(P256PrivateKey::fromRaw(c.raw).has_value(), c.valid) << c.what;
}

TEST(P256, PublicKeyFormIsChecked) {
    Bytes good = unhex(alicePublic);
    Bytes offCurve = good;
    offCurve.back() ^= 1;
    Bytes compressed(good.begin(), good.begin() + 33);
    compressed[0] = 0x02 | (good.back() & 1);
    Bytes hybrid = good;
    hybrid[0] = 0x06 | (good.back() & 1);
    Bytes wrongPrefix = good;
    wrongPrefix[0] = 0x05;
    struct Case {
        const char* what;
        Bytes x963;
    } cases[] = {{"off the curve", offCurve}, {"compressed", compressed}, {"hybrid", hybrid},
                 {"bad prefix", wrongPrefix}, {"64 bytes without prefix", Bytes(good.begin() + 1, good.end())},
                 {"empty", {}}, {"infinity", Bytes{0x00}}};
    for (const auto& c : cases) EXPECT_FALSE(P256PublicKey::fromX963(c.x963)) << c.what;
    EXPECT_TRUE(P256PublicKey::fromX963(good));
}

TEST(EcdsaForms, ConversionsKeepPaddingAndSignBytes) {
    // r with its high bit set needs a zero byte in DER; small values lose their leading zeros.
    struct Case {
        const char* raw;
        const char* der;
    } cases[] = {
        {"8000000000000000000000000000000000000000000000000000000000001234"
         "0000000000000000000000000000000000000000000000000000000000000001",
         "30260221008000000000000000000000000000000000000000000000000000000000001234020101"},
        {"7f00000000000000000000000000000000000000000000000000000000000000"
         "ff00000000000000000000000000000000000000000000000000000000000000",
         "304502207f00000000000000000000000000000000000000000000000000000000000000022100ff0000000000000000000000000000"
         "0000000000000000000000000000000000"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hex(*ecdsaRawToDer(unhex(c.raw))), c.der);
        EXPECT_EQ(hex(*ecdsaDerToRaw(unhex(c.der))), c.raw);
    }
}

TEST(EcdsaForms, MalformedSignaturesAreRefused) {
    std::string good = "30260221008000000000000000000000000000000000000000000000000000000000001234020101";
    struct Case {
        const char* what;
        std::string der;
    } cases[] = {
        {"empty", ""},
        {"trailing byte", good + "00"},
        {"truncated", good.substr(0, good.size() - 2)},
        {"long-form length", "3081260221008000000000000000000000000000000000000000000000000000000000001234020101"},
        {"extra leading zero", "3027022200008000000000000000000000000000000000000000000000000000000000001234020101"},
        {"negative s", "30060201010201ff"},
        {"zero r", "3006020100020101"},
        {"34-byte r", "30270222010000000000000000000000000000000000000000000000000000000000000000000201" "01"},
        {"not a sequence", "3106020101020101"},
    };
    for (const auto& c : cases) EXPECT_FALSE(ecdsaDerToRaw(unhex(c.der))) << c.what;
    EXPECT_FALSE(ecdsaRawToDer(Bytes(63, 1)));
    EXPECT_FALSE(ecdsaRawToDer(Bytes(64, 0)));

    auto alice = P256PublicKey::fromX963(unhex(alicePublic));
    for (const auto& c : cases) EXPECT_FALSE(alice->verifyDer(bytesOf(signedMessage), unhex(c.der))) << c.what;
    EXPECT_FALSE(alice->verifyRaw(bytesOf(signedMessage), Bytes(64, 0)));
    EXPECT_FALSE(alice->verifyRaw(bytesOf(signedMessage), Bytes(65, 1)));
}
