#include "connect/engine/keccak.h"

#include <gtest/gtest.h>

#include "connect/engine/engine_test_support.h"

using namespace kn::engine_test;

namespace {

// Every input length from empty to three rates plus one, against hashlib's outputs (their first
// 16 bytes): this walks each padding case (empty, one short of a block, exact multiples of the rate).
TEST(Keccak, EveryInputLengthUpToThreeRatesMatchesHashlib) {
    const auto vectors = loadVectors("keccak_vectors.json");
    const Bytes message = fromHex(vectors["message"].get<std::string>());
    struct Case {
        const char* name;
        uint32_t rate;
        void (*run)(uint8_t* out, const uint8_t* in, uint64_t length);
    };
    const Case cases[] = {
        {"sha3_256", 136, [](uint8_t* out, const uint8_t* in, uint64_t n) { sha3_256(out, in, n); }},
        {"sha3_512", 72, [](uint8_t* out, const uint8_t* in, uint64_t n) { sha3_512(out, in, n); }},
        {"shake128", 168,
         [](uint8_t* out, const uint8_t* in, uint64_t n) {
             keccak_state state;
             shake128_absorb(&state, in, n);
             shake128_squeeze_blocks(out, 1, &state);
         }},
        {"shake256", 136, [](uint8_t* out, const uint8_t* in, uint64_t n) { shake256(out, 16, in, n); }},
    };
    for (const auto& c : cases) {
        const auto& expected = vectors[c.name];
        ASSERT_EQ(expected.size(), 3 * c.rate + 2) << c.name;
        for (size_t length = 0; length < expected.size(); ++length) {
            uint8_t out[168] = {};
            // An empty input may come without a buffer at all.
            c.run(out, length ? message.data() : nullptr, length);
            ASSERT_EQ(toHex(out, 16), expected[length].get<std::string>()) << c.name << " length " << length;
        }
    }
}

TEST(Keccak, Shake128BlocksOneAtATimeEqualSeveralAtOnce) {
    const auto vectors = loadVectors("keccak_vectors.json");
    const Bytes message = fromHex(vectors["message"].get<std::string>());
    const std::string stream = vectors["shake128_stream"].get<std::string>();

    keccak_state together, single;
    shake128_absorb(&together, message.data(), 200);
    shake128_absorb(&single, message.data(), 200);
    Bytes all(4 * 168), oneByOne(4 * 168);
    shake128_squeeze_blocks(all.data(), 4, &together);
    for (int i = 0; i < 4; ++i) shake128_squeeze_blocks(oneByOne.data() + i * 168, 1, &single);
    EXPECT_EQ(toHex(all), stream);
    EXPECT_EQ(toHex(oneByOne), stream);
}

// Outputs of every length up to three blocks plus one are prefixes of the long hashlib stream, which
// covers a final partial block after zero, one and three whole ones.
TEST(Keccak, Shake256OutputOfAnyLengthIsAPrefixOfTheStream) {
    const auto vectors = loadVectors("keccak_vectors.json");
    const Bytes message = fromHex(vectors["message"].get<std::string>());
    const std::string stream = vectors["shake256_stream"].get<std::string>();
    for (size_t length = 0; length <= 3 * 136 + 1; ++length) {
        Bytes out(length + 1, 0xA5);
        shake256(out.data(), length, message.data(), 200);
        ASSERT_EQ(toHex(out.data(), length), stream.substr(0, 2 * length)) << length;
        ASSERT_EQ(out[length], 0xA5) << "wrote past the requested length " << length;
    }
}

}  // namespace
