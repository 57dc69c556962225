// The customer's call window: when it opens and closes, which call it shows, and the tracks it gets.

#include <gtest/gtest.h>

#include "host/controller/capture_test_support.h"

namespace kn::testing {
namespace {

struct FakeWindow : CustomerCallWindow {
    std::vector<std::string>* ops;
    explicit FakeWindow(std::vector<std::string>* o) : ops(o) {}
    void show() override { ops->push_back("show"); }
    void close() override { ops->push_back("close"); }
    void closeRoomChat() override { ops->push_back("close chat"); }
    std::set<std::uint64_t> windowNumbers() const override { return {41, 42}; }
    void stateChanged() override { ops->push_back("update " + state.name); }
    void roomAttached() override { ops->push_back("room"); }
};

struct FakeSource : CallWindowSource {
    std::vector<std::string>* ops;
    explicit FakeSource(std::vector<std::string>* o) : ops(o) {}
    std::map<const ControlledSession*, SessionFacts> facts;
    CallFacts now;
    SessionFacts session(const ControlledSession& s) override { return facts[&s]; }
    CallFacts call() override { return now; }
    bool isHeld(const ControlledSession& s) override { return s.held; }
    void updateChatFileSending() override {}
    void forgetLoneCallEpoch() override { ops->push_back("forget epoch"); }
    void resetChatFiles() override { ops->push_back("reset files"); }
    void switchCameraOff() override {
        ops->push_back("camera off");
        now.customerCameraOn = now.cameraCaptures = false;
    }
    void stopShare() override {
        ops->push_back("share off");
        now.sharing.reset();
    }
    void clearProblems() override {
        if (now.cameraProblem || now.shareProblem) ops->push_back("problems cleared");
        now.cameraProblem.reset();
        now.shareProblem.reset();
    }
    void connect(CustomerCallWindow& window) override {
        window.onEnd = [this] { ops->push_back("end"); };
    }
};

struct CallFixture : CaptureFixture {
    std::vector<std::string> ops;
    std::shared_ptr<FakeSource> source = std::make_shared<FakeSource>(&ops);
    std::vector<std::shared_ptr<FakeWindow>> windows;
    CallFixture() {
        services.callWindowSource = source;
        services.makeCallWindow = [this] {
            windows.push_back(std::make_shared<FakeWindow>(&ops));
            return windows.back();
        };
        start();
    }
    std::shared_ptr<RecordingSession> call(const std::string& name, bool connected = true,
                                           std::shared_ptr<ControlledSession> extraOf = nullptr) {
        auto s = std::make_shared<RecordingSession>(name, TechnicianIdentity{}, Mode::call, true);
        s->technician.name = name;
        s->connected = connected;
        s->extraOf = extraOf;
        auto list = host->sessions;
        list.push_back(s);
        host->setSessions(list);
        host->sessionsChanged();
        return s;
    }
    std::vector<std::string> take() { return std::exchange(ops, {}); }
    const CustomerCallWindow::State& shown() {
        static const CustomerCallWindow::State none;
        EXPECT_TRUE(host->callWindow);
        return host->callWindow ? host->callWindow->state : none;
    }
};

TEST(CallWindow, ShowsTheFirstCallNotOnHold) {
    CallFixture f;
    auto ana = f.call("Ana");
    EXPECT_EQ(f.take(), (std::vector<std::string>{"room", "update Ana", "show"}));
    auto ben = f.call("Ben");
    EXPECT_EQ(f.shown().name, "Ana");
    EXPECT_TRUE(f.shown().othersOnHold.empty());

    ana->held = true;  // the first on hold: the second shows, the first is listed as held
    f.host->refreshCallWindow();
    EXPECT_EQ(f.shown().name, "Ben");
    EXPECT_FALSE(f.shown().held);
    EXPECT_EQ(f.shown().othersOnHold, (std::vector<std::string>{ana->technician.displayName()}));

    ben->held = true;  // all on hold: the first, held
    f.host->refreshCallWindow();
    EXPECT_EQ(f.shown().name, "Ana");
    EXPECT_TRUE(f.shown().held);
    EXPECT_EQ(f.shown().othersOnHold, (std::vector<std::string>{ben->technician.displayName()}));
    EXPECT_EQ(f.windows.size(), 1u);  // one window all along
    EXPECT_EQ(f.host->callWindowNumbers(), (std::set<std::uint64_t>{41, 42}));
}

TEST(CallWindow, ExtraAndUnconnectedCallsOpenNothing) {
    CallFixture f;
    auto waiting = f.call("Ana", false);
    auto main = f.add(Mode::screen);
    auto extra = f.call("Ben", true, main);
    f.host->refreshCallWindow();
    EXPECT_FALSE(f.host->callWindow);
    EXPECT_TRUE(f.windows.empty());
    // Nothing runs, so the lone call's epoch and unfinished chat files go each time.
    EXPECT_EQ(f.take().front(), "forget epoch");
}

TEST(CallWindow, TheLastCallEndingClosesOnceAndTakesCameraAndShareAway) {
    CallFixture f;
    auto ana = f.call("Ana");
    f.source->now = {true, true, std::make_shared<int>(1), "No camera found.", "Kestrelon may not record the screen.", "Entire Screen"};
    f.host->refreshCallWindow();
    EXPECT_EQ(f.shown().problem, "No camera found.");  // the camera's problem before the share's
    EXPECT_EQ(f.shown().sharing, "Entire Screen");
    auto window = f.windows.front();
    f.take();

    f.host->setSessions({});
    f.host->sessionsChanged();
    EXPECT_FALSE(f.host->callWindow);
    EXPECT_TRUE(window->closing);
    EXPECT_EQ(f.take(), (std::vector<std::string>{"forget epoch", "reset files", "close chat", "close", "camera off", "share off",
                                                  "problems cleared"}));
    f.host->refreshCallWindow();  // nothing more to close or switch off
    EXPECT_EQ(f.take(), (std::vector<std::string>{"forget epoch", "reset files"}));
    EXPECT_EQ(f.windows.size(), 1u);
}

TEST(CallWindow, StateAndTracksFromTheCurrentCall) {
    CallFixture f;
    auto ana = f.call("Ana");
    auto ben = f.call("Ben");
    auto camera = std::make_shared<int>(1), share = std::make_shared<int>(2), slot = std::make_shared<int>(3);
    auto own = std::make_shared<int>(4);
    auto& facts = f.source->facts[ana.get()];
    facts.technicianCamera = camera;
    facts.technicianShare = share;  // no share told yet: no share track
    facts.groupCameras = {{2, slot}};
    facts.onlyHub = true;
    facts.securityCode = "12 34";
    f.source->facts[ben.get()].takesShare = true;  // another call takes the share
    f.source->now.customerCameraOn = true;           // on, but no camera capture: no own track
    f.source->now.ownCamera = own;
    ana->recording = true;
    f.host->refreshCallWindow();
    auto& w = *f.host->callWindow;
    EXPECT_EQ(w.lastTechnician, camera);
    EXPECT_FALSE(w.lastShare);
    EXPECT_FALSE(w.lastOwn);
    EXPECT_EQ(w.lastSlots, (std::map<int, CallWindowTrack>{{2, slot}}));
    EXPECT_TRUE(w.state.canShare);
    EXPECT_TRUE(w.state.cameraOn);
    EXPECT_TRUE(w.state.recording);
    EXPECT_EQ(w.state.onlyHub, "Ana");
    EXPECT_EQ(w.state.securityCode, "12 34");

    facts.shared = CustomerCallWindow::Shared{"window", "Notes", "Ana"};
    f.source->now.cameraCaptures = true;
    f.host->refreshCallWindow();
    EXPECT_EQ(w.lastShare, share);
    EXPECT_EQ(w.lastOwn, own);
    EXPECT_EQ(w.state.shared->title, "Notes");

    // The microphone button switches the customer's microphone (refused here: no microphone).
    f.host->micOn = false;
    w.onMute();
    EXPECT_EQ(f.host->callMicChosen, true);
    EXPECT_FALSE(f.host->micOn);
    w.onEnd();
    EXPECT_EQ(f.take().back(), "end");
}

}  // namespace
}  // namespace kn::testing
