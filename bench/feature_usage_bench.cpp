// The cost of countFeature to its caller, from one and from eight threads at once.

#include <benchmark/benchmark.h>

#include <filesystem>

#include "app/foundation/feature_usage.h"
#include "platform/defaults/user_defaults.h"

namespace {

kn::FeatureUsage& usage() {
    static auto folder = std::filesystem::temp_directory_path() / "kn-feature-usage-bench";
    static kn::UserDefaults defaults(folder / "defaults.json", folder / "managed");
    static kn::FeatureUsage counters({folder / "feature-usage.json", &defaults, false});
    return counters;
}

void BM_CountFeature(benchmark::State& state) {
    auto& u = usage();
    for (auto _ : state) u.count(kn::Feature::sessionScreen);
    if (state.thread_index() == 0) (void)u.pending();  // let the queue catch up between runs
}
BENCHMARK(BM_CountFeature)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace
