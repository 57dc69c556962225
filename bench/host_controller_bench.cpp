// The host controller's share of a connection: "connect" to "accept" through the local server, against
// the server's relay of a plain message between the same two links; and the request check with a wrong
// unattended proof against one without a password.

#include <benchmark/benchmark.h>

#include <filesystem>

#include <unistd.h>

#include "account/account_test_support.h"
#include "host/controller/controller_test_support.h"
#include "testing/main_loop.h"

namespace {

using namespace std::chrono_literals;

class SayYes : public kn::ConsentPanels {
public:
    Answer answer = Answer::accept;
    void show(const Request&, const kn::SessionPermissions& start, std::function<void(Choice)> done) override {
        Choice c;
        c.answer = answer;
        c.permissions = start;
        done(c);
    }
    void close(Answer) override {}
};

struct Loopback {
    std::filesystem::path dir = std::filesystem::temp_directory_path() / ("kn-host-bench-" + std::to_string(::getpid()));
    kn::testing::LocalAccountServer server;
    std::unique_ptr<kn::UserDefaults> defaults;
    std::unique_ptr<kn::FileKeychain> keychain;
    SayYes panels;
    std::unique_ptr<kn::HostController> host;
    kn::SignalingClient viewer;
    std::vector<kn::SignalMessage> got;

