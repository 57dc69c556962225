// The tile store against plain file reads in the same run: single-tile lookups (p99) against a pread of
// the same bytes; opening 250,000 entries with the index against reading the whole log back; compaction
// of a 512 MiB log (time and bytes written); the summary of 131,072 keys.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <random>
#include <unistd.h>

#include "picture/store/tile_store.h"
#include "platform/keychain/keychain.h"

namespace {

using namespace kn;
namespace fs = std::filesystem;

class MemoryKeychain : public Keychain {
    std::map<std::string, std::string> items_;

protected:
    Result<std::optional<std::string>> doRead(std::string_view a, std::string_view s) override {
        auto it = items_.find(std::string(s) + "/" + std::string(a));
        return it == items_.end() ? std::optional<std::string>() : std::optional<std::string>(it->second);
    }
    Result<void> doWrite(std::string_view a, std::string_view secret, std::string_view s) override {
        items_[std::string(s) + "/" + std::string(a)] = std::string(secret);
        return {};
    }
    Result<void> doRemove(std::string_view, std::string_view) override { return {}; }
    Result<std::map<std::string, std::string>> doLoadAll(std::string_view) override { return items_; }
};

MemoryKeychain& keychain() {
    static MemoryKeychain k;
    return k;
}

std::int64_t settingMB = 4096;

fs::path folderFor(const std::string& name) { return fs::temp_directory_path() / ("kn_tile_bench_" + std::to_string(getpid()) + "_" + name); }

std::shared_ptr<TileStore> openStore(const fs::path& folder) {
    auto store = TileStore::make(folder, {&keychain(), [] { return settingMB; }, [] { return false; }});
    store->openIfNeeded();
    return store;
}

// A store of `count` tiles with `size` bytes of content each, written in batches of 1000.
std::shared_ptr<TileStore> filled(const std::string& name, std::uint64_t count, std::size_t size) {
    auto folder = folderFor(name);
    fs::remove_all(folder);
    auto store = openStore(folder);
    store->setActive(1, 1);  // in use while it fills: the share of one computer does not cut it
    std::vector<TileStore::Item> batch;
    std::mt19937_64 random(1);
    for (std::uint64_t h = 1; h <= count; ++h) {
        TileStore::Item item;
        item.hash = h;
        item.w = item.h = 16;
        item.op = 7;
        item.content.resize(size);
        for (auto& b : item.content) b = static_cast<std::uint8_t>(random());
        batch.push_back(std::move(item));
        if (batch.size() == 1000 || h == count) {
            store->append(batch, 1, nullptr);
            batch.clear();
        }
    }
    store->saveIndex();
    store->setActive(1, -1);
    return store;
}

double p99(std::vector<double>& samples) {
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() * 99 / 100];
}

void BM_TileLookup(benchmark::State& state) {
    static auto store = filled("lookup", 20000, 600);
    std::mt19937_64 random(2);
    std::vector<double> micros;
    for (auto _ : state) {
        std::uint64_t h = random() % 20000 + 1;
        auto t0 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(store->lookup(h, 16, 16, 1));
        micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    }
    state.counters["p99_us"] = p99(micros);
}
BENCHMARK(BM_TileLookup)->Iterations(20000);

void BM_PlainPread(benchmark::State& state) {
    static auto store = filled("lookup", 20000, 600);
    int fd = ::open((folderFor("lookup") / "tiles.log").c_str(), O_RDONLY);
    std::mt19937_64 random(2);
    std::vector<double> micros;
    std::vector<std::uint8_t> buffer(1024);
    for (auto _ : state) {
        auto e = *store->entry(random() % 20000 + 1);
        auto t0 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(::pread(fd, buffer.data(), e.length, e.offset));
        micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    }
    ::close(fd);
    state.counters["p99_us"] = p99(micros);
}
BENCHMARK(BM_PlainPread)->Iterations(20000);

void BM_Open250k(benchmark::State& state) {
    const bool withIndex = state.range(0) == 1;
    static bool made = [] {
        filled("open", 250000, 60);
        return true;
    }();
    (void)made;
    auto folder = folderFor("open");
    for (auto _ : state) {
        if (!withIndex) fs::rename(folder / "tiles.index", folder / "tiles.index.aside");
        auto t0 = std::chrono::steady_clock::now();
        auto store = openStore(folder);
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        if (store->facts().entries != 250000) state.SkipWithError("the store did not open whole");
        store.reset();
        if (!withIndex) fs::rename(folder / "tiles.index.aside", folder / "tiles.index");
    }
    state.SetLabel(withIndex ? "with the index" : "reading the whole log back");
}
BENCHMARK(BM_Open250k)->Arg(1)->Arg(0)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Compact512MiB(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        settingMB = 4096;
        auto store = filled("compact", 65536, 8192 - 51);  // records of 8 KiB: 512 MiB of log
        std::int64_t before = store->facts().fileEnd;
        settingMB = 256;  // the one remote computer keeps 192 MiB: the rest goes, and the log is rewritten
        state.ResumeTiming();
        store->enforceLimit();
        state.PauseTiming();
        state.counters["log_MiB_before"] = static_cast<double>(before) / 1048576;
        state.counters["written_MiB"] = static_cast<double>(store->facts().fileEnd) / 1048576;
        store.reset();
        fs::remove_all(folderFor("compact"));
        settingMB = 4096;
        state.ResumeTiming();
    }
}
BENCHMARK(BM_Compact512MiB)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_BuildSummary131072(benchmark::State& state) {
    static auto store = filled("summary", 131072, 40);
    for (auto _ : state) benchmark::DoNotOptimize(store->buildSummary(1));
}
BENCHMARK(BM_BuildSummary131072)->Unit(benchmark::kMillisecond);

struct Cleanup {
    ~Cleanup() {
        for (const char* name : {"lookup", "open", "compact", "summary"}) fs::remove_all(folderFor(name));
    }
} cleanup;

}  // namespace
