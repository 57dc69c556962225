// Keccak-f[1600] and the four FIPS 202 instances that the key encapsulation uses.
#include "connect/engine/keccak.h"

#include <mbedtls/platform_util.h>
#include <string.h>

static const uint64_t KECCAK_RC[24] = {
    UINT64_C(0x0000000000000001), UINT64_C(0x0000000000008082), UINT64_C(0x800000000000808a),
    UINT64_C(0x8000000080008000), UINT64_C(0x000000000000808b), UINT64_C(0x0000000080000001),
    UINT64_C(0x8000000080008081), UINT64_C(0x8000000000008009), UINT64_C(0x000000000000008a),
    UINT64_C(0x0000000000000088), UINT64_C(0x0000000080008009), UINT64_C(0x000000008000000a),
    UINT64_C(0x000000008000808b), UINT64_C(0x800000000000008b), UINT64_C(0x8000000000008089),
    UINT64_C(0x8000000000008003), UINT64_C(0x8000000000008002), UINT64_C(0x8000000000000080),
    UINT64_C(0x000000000000800a), UINT64_C(0x800000008000000a), UINT64_C(0x8000000080008081),
    UINT64_C(0x8000000000008080), UINT64_C(0x0000000080000001), UINT64_C(0x8000000080008008),
};

static inline uint64_t rol64(uint64_t x, unsigned n) {
    return (x << n) | (x >> ((64 - n) & 63));
}

// The lanes stay in locals for all 24 rounds (the compiler keeps most of them in registers); θ, ρ and π
// are fused into one pass that writes the b lanes, χ and ι write the a lanes back.
void keccak_f1600(keccak_state *state) {
    uint64_t a00 = state->s[0];
    uint64_t a01 = state->s[1];
    uint64_t a02 = state->s[2];
    uint64_t a03 = state->s[3];
    uint64_t a04 = state->s[4];
    uint64_t a05 = state->s[5];
    uint64_t a06 = state->s[6];
    uint64_t a07 = state->s[7];
    uint64_t a08 = state->s[8];
    uint64_t a09 = state->s[9];
    uint64_t a10 = state->s[10];
    uint64_t a11 = state->s[11];
    uint64_t a12 = state->s[12];
    uint64_t a13 = state->s[13];
    uint64_t a14 = state->s[14];
    uint64_t a15 = state->s[15];
    uint64_t a16 = state->s[16];
    uint64_t a17 = state->s[17];
    uint64_t a18 = state->s[18];
    uint64_t a19 = state->s[19];
    uint64_t a20 = state->s[20];
    uint64_t a21 = state->s[21];
    uint64_t a22 = state->s[22];
    uint64_t a23 = state->s[23];
    uint64_t a24 = state->s[24];
    uint64_t c0, c1, c2, c3, c4, d0, d1, d2, d3, d4;
    uint64_t b00, b01, b02, b03, b04, b05, b06, b07, b08, b09, b10, b11, b12, b13, b14, b15, b16, b17, b18, b19, b20,
        b21, b22, b23, b24;
    for (unsigned round = 0; round < 24; ++round) {
        c0 = a00 ^ a05 ^ a10 ^ a15 ^ a20;
        c1 = a01 ^ a06 ^ a11 ^ a16 ^ a21;
        c2 = a02 ^ a07 ^ a12 ^ a17 ^ a22;
        c3 = a03 ^ a08 ^ a13 ^ a18 ^ a23;
        c4 = a04 ^ a09 ^ a14 ^ a19 ^ a24;
        d0 = c4 ^ rol64(c1, 1);
        d1 = c0 ^ rol64(c2, 1);
        d2 = c1 ^ rol64(c3, 1);
        d3 = c2 ^ rol64(c4, 1);
        d4 = c3 ^ rol64(c0, 1);
        b00 = a00 ^ d0;
        b01 = rol64(a06 ^ d1, 44);
        b02 = rol64(a12 ^ d2, 43);
        b03 = rol64(a18 ^ d3, 21);
        b04 = rol64(a24 ^ d4, 14);
        b05 = rol64(a03 ^ d3, 28);
        b06 = rol64(a09 ^ d4, 20);
        b07 = rol64(a10 ^ d0, 3);
        b08 = rol64(a16 ^ d1, 45);
        b09 = rol64(a22 ^ d2, 61);
        b10 = rol64(a01 ^ d1, 1);
        b11 = rol64(a07 ^ d2, 6);
        b12 = rol64(a13 ^ d3, 25);
        b13 = rol64(a19 ^ d4, 8);
        b14 = rol64(a20 ^ d0, 18);
        b15 = rol64(a04 ^ d4, 27);
        b16 = rol64(a05 ^ d0, 36);
        b17 = rol64(a11 ^ d1, 10);
        b18 = rol64(a17 ^ d2, 15);
        b19 = rol64(a23 ^ d3, 56);
        b20 = rol64(a02 ^ d2, 62);
        b21 = rol64(a08 ^ d3, 55);
        b22 = rol64(a14 ^ d4, 39);
        b23 = rol64(a15 ^ d0, 41);
        b24 = rol64(a21 ^ d1, 2);
        a00 = b00 ^ (~b01 & b02);
        a01 = b01 ^ (~b02 & b03);
        a02 = b02 ^ (~b03 & b04);
        a03 = b03 ^ (~b04 & b00);
        a04 = b04 ^ (~b00 & b01);
        a05 = b05 ^ (~b06 & b07);
        a06 = b06 ^ (~b07 & b08);
        a07 = b07 ^ (~b08 & b09);
        a08 = b08 ^ (~b09 & b05);
        a09 = b09 ^ (~b05 & b06);
        a10 = b10 ^ (~b11 & b12);
        a11 = b11 ^ (~b12 & b13);
        a12 = b12 ^ (~b13 & b14);
        a13 = b13 ^ (~b14 & b10);
        a14 = b14 ^ (~b10 & b11);
        a15 = b15 ^ (~b16 & b17);
        a16 = b16 ^ (~b17 & b18);
        a17 = b17 ^ (~b18 & b19);
        a18 = b18 ^ (~b19 & b15);
        a19 = b19 ^ (~b15 & b16);
        a20 = b20 ^ (~b21 & b22);
        a21 = b21 ^ (~b22 & b23);
        a22 = b22 ^ (~b23 & b24);
        a23 = b23 ^ (~b24 & b20);
        a24 = b24 ^ (~b20 & b21);
        a00 ^= KECCAK_RC[round];
    }
    state->s[0] = a00;
    state->s[1] = a01;
    state->s[2] = a02;
    state->s[3] = a03;
    state->s[4] = a04;
    state->s[5] = a05;
    state->s[6] = a06;
    state->s[7] = a07;
    state->s[8] = a08;
    state->s[9] = a09;
    state->s[10] = a10;
    state->s[11] = a11;
    state->s[12] = a12;
    state->s[13] = a13;
    state->s[14] = a14;
    state->s[15] = a15;
    state->s[16] = a16;
    state->s[17] = a17;
    state->s[18] = a18;
    state->s[19] = a19;
    state->s[20] = a20;
    state->s[21] = a21;
    state->s[22] = a22;
    state->s[23] = a23;
    state->s[24] = a24;
}