    Loopback() {
        kn::UserDefaults::standard().registerDefaults({{"serverURL", server.url() + "/"}});
        defaults = std::make_unique<kn::UserDefaults>(dir / "defaults.json", dir / "managed");
        keychain = std::make_unique<kn::FileKeychain>(dir / "keychain");
        kn::HostController::Services s;
        s.defaults = defaults.get();
        s.keychain = keychain.get();
        s.consentPanels = &panels;
        s.makeSession = kn::testing::recordingSessions();
        host = std::make_unique<kn::HostController>(s);
        kn::testing::runUntil([&] { return host->status == kn::HostController::Status::online; }, 10s);
        viewer.role = "viewer";
        viewer.onMessage = [this](const kn::SignalMessage& m) { got.push_back(m); };
        viewer.sendHello();
        kn::testing::runUntil([&] { return viewer.isOpen(); }, 10s);
    }
    ~Loopback() {
        host.reset();
        std::filesystem::remove_all(dir);
    }
    bool waitFor(const char* type) {
        return kn::testing::runUntil([&] {
            return std::any_of(got.begin(), got.end(), [&](auto& m) { return m.t == type; });
        }, 10s);
    }
};

void BM_ConnectToAccept(benchmark::State& state) {
    Loopback world;
    kn::SignalMessage connect("connect");
    connect.id = world.host->id;
    connect.name = "Ada";
    for (auto _ : state) {
        world.got.clear();
        world.viewer.send(connect);
        if (!world.waitFor("accepted")) state.SkipWithError("no answer");
        state.PauseTiming();
        world.host->setSessions({});
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ConnectToAccept)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PlainRelay(benchmark::State& state) {
    Loopback world;
    kn::SignalMessage connect("connect");
    connect.id = world.host->id;
    connect.name = "Ada";
    world.viewer.send(connect);
    world.waitFor("accepted");
    auto* session = &kn::testing::recorded(world.host->sessions.at(0));
    kn::SignalMessage signal("signal");
    signal.sid = session->id;
    signal.data = kn::SignalData{};
    for (auto _ : state) {
        auto before = session->signals.size();
        world.viewer.send(signal);
        if (!kn::testing::runUntil([&] { return session->signals.size() > before; }, 10s)) state.SkipWithError("no relay");
    }
}
BENCHMARK(BM_PlainRelay)->Unit(benchmark::kMillisecond)->UseRealTime();

// The request check alone, on the manual clock.
struct Checks {
    kn::dispatch::ManualClock clock;
    std::filesystem::path dir = std::filesystem::temp_directory_path() / ("kn-host-bench-checks-" + std::to_string(::getpid()));
    kn::UserDefaults defaults{dir / "defaults.json", dir / "managed"};
    kn::FileKeychain keychain{dir / "keychain"};
    SayYes panels;
    std::unique_ptr<kn::HostController> host;
    Checks() {
        panels.answer = kn::ConsentPanels::Answer::dismiss;
        kn::setServerSessionFactory([] { return std::make_shared<NowhereSession>(); });
        (void)defaults.set("hostID", "123456789");
        kn::UnattendedPasswords(defaults, keychain).addPassword("Office", "pw", kn::PermissionProfile::kUnattendedID, "123456789");
        kn::HostController::Services s;
        s.defaults = &defaults;
        s.keychain = &keychain;
        s.consentPanels = &panels;
        s.makeSession = kn::testing::recordingSessions();
        host = std::make_unique<kn::HostController>(s);
        clock.runUntilIdle();
    }
    ~Checks() {
        host.reset();
        clock.runUntilIdle();
        kn::setServerSessionFactory({});
        std::filesystem::remove_all(dir);
    }
    struct NowhereSession : kn::ServerSession {
        struct Task : kn::ServerTask {
            void cancel() override {}
            bool isRunning() const override { return false; }
        };
        std::shared_ptr<kn::ServerTask> start(kn::net::HttpRequest, kn::ServerReplyHandler) override {
            return std::make_shared<Task>();
        }
        void invalidateAndCancel() override {}
    };
};

kn::SignalMessage checkRequestMessage(int i) {
    kn::SignalMessage m("request");
    m.sid = "s" + std::to_string(i);
    m.name = "Ada";
    m.ip = "203.0.113.5";
    return m;
}

void BM_CheckWrongUnattendedProof(benchmark::State& state) {
    Checks world;
    auto stored = kn::UnattendedPasswords::passwordDigest("123456789", "wrong");
    int i = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto m = checkRequestMessage(++i);
        m.auth = world.host->unattended().requestProof(stored, "123456789");  // its key is cached after the first
        world.clock.advance(601s);  // past the limiter's window, so every check reaches the proof
        world.clock.runUntilIdle();
        state.ResumeTiming();
        world.host->checkRequest(m, std::nullopt);
    }
}
BENCHMARK(BM_CheckWrongUnattendedProof)->Unit(benchmark::kMicrosecond);

void BM_CheckWithoutAuth(benchmark::State& state) {
    Checks world;
    int i = 0;
    for (auto _ : state) {
        world.host->checkRequest(checkRequestMessage(++i), std::nullopt);
        state.PauseTiming();
        world.clock.runUntilIdle();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_CheckWithoutAuth)->Unit(benchmark::kMicrosecond);

// What follows a change of the sessions, with 10 screen sessions, against a bare hop through the main
// queue.
void BM_SessionsChanged10(benchmark::State& state) {
    Checks world;
    std::vector<std::shared_ptr<kn::ControlledSession>> list;
    for (int i = 0; i < 10; ++i) {
        kn::TechnicianIdentity who;
        who.name = "Ada";
        auto s = std::make_shared<kn::testing::RecordingSession>("s" + std::to_string(i), who, kn::ControlledSession::Mode::screen, true);
        s->connected = true;
        list.push_back(s);
    }
    world.host->setSessions(list);
    world.clock.runUntilIdle();
    for (auto _ : state) {
        world.host->sessionsChanged();
        world.clock.runUntilIdle();
    }
}
BENCHMARK(BM_SessionsChanged10)->Unit(benchmark::kMicrosecond);

void BM_MainQueueHop(benchmark::State& state) {
    Checks world;
    int hops = 0;
    for (auto _ : state) {
        kn::dispatch::mainQueue().async([&hops] { ++hops; });
        world.clock.runUntilIdle();
    }
    benchmark::DoNotOptimize(hops);
}
BENCHMARK(BM_MainQueueHop)->Unit(benchmark::kMicrosecond);

}  // namespace
