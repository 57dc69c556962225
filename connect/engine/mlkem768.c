// ML-KEM-768: FIPS 203 Algorithms 16 to 18 with K-PKE inside them and the input checks of 7.2 and 7.3.
//
// Arithmetic notes for a reviewer:
// - coefficients are signed 16-bit; Montgomery arithmetic with R = 2^16 and q⁻¹ = −3327;
// - the forward NTT defers all reductions (inputs within ±q stay within ±8q) and is followed by one
//   Barrett pass, so the cached base multiplication below can sum three products of a row in 32 bits
//   and reduce once;
// - the base multiplication leaves a factor R⁻¹, removed by a multiplication by 1353 (2^32 mod q) in key
//   generation and by the 1441 (2^32 / 128 mod q) scaling of the inverse NTT elsewhere;
// - every polynomial is brought to [0, q) before it is encoded or compressed.
// Constant time: no secret-dependent branch or table index outside the matrix sampler, which reads only
// public bytes; comparisons run over their whole length and give a mask.
#include "connect/engine/mlkem768.h"

#include <mbedtls/platform_util.h>
#include <stddef.h>
#include <string.h>

#include "connect/engine/keccak.h"

#define MLKEM_N 256
#define MLKEM_Q 3329
#define MLKEM_K 3
#define POLY_BYTES 384
#define POLYVEC_BYTES (MLKEM_K * POLY_BYTES)
#define POLYVEC_COMPRESSED_BYTES (MLKEM_K * 320)
#define POLY_COMPRESSED_BYTES 128
#define QINV (-3327)
#define NOISE_BYTES 128  // 64 · η with η1 = η2 = 2
#define XOF_BLOCK 168

typedef struct {
    int16_t c[MLKEM_N];
} poly;

typedef struct {
    poly p[MLKEM_K];
} polyvec;

// For each polynomial and pair j: the odd coefficient times the pair's γ, so that a row product needs
// no per-pair twiddle multiplication and a vector's cache serves all three rows.
typedef struct {
    int16_t c[MLKEM_K][MLKEM_N / 2];
} polyvec_cache;

#define wipe(p, n) mbedtls_platform_zeroize((p), (n))

// ζ^BitRev7(i) · R mod q, centred. Entries 64..127 are the γ of the pair products (and their negatives).
static const int16_t zetas[128] = {
    -1044, -758,  -359,  -1517, 1493,  1422,  287,   202,   -171,  622,  1577,  182,   962,   -1202, -1474, 1468,
    573,   -1325, 264,   383,   -829,  1458,  -1602, -130,  -681,  1017, 732,   608,   -1542, 411,   -205,  -1571,
    1223,  652,   -552,  1015,  -1293, 1491,  -282,  -1544, 516,   -8,   -320,  -666,  -1618, -1162, 126,   1469,
    -853,  -90,   -271,  830,   107,   -1421, -247,  -951,  -398,  961,  -1508, -725,  448,   -1065, 677,   -1275,
    -1103, 430,   555,   843,   -1251, 871,   1550,  105,   422,   587,  177,   -235,  -291,  -460,  1574,  1653,
    -246,  778,   1159,  -147,  -777,  1483,  -602,  1119,  -1590, 644,  -872,  349,   418,   329,   -156,  -75,
    817,   1097,  603,   610,   1322,  -1285, -1465, 384,   -1215, -136, 1218,  -1335, -874,  220,   -1187, -1659,
    -1185, -1530, -1278, 794,   -1510, -854,  -870,  478,   -108,  -308, 996,   991,   958,   -1460, 1522,  1628,
};

// --- constant-time helpers ---

// Keeps the optimiser from reasoning about a value (and so from turning mask arithmetic into a branch).
static inline uint32_t value_barrier(uint32_t x) {
    __asm__("" : "+r"(x));
    return x;
}

