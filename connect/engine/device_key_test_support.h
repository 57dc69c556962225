#pragma once
// A device key for the engine's tests: P-256 through Mbed TLS, signing as the program's device key does.

#include <mbedtls/ctr_drbg.h>
#include <mbedtls/ecdsa.h>
#include <mbedtls/entropy.h>
#include <mbedtls/sha256.h>

#include <cstdint>
#include <vector>

namespace kn::engine_test {

using Bytes = std::vector<uint8_t>;

struct DeviceKey {
    mbedtls_entropy_context entropy;
    mbedtls_ctr_drbg_context drbg;
    mbedtls_ecdsa_context ecdsa;
    Bytes publicKey;  // X then Y
    bool ok = true;   // every Mbed TLS call succeeded

    DeviceKey() {
        mbedtls_entropy_init(&entropy);
        mbedtls_ctr_drbg_init(&drbg);
        mbedtls_ecdsa_init(&ecdsa);
        ok = ok && (mbedtls_ctr_drbg_seed(&drbg, mbedtls_entropy_func, &entropy, nullptr, 0)) == 0;
        ok = ok && (mbedtls_ecdsa_genkey(&ecdsa, MBEDTLS_ECP_DP_SECP256R1, mbedtls_ctr_drbg_random, &drbg)) == 0;
        uint8_t raw[65];
        size_t length = 0;
        ok = ok && (mbedtls_ecp_point_write_binary(&ecdsa.grp, &ecdsa.Q, MBEDTLS_ECP_PF_UNCOMPRESSED, &length, raw, sizeof raw)) == 0;
        publicKey.assign(raw + 1, raw + 65);
    }
    ~DeviceKey() {
        mbedtls_ecdsa_free(&ecdsa);
        mbedtls_ctr_drbg_free(&drbg);
        mbedtls_entropy_free(&entropy);
    }
    Bytes sign(const Bytes& message) {
        uint8_t digest[32];
        ok = ok && (mbedtls_sha256_ret(message.data(), message.size(), digest, 0)) == 0;
        uint8_t signature[MBEDTLS_ECDSA_MAX_LEN];
        size_t length = 0;
        ok = ok && (mbedtls_ecdsa_write_signature(&ecdsa, MBEDTLS_MD_SHA256, digest, sizeof digest, signature,
                                                &length, mbedtls_ctr_drbg_random, &drbg)) == 0;
        return Bytes(signature, signature + length);
    }
};

}  // namespace kn::engine_test
