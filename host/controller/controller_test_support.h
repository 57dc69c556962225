#pragma once
// A host controller on the manual clock with its own settings folder and file keychain, a server link
// whose requests never leave the process, and a consent panel the test answers.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "connect/server_session.h"
#include "host/controller/host_controller.h"

namespace kn::testing {

// A session that keeps what the controller gave it and records what it was asked to do.
class RecordingSession : public ControlledSession {
public:
    struct SetUpCall {
        std::vector<IceServerConfig> iceServers;
        bool videoTrack = false;
        bool prefersHEVC = false;
    };
    using ControlledSession::ControlledSession;

    void setUp(std::vector<IceServerConfig> iceServers, bool videoTrack, bool prefersHEVC) override {
        setUpCalls.push_back({std::move(iceServers), videoTrack, prefersHEVC});
    }
    void permissionsChanged() override {}
    void allowControlChanged() override {}
    void handleSignal(const SignalData& data) override { signals.push_back(data); }
    void applyRequestedView(const SignalData::View& view) override { requestedView = view; }
    void sendControl(const Json& message) override { controls.push_back(message); }
    void applyDataLimit() override { ++dataLimitsApplied; }
    double viewerDownLimit() const override { return downLimit; }
    int dataLimitsApplied = 0;
    double downLimit = 0;
    std::optional<Json> sessionLimits() override { return ownLimits; }
    std::optional<Json> ownLimits;  // the session's own "limits", as a host session builds it
    void close() override { closed = true; }
    VideoFacts videoFacts() const override { return facts; }
    void applyVideoParameters(const CapturePreset& preset) override { presetsApplied.push_back(preset); }
    void setCodecFrameRate(int fps) override { codecRates.push_back(fps); }
    std::optional<dispatch::WallTime> connectedSince() const override { return since; }
    void setScreenHidden(bool hidden) override { hiddenCalls.push_back(hidden); }
    EndFacts endFacts() const override { return ends; }
    bool viewOnlyNow() const override { return viewOnly; }

    std::optional<dispatch::WallTime> since;
    std::vector<bool> hiddenCalls;
    EndFacts ends;
    bool viewOnly = false;

    VideoFacts facts;
    std::vector<CapturePreset> presetsApplied;
    std::vector<int> codecRates;

