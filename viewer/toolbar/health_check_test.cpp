// A computer's health check: the server's answers, a session's answers, progress through the session's
// phases and the age text, on fakes and the manual clock.

#include "viewer/toolbar/health_check.h"

#include <gtest/gtest.h>

#include "viewer/viewer_test_fixture.h"

namespace kn::test {
namespace {

using namespace std::chrono_literals;
using PhaseKind = ViewerController::Phase::Kind;

struct Health : ::testing::Test, ViewerParts {
    dispatch::ManualClock clock;
    int changes = 0;
    std::shared_ptr<HealthCheck> check(bool checksVersion = true, std::optional<HealthCheck::HostApp> app = HealthCheck::HostApp{"0.20.300", "mac"}) {
        auto c = HealthCheck::make("123456789", "Office", false, checksVersion, app);
        c->onChange = [this] { ++changes; };
        return c;
    }
    std::optional<bool> serve(HealthCheck& c, const std::optional<Json>& answer) {
        std::optional<bool> found;
        c.takeServerAnswer(answer, [&](bool f) { found = f; });
        return found;
    }
    std::vector<Json> sent() {
        std::vector<Json> out;
        for (auto& b : input->taken()) out.push_back(parsed(b));
        return out;
    }
};

TEST_F(Health, ServerAnswers) {
    auto c = check();
    EXPECT_EQ(c->serverRequest(), (Json{{"a", "host_health"}, {"remote_id", "123456789"}}));
    struct Case {
        std::optional<Json> answer;
        bool found;
    } cases[] = {
        {std::nullopt, false},
        {Json{{"health", {{"pressure", 1}}}, {"at", 0}}, false},
        {Json{{"health", {{"pressure", 1}}}, {"at", -5}}, false},
        {Json{{"health", {{"pressure", 1}}}, {"at", 1e300}}, false},  // no clock shows it
        {Json{{"health", {{"pressure", 1}}}, {"at", "1700000000"}}, false},
        {Json{{"at", 1700000000}}, false},
        {Json{{"health", {{"other", 1}}}, {"at", 1700000000}}, false},  // none of the six keys
        {Json{{"health", {{"pressure", 1}}}, {"at", 1700000000}}, true},
    };
    for (const auto& k : cases) {
        const bool had = c->health.has_value();
        EXPECT_EQ(serve(*c, k.answer), k.found) << (k.answer ? k.answer->dump() : "failed");
        if (!k.found) {
            EXPECT_EQ(c->health.has_value(), had);
        }
    }
    EXPECT_EQ(c->asOf, 1700000000);
    EXPECT_EQ(c->health->appVersion, "0.20.300");  // completed from the saved computer's facts
    EXPECT_EQ(c->health->platform, "mac");
    EXPECT_EQ(c->ageText(1700000000 + 300), "As of 5 minutes ago");

    auto plain = check(false);
    EXPECT_EQ(serve(*plain, Json{{"health", {{"pressure", 1}}}, {"at", 1700000000}}), true);
    EXPECT_FALSE(plain->health->appVersion);
    auto own = check();
    EXPECT_EQ(serve(*own, Json{{"health", {{"pressure", 1}}}, {"at", 1700000000}}), true);
    DeviceHealth reported;
    reported.pressure = 1;
    reported.appVersion = "0.19.1";
    reported.platform = "windows";
    own->apply(reported, 1700000100);
    EXPECT_EQ(own->health->appVersion, "0.19.1");
}

TEST_F(Health, OneTickerKeepsAgeTextsFresh) {
    auto c = check();
    serve(*c, Json{{"health", {{"pressure", 1}}}, {"at", 1700000000}});
    serve(*c, Json{{"health", {{"pressure", 2}}}, {"at", 1700000001}});
    changes = 0;
    clock.advance(30s);
    EXPECT_EQ(changes, 1);
    clock.advance(60s);
    EXPECT_EQ(changes, 3);
}

TEST_F(Health, ASessionAsksAndItsAnswerArrives) {
    auto& v = make();
    auto c = check();
    c->watch(viewer);
    c->sessionChanged(viewer);
    EXPECT_EQ(c->progress, "Connecting to Office…");
    v.setPhase({PhaseKind::waitingForConsent});
    c->sessionChanged(viewer);
    EXPECT_EQ(c->progress, "Waiting for someone at that Mac to allow it.");
    connected();
    c->sessionChanged(viewer);
    EXPECT_EQ(c->progress, "Connecting to Office…");  // the remote facts are still missing
    v.session.remotePermissions = {{"control", true}};
    v.session.remoteInfo = RemoteInfo{.computer = "Ann's Mac", .os = "macOS 14.5", .details = {{"app_version", "0.20.310"}}};
    sent();  // what the start itself sent
    c->sessionChanged(viewer);
    EXPECT_EQ(c->progress, "Asking the computer…");
    EXPECT_EQ(sent(), (std::vector<Json>{{{"t", "health"}}}));
    c->sessionChanged(viewer);
    EXPECT_TRUE(sent().empty());  // asked once
    v.setPhase({PhaseKind::waitingForConsent});
    c->sessionChanged(viewer);
    EXPECT_EQ(c->progress, "Asking the computer…");  // an outstanding ask keeps its text

    v.remote.health = Json{{"diskFree", 1}, {"diskTotal", 2}};
    c->viewerChanged("health");
    EXPECT_FALSE(c->progress);
    EXPECT_EQ(c->title, "Ann's Mac");
    EXPECT_EQ(c->health->appVersion, "0.20.310");
    EXPECT_EQ(c->health->platform, "mac");
    EXPECT_EQ(c->asOf, std::chrono::duration<double>(dispatch::wallNow().time_since_epoch()).count());
}

TEST_F(Health, TheValueHeldWhenWatchingBeganIsNoAnswer) {
    auto& v = make();
    v.remote.health = Json{{"pressure", 1}};
    auto c = check();
    c->watch(viewer);
    c->viewerChanged("health");
    EXPECT_FALSE(c->health);
    v.remote.health = Json{{"pressure", 2}};
    c->viewerChanged("health");
    EXPECT_EQ(c->health->pressure, 2);
}

TEST_F(Health, AnEndedSessionBecomesTheProblemOnlyWhileSomethingRuns) {
    auto& v = make();
    auto c = check();
    c->fail("gone");
    EXPECT_FALSE(c->problem);  // nothing was under way
    c->showConnecting();
    v.connect.needsPassword = true;
    v.setPhase(ViewerController::Phase::ended("The password was wrong."));
    int forward = 0;
    c->sessionChanged(viewer, [&] { ++forward; });
    EXPECT_EQ(forward, 1);
    EXPECT_EQ(c->problem, "The password was wrong.");
    EXPECT_FALSE(c->progress);
    EXPECT_FALSE(c->asking());
}

TEST_F(Health, RemoteHealthCompletesTheValuesWithTheProgramsVersion) {
    const RemoteInfo versioned{.computer = "A", .os = "macOS 11.7", .details = {{"app_version", "0.20.300"}}};
    struct Case {
        const char* what;
        ViewerController::Mode mode;
        std::optional<RemoteInfo> info;
        std::optional<Json> health;
        bool shown;
        std::optional<std::string> version, platform;
    } cases[] = {
        {"nothing known", ViewerController::Mode::screen, std::nullopt, std::nullopt, false, {}, {}},
        {"facts without a version", ViewerController::Mode::screen, RemoteInfo{.computer = "A"}, std::nullopt, false, {}, {}},
        {"a version before any values", ViewerController::Mode::screen, versioned, std::nullopt, true, "0.20.300", "mac-legacy"},
        {"a version in a call", ViewerController::Mode::call, versioned, std::nullopt, false, {}, {}},
        {"values and a version", ViewerController::Mode::call, versioned, Json{{"pressure", 1}}, true, "0.20.300", "mac-legacy"},
        {"values without facts", ViewerController::Mode::screen, std::nullopt, Json{{"pressure", 1}}, true, {}, {}},
    };
    for (const auto& c : cases) {
        auto& v = make(c.mode);
        v.session.remoteInfo = c.info;
        v.remote.health = c.health;
        auto h = remoteHealth(v);
        ASSERT_EQ(h.has_value(), c.shown) << c.what;
        if (!h) continue;
        EXPECT_EQ(h->appVersion, c.version) << c.what;
        EXPECT_EQ(h->platform, c.platform) << c.what;
    }
    // The controller's own answer wins where it gives one.
    remoteHealthSource() = [](const ViewerController&) {
        DeviceHealth own;
        own.pressure = 4;
        return std::optional(own);
    };
    EXPECT_EQ(remoteHealth(make())->pressure, 4);
    remoteHealthSource() = nullptr;
}

}  // namespace
}  // namespace kn::test
