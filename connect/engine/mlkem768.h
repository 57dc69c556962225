// ML-KEM-768 (FIPS 203, final standard) in its deterministic form: the caller hands in every random
// byte and the module never draws randomness. All byte formats are the standard's, so any conforming
// implementation interoperates. Used by the own transport's key agreement and by the LAN channel.
//
// Contracts shared by the three functions:
// - fixed-size arguments; the length checks of FIPS 203 are the caller's, the modulus check (encaps)
//   and the hash check (decaps) are made here;
// - a non-zero result is a failure, and then nothing was written to the outputs;
// - all working storage lives on the function's own stack and is wiped before it returns, but the
//   callers' buffers are never cleared: wiping seeds, decapsulation keys and secrets is the caller's job;
// - no shared state: any number of threads may call at once.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    MLKEM768_SEED_BYTES = 64,          // d (32), then z (32)
    MLKEM768_ENCAPS_SEED_BYTES = 32,   // m
    MLKEM768_PUBLIC_KEY_BYTES = 1184,  // encapsulation key: ByteEncode12(t̂), then ρ
    MLKEM768_SECRET_KEY_BYTES = 2400,  // ByteEncode12(ŝ), encapsulation key, H(ek), z
    MLKEM768_CIPHERTEXT_BYTES = 1088,  // ByteEncode10(Compress10(u)), ByteEncode4(Compress4(v))
    MLKEM768_SHARED_SECRET_BYTES = 32,
};

enum {
    MLKEM768_BAD_PUBLIC_KEY = -4,  // a twelve-bit field of the encapsulation key holds 3329 or more
    MLKEM768_BAD_SECRET_KEY = -5,  // the stored hash does not match the embedded encapsulation key
};

// Key generation from d ‖ z. Always 0.
int mlkem768_keypair(uint8_t encaps_key[1184], uint8_t decaps_key[2400], const uint8_t seed[64]);

// Encapsulation to encaps_key with the randomness m. 0, or MLKEM768_BAD_PUBLIC_KEY.
int mlkem768_encaps(uint8_t ciphertext[1088], uint8_t shared_secret[32], const uint8_t encaps_key[1184],
                    const uint8_t seed[32]);

// Decapsulation. 0, or MLKEM768_BAD_SECRET_KEY. A wrong ciphertext is not an error: it yields the
// implicit-rejection secret SHAKE-256(z ‖ ciphertext), which the other side does not share.
int mlkem768_decaps(uint8_t shared_secret[32], const uint8_t ciphertext[1088], const uint8_t decaps_key[2400]);

#ifdef __cplusplus
}
#endif