// 0x00 when the byte strings are equal, 0xFF otherwise; no early exit. The XOR accumulator goes on both
// sides of the mask behind a barrier, so the mask cannot be recognised as a comparison result.
static uint8_t differ_mask(const uint8_t *a, const uint8_t *b, size_t n) {
    uint8_t any = 0, acc = 0;
    for (size_t i = 0; i < n; ++i) {
        uint8_t d = a[i] ^ b[i];
        any |= d;
        acc ^= d;
    }
    uint32_t x = value_barrier(any);
    uint32_t mask = 0u - ((x | (0u - x)) >> 31);
    uint32_t hidden = value_barrier((mask & 0xFF) ^ acc);
    return (uint8_t)(hidden ^ acc);
}

// --- reductions ---

static inline int16_t montgomery_reduce(int32_t a) {
    int16_t t = (int16_t)((int16_t)a * QINV);
    return (int16_t)((a - (int32_t)t * MLKEM_Q) >> 16);
}

static inline int16_t fqmul(int16_t a, int16_t b) {
    return montgomery_reduce((int32_t)a * b);
}

// Centred representative of a; every signed 16-bit input is allowed.
static inline int16_t barrett_reduce(int16_t a) {
    int16_t t = (int16_t)(((int32_t)20159 * a + (1 << 25)) >> 26);
    return (int16_t)(a - t * MLKEM_Q);
}

// Canonical representative in [0, q), without a branch.
static inline int16_t canonical(int16_t a) {
    int16_t r = barrett_reduce(a);
    return (int16_t)(r + ((r >> 15) & MLKEM_Q));
}

static void poly_reduce(poly *r) {
    for (int i = 0; i < MLKEM_N; ++i) r->c[i] = barrett_reduce(r->c[i]);
}

static void poly_canonical(poly *r) {
    for (int i = 0; i < MLKEM_N; ++i) r->c[i] = canonical(r->c[i]);
}

// --- NTT ---

// Cooley–Tukey, seven layers, output in bit-reversed order as FIPS 203 has it; reductions deferred,
// then one Barrett pass.
static void poly_ntt(poly *p) {
    int16_t *r = p->c;
    unsigned k = 1;
    for (unsigned len = 128; len >= 2; len >>= 1) {
        for (unsigned start = 0; start < MLKEM_N; start += 2 * len) {
            int16_t zeta = zetas[k++];
            for (unsigned j = start; j < start + len; ++j) {
                int16_t t = fqmul(zeta, r[j + len]);
                r[j + len] = (int16_t)(r[j] - t);
                r[j] = (int16_t)(r[j] + t);
            }
        }
    }
    poly_reduce(p);
}

// Scaling by 1441 first applies 128⁻¹ and cancels the R⁻¹ of the base multiplication; then the seven
// Gentleman–Sande layers, Barrett-reducing the sums so nothing leaves the 16-bit range.
static void poly_invntt(poly *p) {
    int16_t *r = p->c;
    for (int j = 0; j < MLKEM_N; ++j) r[j] = fqmul(r[j], 1441);
    unsigned k = 127;
    for (unsigned len = 2; len <= 128; len <<= 1) {
        for (unsigned start = 0; start < MLKEM_N; start += 2 * len) {
            int16_t zeta = zetas[k--];
            for (unsigned j = start; j < start + len; ++j) {
                int16_t t = r[j];
                r[j] = barrett_reduce((int16_t)(t + r[j + len]));
                r[j + len] = fqmul(zeta, (int16_t)(r[j + len] - t));
            }
        }
    }
}

static void polyvec_cache_make(polyvec_cache *cache, const polyvec *b) {
    for (int k = 0; k < MLKEM_K; ++k) {
        for (int i = 0; i < 64; ++i) {
            cache->c[k][2 * i] = fqmul(b->p[k].c[4 * i + 1], zetas[64 + i]);
            cache->c[k][2 * i + 1] = fqmul(b->p[k].c[4 * i + 3], (int16_t)-zetas[64 + i]);
        }
    }
}

