#include "host/dispatch/routed_messages.h"

#include <gtest/gtest.h>

#include "host/dispatch/sent_session.h"
#include "platform/dispatch/dispatch.h"
#include "testing/log_capture.h"

namespace kn {
namespace {

using Mode = ControlledSession::Mode;

// Without their owners, the messages a technician's side waits on are answered; the others go nowhere.
TEST(RoutedMessages, WithoutOwnersTheWaitingSideHearsWhy) {
    dispatch::ManualClock clock;
    testing::LogCapture logs;
    RoutedMessages routed({});
    ControlDispatcher dispatcher({});
    routed.install(dispatcher);
    auto s = testing::technicianSession("S1", "Ana", Mode::screen);
    struct Case {
        Json message;
        Json answer;  // null: nothing sent
    } cases[] = {
        {{{"t", "device-mic"}, {"on", true}},
         {{"t", "device-mic"}, {"state", "failed"}, {"error", "This computer has no virtual microphone."}}},
        {{{"t", "device-camera"}, {"on", false}}, nullptr},
        {{{"t", "script-run"}, {"id", "r1"}},
         {{"t", "script-refused"}, {"id", "r1"}, {"reason", "Scripts can't run on this computer."}}},
        {{{"t", "script-cancel"}, {"id", "r1"}}, nullptr},
        {{{"t", "tunnel-open"}, {"conn", "c1"}, {"host", "10.0.0.5"}, {"port", 22}},
         {{"t", "tunnel-refused"}, {"conn", "c1"}, {"host", "10.0.0.5"}, {"port", 22}, {"reason", "Tunnels can't be opened on this computer."}}},
        {{{"t", "far-probe"}, {"kind", "turn"}, {"sdp", "v=0"}}, {{"t", "far-probe-answer"}, {"kind", "turn"}, {"error", "none"}}},
        {{{"t", "speedtest"}, {"op", "open"}}, nullptr},
        {{{"t", "resolution"}, {"display", 1}}, nullptr},
    };
    for (const auto& c : cases) {
        s->sent.clear();
        ControlFacts facts;
        facts.allowControl = true;
        facts.permissions.tunnel = true;
        dispatcher.handleControlMessage(c.message, s, facts);
        clock.runUntilIdle();
        if (c.answer.is_null()) EXPECT_TRUE(s->sent.empty()) << c.message.dump();
        else EXPECT_EQ(s->sent, std::vector<Json>{c.answer}) << c.message.dump();
    }
    EXPECT_TRUE(logs.contains("S1 far relay check: no turn probe made here"));
}

TEST(RoutedMessages, TheSpeedTestTakesMessagesOnlyWithAPeerConnection) {
    dispatch::ManualClock clock;
    std::vector<std::string> got;
    bool connected = false;
    RoutedMessages::Parts parts;
    parts.speedTest = [&](const Json& m, ControlledSession&) { got.push_back(m.value("op", "")); };
    parts.hasPeerConnection = [&](const ControlledSession&) { return connected; };
    RoutedMessages routed(parts);
    ControlDispatcher dispatcher({});
    routed.install(dispatcher);
    auto s = testing::technicianSession("S1", "Ana", Mode::screen);
    for (bool pc : {false, true}) {
        connected = pc;
        dispatcher.handleControlMessage({{"t", "speedtest"}, {"op", pc ? "open" : "early"}}, s, ControlFacts{});
        clock.runUntilIdle();
    }
    EXPECT_EQ(got, std::vector<std::string>{"open"});
}

}  // namespace
}  // namespace kn
