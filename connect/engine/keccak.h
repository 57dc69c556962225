// Keccak hashes for the post-quantum key encapsulation: SHA3-256, SHA3-512, SHAKE-128 and SHAKE-256 of
// FIPS 202, and nothing more. Every input is absorbed in one call; only SHAKE-128 is split into an absorb
// and repeated block squeezes, because the matrix sampler pulls its stream a block at a time.
//
// None of these functions can fail. Any input length is accepted, including zero. The one-shot functions
// keep their state on their own stack and wipe it before returning; a caller-owned `keccak_state` is the
// caller's to wipe. No shared state: any thread may call, one thread per caller-owned state at a time.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The Keccak-f[1600] state: 25 lanes, byte 8i..8i+7 of the stream in lane i, little-endian. No position
// or rate is kept with it: absorbing always starts fresh and squeezing always permutes before reading.
typedef struct keccak_state {
    uint64_t s[25];
} keccak_state;

enum {
    KECCAK_SHA3_256_RATE = 136,
    KECCAK_SHA3_512_RATE = 72,
    KECCAK_SHAKE128_RATE = 168,
    KECCAK_SHAKE256_RATE = 136,
};

// The 24-round permutation, in place.
void keccak_f1600(keccak_state *state);

// Zeroes the state and absorbs the whole input with the given rate (a multiple of 8, at most 200) and
// domain byte (0x06 for SHA3, 0x1F for SHAKE), padding included. The state is then ready to squeeze; no
// permutation follows the last block.
void keccak_absorb(keccak_state *state, uint32_t rate, const uint8_t *input, uint64_t input_length, uint8_t domain);

// Writes output_length bytes: one permutation per rate bytes (also before a final partial block).
void keccak_squeeze(uint8_t *output, uint64_t output_length, keccak_state *state, uint32_t rate);

// SHAKE-128 split for the matrix sampler: absorb once, then squeeze whole 168-byte blocks.
void shake128_absorb(keccak_state *state, const uint8_t *input, uint64_t input_length);
void shake128_squeeze_blocks(uint8_t *output, uint64_t blocks, keccak_state *state);

void shake256(uint8_t *output, uint64_t output_length, const uint8_t *input, uint64_t input_length);
void sha3_256(uint8_t output[32], const uint8_t *input, uint64_t input_length);
void sha3_512(uint8_t output[64], const uint8_t *input, uint64_t input_length);

#ifdef __cplusplus
}
#endif
