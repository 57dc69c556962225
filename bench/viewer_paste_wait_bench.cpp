// A paste of the remote computer's files waits inside the pasting program's request, letting this
// program's events run 50 ms at a time. How long does the main queue go without a turn meanwhile? A
// ticker on the main queue (every 5 ms) notes the longest gap between its ticks while the paste waits
// for a file that the (fake) file channel delivers after 1 s, against the same ticker on the plain
// event loop for the same time.

#include <benchmark/benchmark.h>

#include <fstream>

#include "viewer/remote_clip_files.h"
#include "viewer/viewer_fakes.h"

// After the fakes: Qt's keywords would take their field names.
#include <QEventLoop>
#include <QTimer>

namespace {

using namespace kn;
using namespace std::chrono_literals;

struct Ticker {
    dispatch::TimePoint last = dispatch::now();
    dispatch::Duration longest{};
    dispatch::RepeatingTimer timer{dispatch::mainQueue(), 5ms, [this] {
                                       auto now = dispatch::now();
                                       longest = std::max(longest, now - last);
                                       last = now;
                                   }};
};

double ms(dispatch::Duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void BM_PasteWait(benchmark::State& state) {
    auto home = std::filesystem::temp_directory_path() / ("kn-paste-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(home);
    fakes::Everything fx;
    UserDefaults defaults{home / "defaults.json", home / "managed"};
    auto v = ViewerController::make("123456789", TechnicianProfile{.name = "Ann", .company = {}, .phone = {}, .email = {}, .web = {}, .avatar = {}},
                                    ViewerController::Mode::screen, std::nullopt, fx.services(), defaults);
    v->setPhase({ViewerController::Phase::Kind::connected});
    double longest = 0;
    for (auto _ : state) {
        v->takeRemoteClipFiles({{"t", "clipfiles"}, {"paths", {"/home/c/a.txt"}}, {"size", 7}});
        auto offer = v->clip.remoteClip;
        auto* probes = fx.probes.get();
        dispatch::mainQueue().asyncAfter(1s, [probes, offer] {
            for (auto& done : std::exchange(probes->fileDone, {})) {
                auto local = (offer->dir / "a.txt").string();
                std::ofstream(local) << "content";
                done(local);
            }
        });
        Ticker ticker;
        auto start = dispatch::now();
        auto pasted = fx.board->pastePromised();
        state.SetIterationTime(std::chrono::duration<double>(dispatch::now() - start).count());
        if (pasted.size() != 1) state.SkipWithError("the paste got no file");
        longest = std::max(longest, ms(ticker.longest));
        offer->retire(*fx.board);
    }
    state.counters["longest_gap_ms"] = longest;
    state.counters["slice_ms"] = ms(RemoteClipFiles::kSlice);
    std::filesystem::remove_all(home);
}
BENCHMARK(BM_PasteWait)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// The same ticker on the plain event loop for a second: the gaps the loop has anyway.
void BM_PlainLoop(benchmark::State& state) {
    double longest = 0;
    for (auto _ : state) {
        Ticker ticker;
        QEventLoop loop;
        QTimer::singleShot(1000, &loop, &QEventLoop::quit);
        loop.exec();
        longest = std::max(longest, ms(ticker.longest));
    }
    state.counters["longest_gap_ms"] = longest;
}
BENCHMARK(BM_PlainLoop)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