// r = Σj a[j] ∘ b[j] in the NTT domain, times R⁻¹. The three products are summed in 32 bits (at most
// 3 · (4095 · 1665 + 4095 · 3328), well inside Montgomery reduction's ±2^15 · q) and reduced once.
static void polyvec_row_product(poly *r, const polyvec *a, const polyvec *b, const polyvec_cache *cache) {
    for (int j = 0; j < MLKEM_N / 2; ++j) {
        int32_t even = 0, odd = 0;
        for (int k = 0; k < MLKEM_K; ++k) {
            int32_t a0 = a->p[k].c[2 * j], a1 = a->p[k].c[2 * j + 1];
            int32_t b0 = b->p[k].c[2 * j], b1 = b->p[k].c[2 * j + 1];
            even += a0 * b0 + a1 * cache->c[k][j];
            odd += a0 * b1 + a1 * b0;
        }
        r->c[2 * j] = montgomery_reduce(even);
        r->c[2 * j + 1] = montgomery_reduce(odd);
    }
}

// --- encoding and compression ---

static void poly_encode12(uint8_t r[POLY_BYTES], const poly *a) {
    for (int i = 0; i < MLKEM_N / 2; ++i) {
        uint16_t t0 = (uint16_t)a->c[2 * i], t1 = (uint16_t)a->c[2 * i + 1];
        r[3 * i] = (uint8_t)t0;
        r[3 * i + 1] = (uint8_t)((t0 >> 8) | (t1 << 4));
        r[3 * i + 2] = (uint8_t)(t1 >> 4);
    }
}

// Raw twelve-bit values, not reduced: callers either checked them (encapsulation key) or rely on the
// arithmetic being correct modulo q for any value below 4096 (decapsulation key).
static void poly_decode12(poly *r, const uint8_t a[POLY_BYTES]) {
    for (int i = 0; i < MLKEM_N / 2; ++i) {
        r->c[2 * i] = (int16_t)((a[3 * i] | ((uint16_t)a[3 * i + 1] << 8)) & 0xFFF);
        r->c[2 * i + 1] = (int16_t)(((a[3 * i + 1] >> 4) | ((uint16_t)a[3 * i + 2] << 4)) & 0xFFF);
    }
}

static void polyvec_encode12(uint8_t r[POLYVEC_BYTES], const polyvec *a) {
    for (int k = 0; k < MLKEM_K; ++k) poly_encode12(r + k * POLY_BYTES, &a->p[k]);
}

static void polyvec_decode12(polyvec *r, const uint8_t a[POLYVEC_BYTES]) {
    for (int k = 0; k < MLKEM_K; ++k) poly_decode12(&r->p[k], a + k * POLY_BYTES);
}

// Compress_d for x in [0, q) by multiplication and shift; each equals round(2^d · x / q) mod 2^d.
static inline uint32_t compress1(int16_t x) {
    return (((uint32_t)x * 1290168u + (1u << 30)) >> 31) & 1u;
}
static inline uint32_t compress4(int16_t x) {
    return (((uint32_t)x * 1290160u + (1u << 27)) >> 28) & 15u;
}
static inline uint32_t compress10(int16_t x) {
    return (uint32_t)((((uint64_t)(uint32_t)x * 2642263040u + (UINT64_C(1) << 32)) >> 33) & 1023u);
}

static void polyvec_compress10(uint8_t r[POLYVEC_COMPRESSED_BYTES], const polyvec *a) {
    for (int k = 0; k < MLKEM_K; ++k) {
        for (int i = 0; i < MLKEM_N / 4; ++i) {
            uint32_t t[4];
            for (int j = 0; j < 4; ++j) t[j] = compress10(a->p[k].c[4 * i + j]);
            uint8_t *o = r + k * 320 + 5 * i;
            o[0] = (uint8_t)t[0];
            o[1] = (uint8_t)((t[0] >> 8) | (t[1] << 2));
            o[2] = (uint8_t)((t[1] >> 6) | (t[2] << 4));
            o[3] = (uint8_t)((t[2] >> 4) | (t[3] << 6));
            o[4] = (uint8_t)(t[3] >> 2);
        }
    }
}