// Whole blocks go in as lanes straight from the input (the host is little-endian, as the lane order of
// FIPS 202 is); only the final partial block is staged in a temporary, which is then wiped because it
// may hold secret input.
void keccak_absorb(keccak_state *state, uint32_t rate, const uint8_t *input, uint64_t input_length, uint8_t domain) {
    const unsigned lanes = rate / 8;
    memset(state->s, 0, sizeof state->s);
    while (input_length >= rate) {
        for (unsigned i = 0; i < lanes; ++i) {
            uint64_t lane;
            memcpy(&lane, input + 8 * i, 8);
            state->s[i] ^= lane;
        }
        keccak_f1600(state);
        input += rate;
        input_length -= rate;
    }
    uint64_t block[25];
    memset(block, 0, sizeof block);
    if (input_length > 0) memcpy(block, input, (size_t)input_length);
    ((uint8_t *)block)[input_length] ^= domain;
    ((uint8_t *)block)[rate - 1] ^= 0x80;
    for (unsigned i = 0; i < lanes; ++i) state->s[i] ^= block[i];
    mbedtls_platform_zeroize(block, sizeof block);
}

void keccak_squeeze(uint8_t *output, uint64_t output_length, keccak_state *state, uint32_t rate) {
    while (output_length >= rate) {
        keccak_f1600(state);
        memcpy(output, state->s, rate);
        output += rate;
        output_length -= rate;
    }
    if (output_length > 0) {
        uint8_t block[200];
        keccak_f1600(state);
        memcpy(block, state->s, rate);
        memcpy(output, block, (size_t)output_length);
        mbedtls_platform_zeroize(block, sizeof block);
    }
}

void shake128_absorb(keccak_state *state, const uint8_t *input, uint64_t input_length) {
    keccak_absorb(state, KECCAK_SHAKE128_RATE, input, input_length, 0x1F);
}

void shake128_squeeze_blocks(uint8_t *output, uint64_t blocks, keccak_state *state) {
    for (uint64_t i = 0; i < blocks; ++i) {
        keccak_f1600(state);
        memcpy(output + i * KECCAK_SHAKE128_RATE, state->s, KECCAK_SHAKE128_RATE);
    }
}

void shake256(uint8_t *output, uint64_t output_length, const uint8_t *input, uint64_t input_length) {
    keccak_state state;
    keccak_absorb(&state, KECCAK_SHAKE256_RATE, input, input_length, 0x1F);
    keccak_squeeze(output, output_length, &state, KECCAK_SHAKE256_RATE);
    mbedtls_platform_zeroize(&state, sizeof state);
}

void sha3_256(uint8_t output[32], const uint8_t *input, uint64_t input_length) {
    keccak_state state;
    keccak_absorb(&state, KECCAK_SHA3_256_RATE, input, input_length, 0x06);
    keccak_f1600(&state);
    memcpy(output, state.s, 32);
    mbedtls_platform_zeroize(&state, sizeof state);
}

void sha3_512(uint8_t output[64], const uint8_t *input, uint64_t input_length) {
    keccak_state state;
    keccak_absorb(&state, KECCAK_SHA3_512_RATE, input, input_length, 0x06);
    keccak_f1600(&state);
    memcpy(output, state.s, 64);
    mbedtls_platform_zeroize(&state, sizeof state);
}
