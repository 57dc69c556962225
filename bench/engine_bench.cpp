// ML-KEM-768 key generation, encapsulation and decapsulation per operation, and SHAKE-128 squeeze
// throughput (the matrix sampler's hot loop).

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "connect/engine/keccak.h"
#include "connect/engine/mlkem768.h"

namespace {

struct Material {
    std::vector<uint8_t> seed = std::vector<uint8_t>(64, 0x5A), m = std::vector<uint8_t>(32, 0xC3);
    std::vector<uint8_t> ek = std::vector<uint8_t>(MLKEM768_PUBLIC_KEY_BYTES);
    std::vector<uint8_t> dk = std::vector<uint8_t>(MLKEM768_SECRET_KEY_BYTES);
    std::vector<uint8_t> ct = std::vector<uint8_t>(MLKEM768_CIPHERTEXT_BYTES);
    std::vector<uint8_t> ss = std::vector<uint8_t>(32);
    Material() {
        mlkem768_keypair(ek.data(), dk.data(), seed.data());
        mlkem768_encaps(ct.data(), ss.data(), ek.data(), m.data());
    }
};

void BM_MlKem768KeyGeneration(benchmark::State& state) {
    Material x;
    for (auto _ : state) {
        x.seed[0]++;
        benchmark::DoNotOptimize(mlkem768_keypair(x.ek.data(), x.dk.data(), x.seed.data()));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_MlKem768KeyGeneration);

void BM_MlKem768Encapsulation(benchmark::State& state) {
    Material x;
    for (auto _ : state) {
        x.m[0]++;
        benchmark::DoNotOptimize(mlkem768_encaps(x.ct.data(), x.ss.data(), x.ek.data(), x.m.data()));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_MlKem768Encapsulation);

// A valid ciphertext; a rejected one costs the same (the re-encryption always runs).
void BM_MlKem768Decapsulation(benchmark::State& state) {
    Material x;
    std::vector<uint8_t> out(32);
    for (auto _ : state) {
        benchmark::DoNotOptimize(mlkem768_decaps(out.data(), x.ct.data(), x.dk.data()));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_MlKem768Decapsulation);

void BM_Shake128Squeeze(benchmark::State& state) {
    const uint64_t blocks = uint64_t(state.range(0));
    std::vector<uint8_t> input(34, 0x17), out(blocks * KECCAK_SHAKE128_RATE);
    keccak_state s;
    shake128_absorb(&s, input.data(), input.size());
    for (auto _ : state) {
        shake128_squeeze_blocks(out.data(), blocks, &s);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(out.size()));
}
BENCHMARK(BM_Shake128Squeeze)->Arg(1)->Arg(64);

}  // namespace