static void polyvec_decompress10(polyvec *r, const uint8_t a[POLYVEC_COMPRESSED_BYTES]) {
    for (int k = 0; k < MLKEM_K; ++k) {
        for (int i = 0; i < MLKEM_N / 4; ++i) {
            const uint8_t *b = a + k * 320 + 5 * i;
            uint32_t t[4];
            t[0] = (b[0] | ((uint32_t)b[1] << 8)) & 0x3FF;
            t[1] = ((b[1] >> 2) | ((uint32_t)b[2] << 6)) & 0x3FF;
            t[2] = ((b[2] >> 4) | ((uint32_t)b[3] << 4)) & 0x3FF;
            t[3] = ((b[3] >> 6) | ((uint32_t)b[4] << 2)) & 0x3FF;
            for (int j = 0; j < 4; ++j) r->p[k].c[4 * i + j] = (int16_t)((t[j] * MLKEM_Q + 512) >> 10);
        }
    }
}

static void poly_compress4(uint8_t r[POLY_COMPRESSED_BYTES], const poly *a) {
    for (int i = 0; i < MLKEM_N / 2; ++i) r[i] = (uint8_t)(compress4(a->c[2 * i]) | (compress4(a->c[2 * i + 1]) << 4));
}

static void poly_decompress4(poly *r, const uint8_t a[POLY_COMPRESSED_BYTES]) {
    for (int i = 0; i < MLKEM_N / 2; ++i) {
        r->c[2 * i] = (int16_t)(((uint32_t)(a[i] & 15) * MLKEM_Q + 8) >> 4);
        r->c[2 * i + 1] = (int16_t)(((uint32_t)(a[i] >> 4) * MLKEM_Q + 8) >> 4);
    }
}

// Message bits to coefficients: a set bit becomes 1665, by mask.
static void poly_from_message(poly *r, const uint8_t m[32]) {
    for (int i = 0; i < MLKEM_N; ++i) {
        int16_t mask = (int16_t) - (int16_t)((m[i / 8] >> (i % 8)) & 1);
        r->c[i] = (int16_t)(mask & ((MLKEM_Q + 1) / 2));
    }
}

static void poly_to_message(uint8_t m[32], const poly *a) {
    memset(m, 0, 32);
    for (int i = 0; i < MLKEM_N; ++i) m[i / 8] |= (uint8_t)(compress1(a->c[i]) << (i % 8));
}

// --- sampling ---

// SamplePolyCBD with η = 2 over 128 bytes.
static void poly_cbd2(poly *r, const uint8_t buf[NOISE_BYTES]) {
    for (int i = 0; i < MLKEM_N / 8; ++i) {
        uint32_t t = (uint32_t)buf[4 * i] | ((uint32_t)buf[4 * i + 1] << 8) | ((uint32_t)buf[4 * i + 2] << 16) |
                     ((uint32_t)buf[4 * i + 3] << 24);
        uint32_t d = (t & 0x55555555u) + ((t >> 1) & 0x55555555u);
        for (int j = 0; j < 8; ++j) {
            int16_t a = (int16_t)((d >> (4 * j)) & 3);
            int16_t b = (int16_t)((d >> (4 * j + 2)) & 3);
            r->c[8 * i + j] = (int16_t)(a - b);
        }
    }
}

// Up to four noise polynomials per call, PRF(σ, nonce) = SHAKE-256(σ ‖ nonce) with 128 bytes each.
static void sample_noise(poly *const out[], int count, const uint8_t sigma[32], uint8_t first_nonce) {
    uint8_t input[33];
    uint8_t buf[NOISE_BYTES];
    memcpy(input, sigma, 32);
    for (int i = 0; i < count; ++i) {
        input[32] = (uint8_t)(first_nonce + i);
        shake256(buf, sizeof buf, input, sizeof input);
        poly_cbd2(out[i], buf);
    }
    wipe(input, sizeof input);
    wipe(buf, sizeof buf);
}

// Rejection sampling of twelve-bit values below q. Variable time, but only over public bytes.
static unsigned reject_uniform(int16_t *r, unsigned have, const uint8_t *buf, unsigned length) {
    unsigned pos = 0;
    while (have < MLKEM_N && pos + 3 <= length) {
        uint16_t v0 = (uint16_t)((buf[pos] | ((uint16_t)buf[pos + 1] << 8)) & 0xFFF);
        uint16_t v1 = (uint16_t)((buf[pos + 1] >> 4) | ((uint16_t)buf[pos + 2] << 4));
        pos += 3;
        if (v0 < MLKEM_Q) r[have++] = (int16_t)v0;
        if (have < MLKEM_N && v1 < MLKEM_Q) r[have++] = (int16_t)v1;
    }
    return have;
}

