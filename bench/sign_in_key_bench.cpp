// The time of one sign-in key derivation (PBKDF2-HMAC-SHA256, 600000 iterations), the wait a password
// sign-in adds on its background queue.

#include <benchmark/benchmark.h>

#include "account/sign_in.h"

namespace {

void BM_SignInKey(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(kn::signInKey("correct horse battery staple", " Ada@Halden.example\n"));
}
BENCHMARK(BM_SignInKey)->Unit(benchmark::kMillisecond);

}  // namespace
