// Sessions waiting for the screen-recording grant and for the grant to post input, against a gate that
// says no until the test lets it say yes.

#include <gtest/gtest.h>

#include "host/controller/capture_test_support.h"
#include "testing/log_capture.h"

namespace kn::testing {
namespace {

struct FakeGate : PermissionGate {
    bool screen = false, accessibility = false, refusal = false, settings = false;
    std::vector<std::string> calls;
    bool screenGranted() override { return screen; }
    bool accessibilityGranted() override { return accessibility; }
    void checkScreenRecording(std::function<void(bool)> answer) override {
        calls.push_back("check");
        answer(screen);
    }
    bool refusalThoughAllowed(const Error&) override { return refusal; }
    bool settingsRunning() override { return settings; }
    void quitSettings() override { calls.push_back("quit settings"); }
    void ask(bool a) override { calls.push_back(a ? "ask accessibility" : "ask screen"); }
    void closeAccessibilityQuestion() override { calls.push_back("close question"); }
    void showSetupWindow() override { calls.push_back("show window"); }
    bool closeSetupWindow() override {
        calls.push_back("close window");
        return true;
    }
    std::vector<std::string> take() { return std::exchange(calls, {}); }
};

struct WaitFixture : CaptureFixture {
    WaitFixture() {
        services.permissionGate = gate;
        services.relaunch = [this](const std::string& reason, std::vector<std::string> args) {
            relaunches.push_back(reason + " " + args.at(0));
        };
        start();
    }
    // The code of the farewell the session got, if it ended.
    std::optional<std::string> byeCode(const std::string& sid) const {
        for (auto& m : sent())
            if (m.t == "bye" && m.sid == sid) return m.code.value_or("");
        return std::nullopt;
    }
    std::vector<Json> sentOf(RecordingSession& s, const std::string& type) {
        std::vector<Json> out;
        for (auto& m : s.controls)
            if (m.value("t", "") == type) out.push_back(m);
        return out;
    }
    std::shared_ptr<FakeGate> gate = std::make_shared<FakeGate>();
    std::vector<std::string> relaunches;
};

TEST(PermissionWaits, WhatAFailedCaptureStartMeans) {
    struct Case {
        const char* name;
        bool granted, refusal, waits, unattended, accountPassword, restartedLately;
        const char* expected;  // "restart", "wait" or the end code
    } cases[] = {
        {"granted: the error ends it", true, false, true, false, false, false, "capture-failed"},
        {"not granted, nobody asked to wait", false, false, false, false, false, false, "no-screen-permission"},
        {"not granted, the session waits", false, false, true, false, false, false, "wait"},
        {"unattended sessions don't wait", false, false, true, true, false, false, "no-screen-permission"},
        {"a refusal though granted restarts", true, true, true, false, false, false, "restart"},
        {"account password restarts even unattended", true, true, false, true, true, false, "restart"},
        {"not twice within 600 s", true, true, true, false, true, true, "capture-failed"},
    };
    for (auto& c : cases) {
        WaitFixture f;
        f.gate->screen = c.granted;
        f.gate->refusal = c.refusal;
        if (c.restartedLately)
            (void)f.defaults->set("captureRestartAt",
                                  std::chrono::duration<double>(dispatch::wallNow().time_since_epoch()).count() - 30);
        auto s = f.add(Mode::screen);
        s->waitsForScreenPermission = c.waits;
        s->unattended = c.unattended;
        s->accountPassword = c.accountPassword;
        f.host->captureFailed(s, Error{"test", 1, "no picture"});
        std::string outcome = !f.relaunches.empty()        ? "restart"
                              : s->screenPermissionPending ? "wait"
                                                           : f.byeCode(s->id).value_or("still there");
        EXPECT_EQ(outcome, c.expected) << c.name;
        if (outcome == "restart") {
            EXPECT_EQ(f.relaunches[0], "capture -captureRestartAt") << c.name;
        }
    }
}

TEST(PermissionWaits, AWaitingSessionGetsThePictureOnceRecordingIsAllowed) {
    WaitFixture f;
    LogCapture logs;
    f.gate->settings = true;  // already open: not ours to close later
    f.gate->accessibility = true;
    auto a = f.add(Mode::screen);
    auto b = f.add(Mode::screen);
    b->connected = false;  // told when its viewer greets
    for (auto& s : {a, b}) {
        s->waitsForScreenPermission = true;
        f.host->captureFailed(s, Error{"test", 1, "no picture"});
        EXPECT_TRUE(s->screenPermissionPending);
    }
    EXPECT_EQ(f.sentOf(*a, "screen-permission"), (std::vector<Json>{{{"t", "screen-permission"}, {"waiting", true}}}));
    EXPECT_TRUE(f.sentOf(*b, "screen-permission").empty());
    EXPECT_EQ(f.gate->take(), (std::vector<std::string>{"ask screen", "show window", "ask screen", "show window"}));
    EXPECT_FALSE(f.host->settingsOpenedForPermission);
    EXPECT_TRUE(logs.contains("the screen can't be recorded yet \u2013 the person here is asked to allow it, the session waits"));

    // Every 2 s the watch looks; nothing happens while the answer is no.
    f.clock.advance(std::chrono::milliseconds(4100));
    EXPECT_EQ(f.gate->take(), (std::vector<std::string>{"check", "check"}));
    EXPECT_FALSE(f.made);

    f.gate->screen = true;
    f.autoAnswer = std::optional<std::uint32_t>(1);
    f.clock.advance(std::chrono::seconds(2));
    f.clock.advance(std::chrono::milliseconds(500));  // the capture's start settings
    ASSERT_TRUE(f.made);  // the capture started
    EXPECT_FALSE(a->screenPermissionPending || b->screenPermissionPending);
    EXPECT_FALSE(f.host->screenPermissionWatched());
    EXPECT_TRUE(logs.contains("Screen Recording allowed \u2013 the picture starts"));
    EXPECT_EQ(f.sentOf(*a, "screen-permission").back(), (Json{{"t", "screen-permission"}, {"waiting", false}}));
    EXPECT_EQ(f.sentOf(*b, "screen-permission").back(), (Json{{"t", "screen-permission"}, {"waiting", false}}));
    EXPECT_FALSE(f.byeCode(a->id));
}

TEST(PermissionWaits, ACaptureThatFailsAfterTheGrantEndsTheFirstWaitingSession) {
    WaitFixture f;
    auto a = f.add(Mode::screen);
    a->waitsForScreenPermission = true;
    f.host->captureFailed(a, Error{"test", 1, "no picture"});
    f.gate->screen = true;
    f.autoAnswer = std::optional<std::uint32_t>();  // every start fails
    f.clock.advance(std::chrono::milliseconds(2500));
    EXPECT_EQ(f.byeCode(a->id), "capture-failed");
}

TEST(PermissionWaits, ControlWaitsForTheGrantToPostInput) {
    WaitFixture f;
    LogCapture logs;
    f.gate->accessibility = true;  // while the sessions are made
    auto attended = f.add(Mode::screen);
    auto unattended = f.add(Mode::screen);
    unattended->unattended = true;
    auto files = f.add(Mode::files);
    auto noControl = f.add(Mode::screen);
    noControl->allowControl = false;
    auto extra = f.add(Mode::screen);
    extra->extraOf = attended;
    f.gate->accessibility = false;
    for (auto& s : f.host->sessions) f.host->askControlPermission(s);
    f.host->askControlPermission(attended);  // once only

    EXPECT_EQ(f.sentOf(*attended, "control-permission"),
              (std::vector<Json>{{{"t", "control-permission"}, {"waiting", true}, {"asked", true}}}));
    EXPECT_EQ(f.sentOf(*unattended, "control-permission"),
              (std::vector<Json>{{{"t", "control-permission"}, {"waiting", true}, {"asked", false}}}));
    for (auto& s : {files, noControl, extra}) EXPECT_TRUE(f.sentOf(*s, "control-permission").empty());
    EXPECT_EQ(f.gate->take(), (std::vector<std::string>{"ask accessibility", "show window"}));  // nobody asked for the unattended one
    EXPECT_TRUE(logs.contains("control needs Accessibility here \u2013 nobody to ask (unattended)"));
    EXPECT_TRUE(f.host->settingsOpenedForPermission && f.host->askedAccessibilityForPermission);

    // Nothing is closed while somebody waits.
    f.host->closeOpenedForPermission();
    EXPECT_TRUE(f.gate->take().empty());

    f.clock.advance(std::chrono::milliseconds(3100));
    EXPECT_TRUE(f.host->controlPermissionWatched());
    f.gate->accessibility = true;
    f.clock.advance(std::chrono::seconds(1));
    EXPECT_FALSE(f.host->controlPermissionWatched());
    for (auto& s : {attended, unattended}) {
        EXPECT_FALSE(s->controlPermissionPending);
        EXPECT_EQ(f.sentOf(*s, "control-permission").back(), (Json{{"t", "control-permission"}, {"waiting", false}}));
    }
    EXPECT_TRUE(logs.contains("Accessibility allowed \u2013 control works"));

    f.host->closeOpenedForPermission();
    EXPECT_EQ(f.gate->take(), (std::vector<std::string>{"close window", "close question", "quit settings"}));
    EXPECT_FALSE(f.host->settingsOpenedForPermission || f.host->askedAccessibilityForPermission);
    f.host->closeOpenedForPermission();  // closed once
    EXPECT_TRUE(f.gate->take().empty());
}

TEST(PermissionWaits, ThisSystemsGateWaitsForNothing) {
    CaptureFixture f;
    f.start();
    auto s = f.add(Mode::screen);
    s->waitsForScreenPermission = true;
    f.host->askControlPermission(s);
    EXPECT_FALSE(s->controlPermissionPending);
    f.host->captureFailed(s, Error{"test", 1, "no picture"});
    EXPECT_FALSE(s->screenPermissionPending);
    ASSERT_TRUE(f.lastSent());
    EXPECT_EQ(f.lastSent()->code, "capture-failed");
}

}  // namespace
}  // namespace kn::testing