// Â, row by row; entry (i, j) is SampleNTT of ρ ‖ j ‖ i, or of ρ ‖ i ‖ j for the transposed matrix that
// encryption needs. Entries go four at a time through independent SHAKE-128 states: three blocks first,
// then one block at a time for the entries still short of 256 coefficients.
static void sample_matrix(polyvec a[MLKEM_K], const uint8_t rho[32], int transposed) {
    keccak_state state[4];
    uint8_t buf[4][3 * XOF_BLOCK];
    uint8_t input[34];
    memcpy(input, rho, 32);
    for (int first = 0; first < MLKEM_K * MLKEM_K; first += 4) {
        int count = MLKEM_K * MLKEM_K - first < 4 ? MLKEM_K * MLKEM_K - first : 4;
        unsigned have[4] = {0, 0, 0, 0};
        int16_t *dest[4];
        for (int e = 0; e < count; ++e) {
            int i = (first + e) / MLKEM_K, j = (first + e) % MLKEM_K;
            dest[e] = a[i].p[j].c;
            input[32] = (uint8_t)(transposed ? i : j);
            input[33] = (uint8_t)(transposed ? j : i);
            shake128_absorb(&state[e], input, sizeof input);
            shake128_squeeze_blocks(buf[e], 3, &state[e]);
            have[e] = reject_uniform(dest[e], 0, buf[e], 3 * XOF_BLOCK);
        }
        for (;;) {
            int pending = 0;
            for (int e = 0; e < count; ++e) {
                if (have[e] >= MLKEM_N) continue;
                pending = 1;
                shake128_squeeze_blocks(buf[e], 1, &state[e]);
                have[e] = reject_uniform(dest[e], have[e], buf[e], XOF_BLOCK);
            }
            if (!pending) break;
        }
    }
    wipe(state, sizeof state);
    wipe(buf, sizeof buf);
    wipe(input, sizeof input);
}

// --- K-PKE ---

// Encryption of the 32-byte message under ek (its t̂ already modulus-checked) with the randomness coins.
static void pke_encrypt(uint8_t c[MLKEM768_CIPHERTEXT_BYTES], const uint8_t ek[MLKEM768_PUBLIC_KEY_BYTES],
                        const uint8_t m[32], const uint8_t coins[32]) {
    polyvec at[MLKEM_K];
    polyvec t, r, e1, u;
    polyvec_cache r_cache;
    poly e2, v, mu;

    sample_matrix(at, ek + POLYVEC_BYTES, 1);
    polyvec_decode12(&t, ek);
    poly *const noise_a[4] = {&r.p[0], &r.p[1], &r.p[2], &e1.p[0]};
    poly *const noise_b[3] = {&e1.p[1], &e1.p[2], &e2};
    sample_noise(noise_a, 4, coins, 0);
    sample_noise(noise_b, 3, coins, 4);

    for (int k = 0; k < MLKEM_K; ++k) poly_ntt(&r.p[k]);
    polyvec_cache_make(&r_cache, &r);

    for (int i = 0; i < MLKEM_K; ++i) {
        polyvec_row_product(&u.p[i], &at[i], &r, &r_cache);
        poly_invntt(&u.p[i]);
        for (int n = 0; n < MLKEM_N; ++n) u.p[i].c[n] = (int16_t)(u.p[i].c[n] + e1.p[i].c[n]);
        poly_canonical(&u.p[i]);
    }
    polyvec_row_product(&v, &t, &r, &r_cache);
    poly_invntt(&v);
    poly_from_message(&mu, m);
    for (int n = 0; n < MLKEM_N; ++n) v.c[n] = (int16_t)(v.c[n] + e2.c[n] + mu.c[n]);
    poly_canonical(&v);

    polyvec_compress10(c, &u);
    poly_compress4(c + POLYVEC_COMPRESSED_BYTES, &v);

    wipe(at, sizeof at);
    wipe(&t, sizeof t);
    wipe(&r, sizeof r);
    wipe(&e1, sizeof e1);
    wipe(&u, sizeof u);
    wipe(&r_cache, sizeof r_cache);
    wipe(&e2, sizeof e2);
    wipe(&v, sizeof v);
    wipe(&mu, sizeof mu);
}

