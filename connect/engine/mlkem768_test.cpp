#include "connect/engine/mlkem768.h"

#include <gtest/gtest.h>

#include "connect/engine/engine_test_support.h"
#include "connect/engine/keccak.h"

using namespace kn::engine_test;

namespace {

constexpr size_t kEk = MLKEM768_PUBLIC_KEY_BYTES, kDk = MLKEM768_SECRET_KEY_BYTES, kCt = MLKEM768_CIPHERTEXT_BYTES;

std::string sha3Hex(const Bytes& bytes) {
    uint8_t digest[32];
    sha3_256(digest, bytes.data(), bytes.size());
    return toHex(digest, 32);
}

struct Keys {
    Bytes ek = Bytes(kEk), dk = Bytes(kDk);
};

Keys keypair(const Bytes& seed) {
    Keys keys;
    EXPECT_EQ(mlkem768_keypair(keys.ek.data(), keys.dk.data(), seed.data()), 0);
    return keys;
}

// Sets the twelve-bit field `index` (0..767) of an encoded vector.
void setField(Bytes& encoded, size_t index, uint16_t value) {
    uint8_t* p = encoded.data() + 3 * (index / 2);
    if (index % 2 == 0) {
        p[0] = uint8_t(value);
        p[1] = uint8_t((p[1] & 0xF0) | (value >> 8));
    } else {
        p[1] = uint8_t((p[1] & 0x0F) | ((value & 0x0F) << 4));
        p[2] = uint8_t(value >> 4);
    }
}

TEST(MlKem768, FullVectorsMatchTheOraclesByteForByte) {
    const auto vectors = loadVectors("mlkem768_vectors.json");
    ASSERT_FALSE(vectors["full"].empty());
    for (const auto& v : vectors["full"]) {
        const Bytes seed = fromHex(v["seed"].get<std::string>()), m = fromHex(v["m"].get<std::string>());
        const Keys keys = keypair(seed);
        EXPECT_EQ(toHex(keys.ek), v["ek"].get<std::string>());
        EXPECT_EQ(toHex(keys.dk), v["dk"].get<std::string>());

        // The decapsulation key embeds ek, H(ek) and z, in that order.
        uint8_t hash[32];
        sha3_256(hash, keys.ek.data(), kEk);
        EXPECT_TRUE(std::equal(keys.ek.begin(), keys.ek.end(), keys.dk.begin() + 1152));
        EXPECT_EQ(toHex(keys.dk.data() + 2336, 32), toHex(hash, 32));
        EXPECT_EQ(toHex(keys.dk.data() + 2368, 32), toHex(seed.data() + 32, 32));

        Bytes ct(kCt), ss(32);
        ASSERT_EQ(mlkem768_encaps(ct.data(), ss.data(), keys.ek.data(), m.data()), 0);
        EXPECT_EQ(toHex(ct), v["ct"].get<std::string>());
        EXPECT_EQ(toHex(ss), v["ss"].get<std::string>());

        Bytes out(32);
        ASSERT_EQ(mlkem768_decaps(out.data(), ct.data(), keys.dk.data()), 0);
        EXPECT_EQ(toHex(out), v["ss"].get<std::string>());
    }
}

// 128 seeds (among them all-zero d ‖ z and m, and m of all 0xFF): key generation, encapsulation and
// decapsulation against the oracles' digests and secrets, and implicit rejection of a ciphertext with
// one altered byte (the oracle's secret equals SHAKE-256(z ‖ altered ciphertext)).
TEST(MlKem768, SeedSweepMatchesTheOracles) {
    const auto vectors = loadVectors("mlkem768_vectors.json");
    ASSERT_GE(vectors["sweep"].size(), 100u);
    for (const auto& v : vectors["sweep"]) {
        SCOPED_TRACE(v["seed"].get<std::string>());
        const Bytes seed = fromHex(v["seed"].get<std::string>()), m = fromHex(v["m"].get<std::string>());
        const Keys keys = keypair(seed);
        ASSERT_EQ(sha3Hex(keys.ek), v["ek_sha3_256"].get<std::string>());
        ASSERT_EQ(sha3Hex(keys.dk), v["dk_sha3_256"].get<std::string>());

        Bytes ct(kCt), ss(32), out(32);
        ASSERT_EQ(mlkem768_encaps(ct.data(), ss.data(), keys.ek.data(), m.data()), 0);
        ASSERT_EQ(sha3Hex(ct), v["ct_sha3_256"].get<std::string>());
        ASSERT_EQ(toHex(ss), v["ss"].get<std::string>());
        ASSERT_EQ(mlkem768_decaps(out.data(), ct.data(), keys.dk.data()), 0);
        ASSERT_EQ(toHex(out), v["ss"].get<std::string>());

        ct[v["flip"].get<size_t>()] ^= 0x01;
        ASSERT_EQ(mlkem768_decaps(out.data(), ct.data(), keys.dk.data()), 0);
        ASSERT_EQ(toHex(out), v["rejected"].get<std::string>());
    }
}

TEST(MlKem768, EncapsulationKeyModulusCheck) {
    const Keys keys = keypair(Bytes(64, 0x11));
    const Bytes m(32, 0x22);
    struct Case {
        size_t field;
        uint16_t value;
        int expected;
    };
    // Even and odd fields (the two ways a field straddles bytes), first and last of the vector.
    const Case cases[] = {{0, 3329, -4}, {1, 3329, -4}, {767, 3329, -4}, {400, 4095, -4},
                          {0, 3328, 0},  {1, 3328, 0},  {767, 3328, 0},  {400, 0, 0}};
    for (const auto& c : cases) {
        Bytes ek = keys.ek;
        setField(ek, c.field, c.value);
        Bytes ct(kCt, 0xAA), ss(32, 0xBB);
        EXPECT_EQ(mlkem768_encaps(ct.data(), ss.data(), ek.data(), m.data()), c.expected)
            << "field " << c.field << " value " << c.value;
        if (c.expected != 0) {
            EXPECT_EQ(ct, Bytes(kCt, 0xAA));
            EXPECT_EQ(ss, Bytes(32, 0xBB));
        }
    }
    // ρ is not checked: any bytes are a valid seed for the matrix.
    Bytes ek = keys.ek;
    std::fill(ek.begin() + 1152, ek.end(), 0xFF);
    Bytes ct(kCt), ss(32);
    EXPECT_EQ(mlkem768_encaps(ct.data(), ss.data(), ek.data(), m.data()), 0);
}

TEST(MlKem768, DecapsulationKeyHashCheck) {
    const Keys keys = keypair(Bytes(64, 0x33));
    Bytes ct(kCt), ss(32);
    ASSERT_EQ(mlkem768_encaps(ct.data(), ss.data(), keys.ek.data(), Bytes(32, 0x44).data()), 0);

    // Any byte of the embedded key or of its hash: -5, output untouched.
    for (size_t at : {size_t(1152), size_t(1700), size_t(2335), size_t(2336), size_t(2367)}) {
        Bytes dk = keys.dk;
        dk[at] ^= 0x80;
        Bytes out(32, 0xCC);
        EXPECT_EQ(mlkem768_decaps(out.data(), ct.data(), dk.data()), MLKEM768_BAD_SECRET_KEY) << at;
        EXPECT_EQ(out, Bytes(32, 0xCC)) << at;
    }

    // ŝ is not covered by the hash: decryption goes wrong and the rejection secret comes out.
    Bytes dk = keys.dk;
    dk[10] ^= 0x01;
    Bytes out(32);
    EXPECT_EQ(mlkem768_decaps(out.data(), ct.data(), dk.data()), 0);
    Bytes zc(dk.begin() + 2368, dk.end());
    zc.insert(zc.end(), ct.begin(), ct.end());
    Bytes rejection(32);
    shake256(rejection.data(), 32, zc.data(), zc.size());
    EXPECT_EQ(out, rejection);
    EXPECT_NE(out, ss);

    // z is not covered either; it matters only for a ciphertext that is rejected.
    dk = keys.dk;
    dk[2399] ^= 0x01;
    EXPECT_EQ(mlkem768_decaps(out.data(), ct.data(), dk.data()), 0);
    EXPECT_EQ(out, ss);
    ct[5] ^= 0x01;
    EXPECT_EQ(mlkem768_decaps(out.data(), ct.data(), dk.data()), 0);
    zc.assign(dk.begin() + 2368, dk.end());
    zc.insert(zc.end(), ct.begin(), ct.end());
    shake256(rejection.data(), 32, zc.data(), zc.size());
    EXPECT_EQ(out, rejection);
}

TEST(MlKem768, CiphertextForAnotherKeyGivesAnUnsharedSecret) {
    const Keys alice = keypair(Bytes(64, 0x01)), bob = keypair(Bytes(64, 0x02));
    Bytes ct(kCt), ss(32), out(32);
    ASSERT_EQ(mlkem768_encaps(ct.data(), ss.data(), alice.ek.data(), Bytes(32, 0x03).data()), 0);
    EXPECT_EQ(mlkem768_decaps(out.data(), ct.data(), bob.dk.data()), 0);
    EXPECT_NE(out, ss);
}

}  // namespace
