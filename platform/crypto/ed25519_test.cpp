#include "platform/crypto/ed25519.h"

#include <gtest/gtest.h>

#include "platform/crypto/test_hex.h"

using namespace kn::crypto;
using namespace kn::crypto::testing;

namespace {

// RFC 8032 section 7.1, tests 1 to 3.
struct Vector {
    const char* publicKey;
    const char* message;
    const char* signature;
} const vectors[] = {
    {"d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24"
     "655141438e7a100b"},
    {"3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aee"
     "b00d291612bb0c00"},
    {"fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28d"
     "c027beceea1ec40a"},
};

}  // namespace

TEST(Ed25519, Rfc8032VectorsVerifyAndTamperingFails) {
    for (const auto& v : vectors) {
        auto key = unhex(v.publicKey), message = unhex(v.message), signature = unhex(v.signature);
        EXPECT_TRUE(ed25519Verify(key, message, signature)) << v.publicKey;

        Bytes longer = message;
        longer.push_back(0);
        EXPECT_FALSE(ed25519Verify(key, longer, signature)) << "message with a byte added";
        if (!message.empty()) {
            Bytes altered = message;
            altered[0] ^= 1;
            EXPECT_FALSE(ed25519Verify(key, altered, signature)) << "altered message";
        }
        Bytes badSignature = signature;
        badSignature[10] ^= 0x40;
        EXPECT_FALSE(ed25519Verify(key, message, badSignature)) << "altered signature";
        EXPECT_FALSE(ed25519Verify(key, message, Bytes(signature.begin(), signature.end() - 1)));
        EXPECT_FALSE(ed25519Verify(Bytes(key.begin(), key.end() - 1), message, signature));
    }
    // Another test's key does not verify this signature.
    EXPECT_FALSE(ed25519Verify(unhex(vectors[1].publicKey), {}, unhex(vectors[0].signature)));
}
