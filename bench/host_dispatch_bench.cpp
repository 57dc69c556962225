// The cost of one technician message through the host's control dispatcher, for a mix of pointer moves,
// terminal input, frame-rate changes and chat, against parsing the same bytes alone.
//
// Run: ./kn_host_dispatch_bench

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "host/dispatch/control_dispatcher.h"

namespace {

class Session : public kn::ControlledSession {
public:
    using ControlledSession::ControlledSession;
    void setUp(std::vector<kn::IceServerConfig>, bool, bool) override {}
    void permissionsChanged() override {}
    void allowControlChanged() override {}
    void handleSignal(const kn::SignalData&) override {}
    void applyRequestedView(const kn::SignalData::View&) override {}
    void sendControl(const kn::Json&) override {}
    void applyDataLimit() override {}
    void close() override {}
};

const std::vector<std::string>& mix() {
    static const std::vector<std::string> messages = {
        R"({"t":"mm","x":0.41234,"y":0.73311,"n":1041,"bm":0})",
        R"({"t":"mm","x":0.41301,"y":0.73290,"n":1042,"bm":0})",
        R"({"t":"term-in","tid":"tab1","d":"bHMgLWxhCg=="})",
        R"({"t":"mm","x":0.41388,"y":0.73261,"n":1043,"bm":0})",
        R"({"t":"display-fps","fps":30})",
        R"({"t":"chat","text":"Could you open the settings window for me, please?"})",
    };
    return messages;
}

void BM_ParseOnly(benchmark::State& state) {
    const auto& messages = mix();
    for (auto _ : state)
        for (const auto& m : messages) benchmark::DoNotOptimize(kn::Json::parse(m));
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(messages.size()));
}
BENCHMARK(BM_ParseOnly);

void BM_ParseAndDispatch(benchmark::State& state) {
    kn::dispatch::ManualClock clock;
    std::int64_t injected = 0, handled = 0;
    kn::ControlDispatcher::Services services;
    services.inject = [&](kn::Json) { ++injected; };
    kn::ControlDispatcher dispatcher(std::move(services));
    for (const char* type : {"term-in", "display-fps", "chat"})
        dispatcher.on(type, [&](const kn::ControlCall&) { ++handled; });
    auto session = std::make_shared<Session>("bench", kn::TechnicianIdentity{}, kn::ControlledSession::Mode::terminal, true);
    kn::ControlFacts facts;
    facts.mode = kn::ControlledSession::Mode::screen;
    facts.allowControl = true;
    const auto& messages = mix();
    for (auto _ : state) {
        for (const auto& m : messages) {
            auto parsed = kn::Json::parse(m);
            dispatcher.handleControlMessage(parsed, session, facts);
        }
        clock.runUntilIdle();  // the queued handlers run as the main queue would run them
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(messages.size()));
    benchmark::DoNotOptimize(injected + handled);
}
BENCHMARK(BM_ParseAndDispatch);

}  // namespace
