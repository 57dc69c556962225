// Send-side jitter of the technician's voice: packets of the microphone (a PulseAudio null source on a
// private sound server) coded in 20-ms packets, the time of each hand-over to the session measured
// against the 20-ms clock the packets stand for.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "platform/audio/pulse_test_server.h"
#include "viewer/call_devices.h"

namespace {

using Clock = std::chrono::steady_clock;

void VoicePacketsAgainstTheirClock(benchmark::State& state) {
    kn::audio::PulseTestServer server;
    if (!server.start(true)) {
        state.SkipWithError("no PulseAudio server could be started");
        return;
    }
    constexpr int kPackets = 250;  // 5 s of voice
    double meanAbs = 0, p99 = 0, worst = 0, drift = 0;
    for (auto _ : state) {
        std::mutex lock;
        std::condition_variable done;
        std::vector<Clock::time_point> times;
        kn::TechnicianMicrophone mic;
        mic.source = "kn_mic";
        kn::Microphone::Hooks hooks;
        hooks.packet = [&](const std::string&) {
            std::lock_guard guard(lock);
            times.push_back(Clock::now());
            if (times.size() == kPackets + 1) done.notify_one();
        };
        mic.setHooks(hooks);
        if (auto error = mic.start()) {
            state.SkipWithError(error->c_str());
            return;
        }
        {
            std::unique_lock guard(lock);
            done.wait_for(guard, std::chrono::seconds(20), [&] { return times.size() > kPackets; });
        }
        mic.stop();
        std::lock_guard guard(lock);
        if (times.size() <= kPackets) {
            state.SkipWithError("too few packets came");
            return;
        }
        // Each packet against its place on the 20-ms clock, and each gap against 20 ms.
        std::vector<double> gaps;
        for (int i = 1; i <= kPackets; ++i)
            gaps.push_back(std::abs(std::chrono::duration<double, std::milli>(times[i] - times[i - 1]).count() - 20.0));
        std::sort(gaps.begin(), gaps.end());
        double sum = 0;
        for (double g : gaps) sum += g;
        meanAbs = sum / gaps.size();
        p99 = gaps[std::size_t(gaps.size() * 0.99)];
        worst = gaps.back();
        drift = std::chrono::duration<double, std::milli>(times[kPackets] - times[0]).count() - 20.0 * kPackets;
    }
    state.counters["gap_mean_abs_ms"] = meanAbs;
    state.counters["gap_p99_ms"] = p99;
    state.counters["gap_worst_ms"] = worst;
    state.counters["drift_ms_per_5s"] = drift;
}
BENCHMARK(VoicePacketsAgainstTheirClock)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(2);

}  // namespace
