// The picture switched with the window, the display choice's freshness, the status rounds of a
// reconnect, the traffic totals of a report and the goodbye at quit, on the manual clock.

#include <gtest/gtest.h>

#include "viewer/viewer_test_fixture.h"

namespace kn::test {
namespace {

using namespace std::chrono_literals;
using Kind = ViewerController::Phase::Kind;

struct Visibility : ::testing::Test, ViewerParts {
    dispatch::ManualClock clock;
    fakes::Link* link = nullptr;

    void SetUp() override {
        fx.links->makeLink = [this] {
            auto l = std::make_unique<fakes::Link>();
            link = l.get();
            return l;
        };
    }
    ViewerController& start() {
        auto& v = make();
        connected();
        clock.runUntilIdle();
        input->taken();
        return v;
    }
    std::vector<Json> sent() {
        clock.runUntilIdle();
        std::vector<Json> out;
        for (auto& b : input->taken()) out.push_back(parsed(b));
        return out;
    }
    static Json visible(bool on) { return {{"t", "visible"}, {"on", on}}; }
};

TEST_F(Visibility, ThePictureGoesOffTwoSecondsAfterTheWindowHides) {
    auto& v = start();
    auto hide = [&] {
        v.windowPicture.windowShows = false;
        v.windowVisibilityChanged();
    };
    auto show = [&] {
        v.windowPicture.windowShows = true;
        v.windowVisibilityChanged();
    };
    // Hidden and shown again within 2 s: the picture never goes off.
    hide();
    clock.advance(1900ms);
    show();
    clock.advance(5s);
    EXPECT_TRUE(sent().empty());

    hide();
    clock.advance(2s);
    EXPECT_EQ(sent(), std::vector<Json>{visible(false)});
    EXPECT_FALSE(v.windowPicture.pictureOn);
    // Shown twice: one message; the watchdog measures from the picture's return.
    v.picture.watch.codecOnAt = 1.0;
    clock.advance(10s);
    show();
    show();
    EXPECT_EQ(sent(), std::vector<Json>{visible(true)});
    EXPECT_GT(*v.picture.watch.codecOnAt, 10.0);

    // Hidden during a recording: the picture stays on.
    v.recording.isRecording = true;
    hide();
    clock.advance(3s);
    EXPECT_TRUE(sent().empty());
    EXPECT_TRUE(v.windowPicture.pictureOn);
}

TEST_F(Visibility, NothingIsSentBeforeInputIsOpen) {
    auto& v = start();
    input->open = false;
    v.setPictureOn(false);
    v.windowPicture.windowShows = false;
    v.windowVisibilityChanged();
    clock.advance(3s);
    input->open = true;
    EXPECT_TRUE(sent().empty());
    EXPECT_TRUE(v.windowPicture.pictureOn);
}

TEST_F(Visibility, ADisplayChoiceIsFreshForThreeSeconds) {
    auto& v = start();
    EXPECT_FALSE(v.displayPickedRecently());
    v.view.displayPicked = std::pair{std::string("2"), dispatch::now()};
    clock.advance(2s);
    EXPECT_TRUE(v.displayPickedRecently());
    clock.advance(2s);
    EXPECT_FALSE(v.displayPickedRecently());
    EXPECT_FALSE(v.view.displayPicked.has_value());
}

// The server's status body decides the round: unknown and not online ask again after 3 s, online
// reconnects after 0.5 s; a computer whose displays still sleep waits for them.
TEST_F(Visibility, ReconnectRoundsFollowTheStatusBody) {
    auto& v = make();
    v.connect.resumeToken = "r";
    connected();
    std::vector<std::optional<std::string>> bodies{std::nullopt, R"({"online":["999"]})",
                                                   R"({"reachable":["123456789"]})",
                                                   R"({"online":[],"reachable":["123456789"]})"};
    std::size_t asks = 0;
    v.services.askStatus = [&](const std::string& id, std::function<void(std::optional<std::string>)> answer) {
        EXPECT_EQ(id, "123456789");
        answer(bodies.at(std::min(asks++, bodies.size() - 1)));
    };
    int opens = 0;
    link->onOpen = [&] { ++opens; };
    v.connect.hostOffline = true;
    v.connectionLost("Power off.");
    clock.runUntilIdle();
    EXPECT_EQ(asks, 1u);
    clock.advance(3s);
    clock.advance(3s);
    clock.advance(3s);
    EXPECT_EQ(asks, 4u);
    EXPECT_EQ(opens, 0);
    clock.advance(500ms);
    EXPECT_EQ(opens, 1);
    EXPECT_FALSE(v.connect.hostOffline);

    // Half awake: an online answer opens nothing.
    link->open_ = false;
    v.waitsForDisplays = true;
    v.connect.hostOffline = true;
    v.reconnectIfOnline(true);
    EXPECT_EQ(opens, 1);
}

TEST_F(Visibility, AWakeWithoutAWayToAskAsksAgainLater) {
    auto& v = make();
    v.connect.waking = true;
    v.askStatusAfterWake();
    EXPECT_TRUE(v.connect.waking);  // unknown: the wait goes on
}

TEST(TrafficTotals, MediaAndChannelsButNotLanesNorTheScreensPicture) {
    auto entry = [](std::string type, Json values) {
        webrtc::StatsEntry e;
        e.id = type + std::to_string(values.size());
        e.type = std::move(type);
        e.values = std::move(values);
        return e;
    };
    webrtc::StatsReport report;
    EXPECT_EQ(ViewerController::trafficTotals(report, 7), std::pair(7.0, 0.0));
    report.entries = {entry("transport", {{"bytesSent", 1e6}, {"bytesReceived", 1e6}}),
                      entry("inbound-rtp", {{"bytesReceived", 1000}, {"headerBytesReceived", 100}}),
                      entry("outbound-rtp", {{"bytesSent", 500}, {"headerBytesSent", 50}}),
                      entry("outbound-rtp", {{"bytesSent", "many"}}),
                      entry("data-channel", {{"label", "input"}, {"bytesSent", 10}, {"bytesReceived", 20}}),
                      entry("data-channel", {{"label", "screen"}, {"bytesSent", 1}, {"bytesReceived", 5000}}),
                      entry("data-channel", {{"label", "speed|3"}, {"bytesSent", 9000}, {"bytesReceived", 9000}})};
    EXPECT_EQ(ViewerController::trafficTotals(report, 7), std::pair(1127.0, 561.0));
}

TEST_F(Visibility, QuitSaysGoodbyeOncePerLiveSession) {
    auto& a = make();
    a.connect.route = "relay";
    a.connect.relayKind = "team";
    connected();
    auto* first = link;
    auto second = ViewerController::make("222333444", {}, ViewerController::Mode::screen, std::nullopt, fx.services(), defaults);
    second->setPhase({Kind::connected});
    auto ended = ViewerController::make("555666777", {}, ViewerController::Mode::screen, std::nullopt, fx.services(), defaults);
    ended->setPhase(ViewerController::Phase::ended("Done."));
    auto* third = link;

    int done = 0;
    EXPECT_TRUE(ViewerController::endAllForQuit({viewer, second, ended}, [&] { ++done; }));
    EXPECT_EQ(done, 1);
    ASSERT_EQ(first->sent.size(), 1u);
    const auto bye = first->sent[0].encode().value();
    EXPECT_EQ(bye["t"], "bye");
    EXPECT_EQ(bye["reason"], "The technician quit Kestrelon.");
    EXPECT_EQ(bye["code"], "technician-quit");
    EXPECT_EQ(bye["final"], true);
    EXPECT_EQ(bye["stats"]["end_reason"], "technician-quit");
    EXPECT_EQ(bye["stats"]["relay_kind"], "team");
    EXPECT_TRUE(third->sent.empty());
    EXPECT_EQ(a.session.phase, ViewerController::Phase::ended("Kestrelon quit"));
    EXPECT_EQ(second->session.phase, ViewerController::Phase::ended("Kestrelon quit"));

    // Nothing live: nothing to wait for.
    EXPECT_FALSE(ViewerController::endAllForQuit({viewer, ended}, [&] { ++done; }));
    EXPECT_EQ(done, 1);
}

TEST_F(Visibility, VideoSessionsAreCountedWhileConnectedWithoutTheCodec) {
    const int before = ViewerController::videoSessions();
    {
        auto& v = start();
        EXPECT_EQ(ViewerController::videoSessions(), before + 1);
        v.setScreenCodec(true);
        EXPECT_EQ(ViewerController::videoSessions(), before);
        v.setScreenCodec(false);
        EXPECT_EQ(ViewerController::videoSessions(), before + 1);
        viewer.reset();  // the count goes with the controller
    }
    EXPECT_EQ(ViewerController::videoSessions(), before);
}

TEST_F(Visibility, TheLinkNamesTheShownDisplay) {
    auto& v = start();
    v.services.connectLink = [](const std::vector<std::string>& ids, const std::optional<std::string>& monitor) {
        return ids.at(0) + "/" + monitor.value_or("-");
    };
    v.view.displays = Json::parse(R"([{"id":"7"},{"id":"9"}])");
    for (auto [current, link] : std::vector<std::pair<std::string, std::string>>{
             {"0", "123456789/all"}, {"9", "123456789/2"}, {"4", "123456789/-"}}) {
        v.view.currentDisplay = current;
        EXPECT_EQ(v.linkToCurrentDisplay(), link);
    }
}

}  // namespace
}  // namespace kn::test
