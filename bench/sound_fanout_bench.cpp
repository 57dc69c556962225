// The sound fan-out to eight listeners against plain sends of the same packets to the same outlets,
// and the copied-files size walk against du on the same tree.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "host/controller/host_controller.h"
#include "host/controller/sound_fanout.h"

namespace {

using namespace kn;

// An outlet that copies each packet as a channel's send buffer would.
struct CopyOutlet : AudioOutlet {
    std::string last;
    std::uint64_t bytes = 0;
    bool isOpen() const override { return true; }
    std::uint64_t bufferedAmount() const override { return 0; }
    bool send(const std::string& packet) override {
        last = packet;
        bytes += packet.size();
        return true;
    }
};

constexpr int kListeners = 8;
const AudioKind kOpus{AudioKind::Codec::opus, 24, 960};

std::vector<std::shared_ptr<CopyOutlet>> outlets() {
    std::vector<std::shared_ptr<CopyOutlet>> out;
    for (int i = 0; i < kListeners; ++i) out.push_back(std::make_shared<CopyOutlet>());
    return out;
}

void FanoutToEight(benchmark::State& state) {
    auto list = outlets();
    SoundFanout fan;
    std::vector<SoundFanout::Listener> listeners;
    for (int i = 0; i < kListeners; ++i) listeners.push_back({list[i], kOpus, state.range(0) == 1 && i % 2 == 0});
    fan.setListeners(listeners);
    std::string packet(60, 'p');
    for (auto _ : state) fan.send(packet, kOpus, 1.25);
    state.SetItemsProcessed(state.iterations() * kListeners);
}
BENCHMARK(FanoutToEight)->Arg(0)->Arg(1)->ArgName("halfStamped");

void PlainSendsToEight(benchmark::State& state) {
    auto list = outlets();
    std::string packet(60, 'p');
    for (auto _ : state)
        for (auto& o : list) o->send(packet);
    state.SetItemsProcessed(state.iterations() * kListeners);
}
BENCHMARK(PlainSendsToEight);

std::filesystem::path tree() {
    static std::filesystem::path dir = [] {
        auto d = std::filesystem::temp_directory_path() / "kn-bench-clipboard-tree";
        std::filesystem::remove_all(d);
        for (int a = 0; a < 20; ++a) {
            std::filesystem::create_directories(d / std::to_string(a));
            for (int b = 0; b < 100; ++b) std::ofstream(d / std::to_string(a) / std::to_string(b)) << std::string(b * 10, 'x');
        }
        return d;
    }();
    return dir;
}

void ClipboardFilesWalk(benchmark::State& state) {
    auto dir = tree().string();
    for (auto _ : state) benchmark::DoNotOptimize(HostController::measureClipboardFiles({dir}));
}
BENCHMARK(ClipboardFilesWalk)->Unit(benchmark::kMicrosecond);

void DuOnTheSameTree(benchmark::State& state) {
    auto command = "du -sb --apparent-size " + tree().string();
    for (auto _ : state) {
        FILE* p = popen(command.c_str(), "r");
        long long size = 0;
        if (fscanf(p, "%lld", &size) != 1) state.SkipWithError("du gave nothing");
        pclose(p);
        benchmark::DoNotOptimize(size);
    }
}
BENCHMARK(DuOnTheSameTree)->Unit(benchmark::kMicrosecond);

}  // namespace
