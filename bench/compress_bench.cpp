// Throughput of zstd and DEFLATE on 1 MiB of text-like data (terminal output, JSON messages):
// one-shot both ways, and the flushed streaming path that the terminal and screen senders use.

#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "platform/compress/compress.h"

namespace c = kn::compress;

namespace {

const c::Bytes& sample() {
    static const c::Bytes data = [] {
        c::Bytes out;
        std::mt19937 rng(7);
        const char* words[] = {"session", "frame", "lane", "sent", "bytes", "host", "viewer", "ok", "retry", "tile"};
        while (out.size() < (1u << 20)) {
            std::string line = std::to_string(rng() % 100000) + " ";
            for (int i = 0; i < 6; ++i) line += std::string(words[rng() % 10]) + (i == 5 ? "\n" : " ");
            out.insert(out.end(), line.begin(), line.end());
        }
        out.resize(1u << 20);
        return out;
    }();
    return data;
}

void finish(benchmark::State& state, std::size_t packed) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * sample().size()));
    state.counters["ratio"] = static_cast<double>(sample().size()) / static_cast<double>(packed);
}

void BM_ZstdCompress(benchmark::State& state) {
    std::size_t packed = 0;
    for (auto _ : state) {
        auto out = c::zstdCompress(sample(), static_cast<int>(state.range(0)));
        packed = out->size();
        benchmark::DoNotOptimize(out);
    }
    finish(state, packed);
}
BENCHMARK(BM_ZstdCompress)->Arg(1)->Arg(3)->Arg(7);

void BM_ZstdDecompress(benchmark::State& state) {
    const c::Bytes packed = *c::zstdCompress(sample(), 3);
    for (auto _ : state) benchmark::DoNotOptimize(c::zstdDecompress(packed, sample().size()));
    finish(state, packed.size());
}
BENCHMARK(BM_ZstdDecompress);

// 1 MiB as 256 messages of 4 KiB, each flushed (level 3, window log 18, as for terminal output).
void BM_ZstdStreamFlushed(benchmark::State& state) {
    const std::size_t message = 4096;
    std::size_t packed = 0;
    for (auto _ : state) {
        c::ZstdCompressStream sender(3, 18);
        c::ZstdDecompressStream receiver;
        packed = 0;
        for (std::size_t at = 0; at < sample().size(); at += message) {
            auto chunk = sender.compress(c::ByteView(sample()).subspan(at, message), c::Flush::sync);
            packed += chunk->size();
            benchmark::DoNotOptimize(receiver.decompress(*chunk, message));
        }
    }
    finish(state, packed);
}
BENCHMARK(BM_ZstdStreamFlushed);

void BM_DeflateRaw(benchmark::State& state) {
    std::size_t packed = 0;
    for (auto _ : state) {
        auto out = c::deflateRaw(sample(), static_cast<int>(state.range(0)));
        packed = out->size();
        benchmark::DoNotOptimize(out);
    }
    finish(state, packed);
}
BENCHMARK(BM_DeflateRaw)->Arg(1)->Arg(6);

void BM_InflateRaw(benchmark::State& state) {
    const c::Bytes packed = *c::deflateRaw(sample());
    for (auto _ : state) benchmark::DoNotOptimize(c::inflateRaw(packed, sample().size()));
    finish(state, packed.size());
}
BENCHMARK(BM_InflateRaw);

}  // namespace