// m = Compress1(v′ − NTT⁻¹(ŝ ∘ NTT(u′))).
static void pke_decrypt(uint8_t m[32], const uint8_t dk_pke[POLYVEC_BYTES],
                        const uint8_t c[MLKEM768_CIPHERTEXT_BYTES]) {
    polyvec u, s;
    polyvec_cache u_cache;
    poly v, w;

    polyvec_decompress10(&u, c);
    poly_decompress4(&v, c + POLYVEC_COMPRESSED_BYTES);
    for (int k = 0; k < MLKEM_K; ++k) poly_ntt(&u.p[k]);
    polyvec_cache_make(&u_cache, &u);
    polyvec_decode12(&s, dk_pke);
    polyvec_row_product(&w, &s, &u, &u_cache);
    poly_invntt(&w);
    for (int n = 0; n < MLKEM_N; ++n) w.c[n] = (int16_t)(v.c[n] - w.c[n]);
    poly_canonical(&w);
    poly_to_message(m, &w);

    wipe(&u, sizeof u);
    wipe(&s, sizeof s);
    wipe(&u_cache, sizeof u_cache);
    wipe(&v, sizeof v);
    wipe(&w, sizeof w);
}

// --- ML-KEM ---

int mlkem768_keypair(uint8_t encaps_key[MLKEM768_PUBLIC_KEY_BYTES], uint8_t decaps_key[MLKEM768_SECRET_KEY_BYTES],
                     const uint8_t seed[MLKEM768_SEED_BYTES]) {
    uint8_t d_k[33];
    uint8_t rho_sigma[64];
    polyvec a[MLKEM_K];
    polyvec s, e, t;
    polyvec_cache s_cache;

    // FIPS 203 binds k into the seed hash (the Kyber submission did not).
    memcpy(d_k, seed, 32);
    d_k[32] = MLKEM_K;
    sha3_512(rho_sigma, d_k, sizeof d_k);
    const uint8_t *rho = rho_sigma, *sigma = rho_sigma + 32;

    sample_matrix(a, rho, 0);
    poly *const noise_a[4] = {&s.p[0], &s.p[1], &s.p[2], &e.p[0]};
    poly *const noise_b[2] = {&e.p[1], &e.p[2]};
    sample_noise(noise_a, 4, sigma, 0);
    sample_noise(noise_b, 2, sigma, 4);
    for (int k = 0; k < MLKEM_K; ++k) {
        poly_ntt(&s.p[k]);
        poly_ntt(&e.p[k]);
    }
    polyvec_cache_make(&s_cache, &s);

    for (int i = 0; i < MLKEM_K; ++i) {
        polyvec_row_product(&t.p[i], &a[i], &s, &s_cache);
        for (int n = 0; n < MLKEM_N; ++n) t.p[i].c[n] = (int16_t)(fqmul(t.p[i].c[n], 1353) + e.p[i].c[n]);
        poly_canonical(&t.p[i]);
        poly_canonical(&s.p[i]);
    }

    polyvec_encode12(encaps_key, &t);
    memcpy(encaps_key + POLYVEC_BYTES, rho, 32);
    polyvec_encode12(decaps_key, &s);
    memcpy(decaps_key + POLYVEC_BYTES, encaps_key, MLKEM768_PUBLIC_KEY_BYTES);
    sha3_256(decaps_key + POLYVEC_BYTES + MLKEM768_PUBLIC_KEY_BYTES, encaps_key, MLKEM768_PUBLIC_KEY_BYTES);
    memcpy(decaps_key + POLYVEC_BYTES + MLKEM768_PUBLIC_KEY_BYTES + 32, seed + 32, 32);

    wipe(d_k, sizeof d_k);
    wipe(rho_sigma, sizeof rho_sigma);
    wipe(a, sizeof a);
    wipe(&s, sizeof s);
    wipe(&e, sizeof e);
    wipe(&t, sizeof t);
    wipe(&s_cache, sizeof s_cache);
    return 0;
}

