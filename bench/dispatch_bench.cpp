// Main-queue post-to-run latency and serial-queue throughput.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <atomic>
#include <future>
#include <thread>

#include "platform/dispatch/dispatch.h"

namespace d = kn::dispatch;

// Posts from a worker thread and measures until the task runs on the main thread's event loop.
static void BM_MainQueuePostToRun(benchmark::State& state) {
    std::atomic<int> requested{0};
    std::atomic<bool> stop{false}, ran{false};
    std::thread poster([&] {
        int done = 0;
        while (!stop.load(std::memory_order_acquire)) {
            if (requested.load(std::memory_order_acquire) == done) continue;
            ++done;
            d::mainQueue().async([&] { ran.store(true, std::memory_order_release); });
        }
    });
    for (auto _ : state) {
        ran.store(false, std::memory_order_relaxed);
        requested.fetch_add(1, std::memory_order_release);
        while (!ran.load(std::memory_order_acquire)) QCoreApplication::processEvents();
    }
    stop = true;
    poster.join();
}
BENCHMARK(BM_MainQueuePostToRun)->UseRealTime();

// Posts from the main thread and measures until the task has run (the wake and drain path alone).
static void BM_MainQueueSameThreadRoundTrip(benchmark::State& state) {
    for (auto _ : state) {
        bool ran = false;
        d::mainQueue().async([&] { ran = true; });
        while (!ran) QCoreApplication::processEvents();
    }
}
BENCHMARK(BM_MainQueueSameThreadRoundTrip)->UseRealTime();

// Tasks per second through one serial queue, posted from one thread.
static void BM_SerialQueueThroughput(benchmark::State& state) {
    auto queue = d::makeSerialQueue("kestrelon.bench");
    const int batch = 10000;
    for (auto _ : state) {
        std::atomic<int> count{0};
        for (int i = 0; i < batch; ++i) queue->async([&] { count.fetch_add(1, std::memory_order_relaxed); });
        queue->sync([] {});
        benchmark::DoNotOptimize(count.load());
    }
    state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_SerialQueueThroughput)->UseRealTime();