    std::vector<SetUpCall> setUpCalls;
    std::vector<SignalData> signals;
    std::optional<SignalData::View> requestedView;
    std::vector<Json> controls;
    bool closed = false;
};

// The session maker of the controller's tests.
inline auto recordingSessions() {
    return [](std::string id, TechnicianIdentity technician, ControlledSession::Mode mode, bool control) {
        return std::make_shared<RecordingSession>(std::move(id), std::move(technician), mode, control);
    };
}

inline RecordingSession& recorded(const std::shared_ptr<ControlledSession>& session) {
    return dynamic_cast<RecordingSession&>(*session);
}

// A server link that takes every request and answers none (or fails them at once when asked to).
class QuietServerSession : public ServerSession {
public:
    struct Task : ServerTask {
        ServerReplyHandler done;
        bool running = true;
        void cancel() override {
            if (!running) return;
            running = false;
            if (done) done(std::unexpected(Error{"test", -999, "cancelled"}));
        }
        bool isRunning() const override { return running; }
    };
    explicit QuietServerSession(std::vector<Json>* bodies, bool failAtOnce)
        : bodies_(bodies), failAtOnce_(failAtOnce) {}
    std::shared_ptr<ServerTask> start(net::HttpRequest request, ServerReplyHandler done) override {
        if (bodies_) {
            auto body = Json::parse(request.body, nullptr, false);
            if (body.is_object()) body["_at_ms"] = std::chrono::duration_cast<std::chrono::milliseconds>(dispatch::now().time_since_epoch()).count();
            bodies_->push_back(std::move(body));
        }
        auto t = std::make_shared<Task>();
        if (failAtOnce_) {
            t->running = false;
            dispatch::mainQueue().async([done = std::move(done)]() mutable { done(std::unexpected(Error{"test", -1, "down"})); });
        } else {
            t->done = std::move(done);
            tasks_.push_back(t);
        }
        return t;
    }
    void invalidateAndCancel() override {
        auto tasks = std::move(tasks_);
        for (auto& t : tasks) t->cancel();
    }

private:
    std::vector<Json>* bodies_;
    bool failAtOnce_;
    std::vector<std::shared_ptr<Task>> tasks_;
};

class FakePanels : public ConsentPanels {
public:
    std::vector<Request> shown;
    std::function<void(Choice)> done;
    void show(const Request& r, const SessionPermissions& start, std::function<void(Choice)> d) override {
        shown.push_back(r);
        startPermissions = start;
        done = std::move(d);
    }
    void close(Answer a) override { answer(a); }
    void answer(Answer a, std::optional<SessionPermissions> permissions = std::nullopt) {
        ASSERT_TRUE(done) << "no panel shows";
        auto d = std::move(done);
        done = nullptr;
        Choice c;
        c.answer = a;
        c.permissions = permissions.value_or(startPermissions);
        d(c);
    }
    bool showing() const { return static_cast<bool>(done); }
    SessionPermissions startPermissions;
};

struct ControllerFixture {
    explicit ControllerFixture(bool loginWindow = false, bool failLink = false) {
        static int n = 0;
        dir = std::filesystem::temp_directory_path() / ("kn-host-" + std::to_string(::getpid()) + "-" + std::to_string(++n));
        std::filesystem::create_directories(dir / "managed");
        setServerSessionFactory([this, failLink] { return std::make_shared<QuietServerSession>(&bodies, failLink); });
        defaults = std::make_unique<UserDefaults>(dir / "defaults.json", dir / "managed");
        (void)defaults->set("serverURL", "http://127.0.0.1:9/");
        (void)defaults->set("hostID", "123456789");
        keychain = std::make_unique<FileKeychain>(dir / "keychain");
        log = std::make_unique<SessionLog>(*defaults);
        pins = std::make_unique<PinStore>(dir / "known-keys.json");
        services.pins = pins.get();
        services.defaults = defaults.get();
        services.keychain = keychain.get();
        services.sessionLog = log.get();
        services.supporters = &supporters;
        services.consentPanels = &panels;
        services.loginWindowAgent = loginWindow;
        services.makeSession = recordingSessions();
    }
    ~ControllerFixture() {
        host.reset();
        clock.runUntilIdle();
        setServerSessionFactory({});
        std::filesystem::remove_all(dir);
    }
    // Writes a managed settings file (forced keys) and makes the defaults read it.
    void manage(const Json& forced) {
        std::ofstream(dir / "managed" / "policy.json") << forced.dump();
        defaults = std::make_unique<UserDefaults>(dir / "defaults.json", dir / "managed");
        services.defaults = defaults.get();
        log = std::make_unique<SessionLog>(*defaults);
        services.sessionLog = log.get();
    }
    HostController& start() {
        host = std::make_unique<HostController>(services);
        clock.runUntilIdle();
        return *host;
    }
    // What the controller sent over the server link (queued: the link never opens here).
    std::vector<SignalMessage> sent() const { return host->signaling.queue(); }
    const SignalMessage* lastSent() const {
        auto& q = host->signaling.queue();
        return q.empty() ? nullptr : &q.back();
    }
    // When each request of the action went out, in ms of the dispatch clock.
    std::vector<long long> times(const std::string& action) const {
        std::vector<long long> out;
        for (auto& b : bodies)
            if (b.is_object() && b.value("a", "") == action) out.push_back(b["_at_ms"].get<long long>());
        return out;
    }
    std::string lastLogAccess() const { return log->entries().empty() ? "" : log->entries().back().access; }

    dispatch::ManualClock clock;
    std::filesystem::path dir;
    std::vector<Json> bodies;
    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<FileKeychain> keychain;
    std::unique_ptr<SessionLog> log;
    std::unique_ptr<PinStore> pins;
    SupporterStore supporters;
    FakePanels panels;
    HostController::Services services;
    std::unique_ptr<HostController> host;
};

inline SignalMessage request(const std::string& sid = "s1") {
    SignalMessage m("request");
    m.sid = sid;
    m.name = "Ada";
    m.from = "987654321";
    m.ip = "203.0.113.5";
    return m;
}

}  // namespace kn::testing