int mlkem768_encaps(uint8_t ciphertext[MLKEM768_CIPHERTEXT_BYTES], uint8_t shared_secret[32],
                    const uint8_t encaps_key[MLKEM768_PUBLIC_KEY_BYTES], const uint8_t seed[32]) {
    // Modulus check: every twelve-bit field must already be below q, i.e. survive a decode, reduce and
    // re-encode unchanged. ρ is not tested.
    polyvec decoded;
    uint8_t reencoded[POLYVEC_BYTES];
    polyvec_decode12(&decoded, encaps_key);
    for (int k = 0; k < MLKEM_K; ++k) poly_canonical(&decoded.p[k]);
    polyvec_encode12(reencoded, &decoded);
    uint8_t differs = differ_mask(reencoded, encaps_key, POLYVEC_BYTES);
    wipe(&decoded, sizeof decoded);
    wipe(reencoded, sizeof reencoded);
    if (differs) return MLKEM768_BAD_PUBLIC_KEY;

    // (K, r) = G(m ‖ H(ek)): the final standard neither hashes m nor mixes the ciphertext into K.
    uint8_t m_h[64];
    uint8_t k_r[64];
    memcpy(m_h, seed, 32);
    sha3_256(m_h + 32, encaps_key, MLKEM768_PUBLIC_KEY_BYTES);
    sha3_512(k_r, m_h, sizeof m_h);
    pke_encrypt(ciphertext, encaps_key, seed, k_r + 32);
    memcpy(shared_secret, k_r, 32);

    wipe(m_h, sizeof m_h);
    wipe(k_r, sizeof k_r);
    return 0;
}

int mlkem768_decaps(uint8_t shared_secret[32], const uint8_t ciphertext[MLKEM768_CIPHERTEXT_BYTES],
                    const uint8_t decaps_key[MLKEM768_SECRET_KEY_BYTES]) {
    const uint8_t *dk_pke = decaps_key;
    const uint8_t *ek = decaps_key + POLYVEC_BYTES;
    const uint8_t *h = ek + MLKEM768_PUBLIC_KEY_BYTES;
    const uint8_t *z = h + 32;

    uint8_t hash[32];
    sha3_256(hash, ek, MLKEM768_PUBLIC_KEY_BYTES);
    uint8_t differs = differ_mask(hash, h, 32);
    wipe(hash, sizeof hash);
    if (differs) return MLKEM768_BAD_SECRET_KEY;

    uint8_t m_h[64];
    uint8_t k_r[64];
    uint8_t again[MLKEM768_CIPHERTEXT_BYTES];
    uint8_t z_c[32 + MLKEM768_CIPHERTEXT_BYTES];

    pke_decrypt(m_h, dk_pke, ciphertext);
    memcpy(m_h + 32, h, 32);
    sha3_512(k_r, m_h, sizeof m_h);
    pke_encrypt(again, ek, m_h, k_r + 32);
    uint8_t mask = differ_mask(again, ciphertext, MLKEM768_CIPHERTEXT_BYTES);

    // Implicit rejection: J(z ‖ c) goes out first, then K′ replaces it byte by byte where the mask is zero.
    memcpy(z_c, z, 32);
    memcpy(z_c + 32, ciphertext, MLKEM768_CIPHERTEXT_BYTES);
    shake256(shared_secret, 32, z_c, sizeof z_c);
    for (int i = 0; i < 32; ++i) shared_secret[i] = (uint8_t)(k_r[i] ^ (mask & (shared_secret[i] ^ k_r[i])));

    wipe(m_h, sizeof m_h);
    wipe(k_r, sizeof k_r);
    wipe(again, sizeof again);
    wipe(z_c, sizeof z_c);
    wipe(&mask, sizeof mask);
    return 0;
}
