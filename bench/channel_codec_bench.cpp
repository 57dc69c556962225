// The data-channel codec on its two hot paths: the compact pointer move, sent for every mouse move while
// a technician controls a screen, and the deflated form of a control message of 4 KiB.

#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "connect/channel_message_codec.h"

namespace cc = kn::connect;

namespace {

// Encode plus decode of one "mm" pointer move (form 3, with buttons); items per second are moves.
void PointerMoveRoundTrip(benchmark::State& state) {
    const kn::Json move = {{"t", "mm"}, {"n", 12345}, {"x", 0.51234}, {"y", 0.25}, {"bm", 1}};
    for (auto _ : state) {
        auto buffer = cc::encodeCompactInput(move);
        auto back = cc::decodeChannelMessage(*buffer);
        benchmark::DoNotOptimize(back);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(PointerMoveRoundTrip);

// A control message whose JSON text is 4 KiB, of the kind a session sends (lists of names and numbers).
kn::Json controlMessage() {
    std::mt19937 rng(11);
    const char* words[] = {"Documents", "Desktop", "report", "invoice", "photo", "backup", "notes", "build"};
    kn::Json files = kn::Json::array();
    kn::Json m = {{"t", "file-list"}, {"path", "/home/ada/Documents"}, {"files", files}};
    while (m.dump().size() < 4096) {
        m["files"].push_back({{"n", std::string(words[rng() % 8]) + "-" + std::to_string(rng() % 1000) + ".txt"},
                              {"s", rng() % 100000},
                              {"d", 1767225600 + rng() % 1000000}});
    }
    return m;
}

void DeflateControlMessage4KiB(benchmark::State& state) {
    const kn::Json m = controlMessage();
    const auto size = m.dump().size();
    std::size_t out = 0;
    for (auto _ : state) {
        auto buffer = cc::encodeChannelMessage(m, true);
        out = buffer->data.size();
        benchmark::DoNotOptimize(buffer);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
    state.counters["in_bytes"] = static_cast<double>(size);
    state.counters["out_bytes"] = static_cast<double>(out);
}
BENCHMARK(DeflateControlMessage4KiB);

void InflateControlMessage4KiB(benchmark::State& state) {
    const kn::Json m = controlMessage();
    const auto buffer = *cc::encodeChannelMessage(m, true);
    for (auto _ : state) benchmark::DoNotOptimize(cc::decodeChannelMessage(buffer));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * m.dump().size()));
}
BENCHMARK(InflateControlMessage4KiB);

}  // namespace
