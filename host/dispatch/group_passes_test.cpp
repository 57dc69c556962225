#include "host/dispatch/group_passes.h"

#include <gtest/gtest.h>

#include "host/dispatch/host_control.h"
#include "host/dispatch/sent_session.h"
#include "testing/log_capture.h"

namespace kn {
namespace {

using Mode = ControlledSession::Mode;

std::shared_ptr<testing::SentSession> callSession(const char* id, std::optional<std::string> group = "G1") {
    auto s = std::make_shared<testing::SentSession>(id, TechnicianIdentity{}, Mode::call, true);
    s->groupCall = std::move(group);
    s->remoteID = "111222333";
    return s;
}

TEST(GroupPasses, ARequestIsReadOnlyInsideAGroupCallForAnotherComputer) {
    auto s = callSession("S");
    struct Case {
        Json message;
        std::optional<std::string> caller, key;
    };
    const Case cases[] = {
        {{{"for", "444 555 666"}, {"key", "AQID"}}, "444555666", std::string("\x01\x02\x03")},
        {{{"for", "444-555-666"}, {"key", "not base64"}}, "444555666", std::nullopt},
        {{{"for", "444555666"}, {"key", 5}}, "444555666", std::nullopt},
        {{{"for", "111 222 333"}}, std::nullopt, std::nullopt},  // the hub itself
        {{{"for", "12345678"}}, std::nullopt, std::nullopt},
        {{{"for", 444555666}}, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        auto request = readPassRequest(c.message, *s);
        EXPECT_EQ(request ? std::optional(request->caller) : std::nullopt, c.caller) << c.message.dump();
        if (request) {
            EXPECT_EQ(request->key, c.key) << c.message.dump();
        }
    }
    EXPECT_FALSE(readPassRequest({{"for", "444555666"}}, *callSession("T", std::nullopt)));
    auto screen = std::make_shared<testing::SentSession>("U", TechnicianIdentity{}, Mode::screen, true);
    screen->groupCall = "G1";
    EXPECT_FALSE(readPassRequest({{"for", "444555666"}}, *screen));
}

TEST(GroupPasses, OnlyTheSessionsLastPassLivesAndMatchesWithItsKeyUntilItExpires) {
    dispatch::ManualClock clock;
    GroupPassMap passes;
    int made = 0;
    HostControl::Parts parts;
    parts.passes.passes = [&] { return &passes; };
    parts.passes.makePass = [&](const std::string& caller, const std::shared_ptr<ControlledSession>& session,
                                std::optional<std::string> key) {
        std::string token = "T" + std::to_string(++made);
        passes[token] = {caller, dispatch::wallNow() + kGroupPassLifetime, session, std::move(key)};
        return token;
    };
    HostControl control(ControlDispatcher::Services{}, std::move(parts));
    auto hub = callSession("H"), other = callSession("O");
    ControlFacts facts;
    facts.mode = Mode::call;
    auto send = [&](const std::shared_ptr<testing::SentSession>& s, const Json& m) {
        control.dispatcher.handleControlMessage(m, s, facts);
        clock.runUntilIdle();
    };
    testing::LogCapture log;
    send(hub, {{"t", "call-pass-request"}, {"for", "444555666"}, {"key", "AQID"}});
    send(other, {{"t", "call-pass-request"}, {"for", "777888999"}, {"key", "AQID"}});
    send(hub, {{"t", "call-pass-request"}, {"for", "444555666"}, {"key", "AQID"}});  // replaces T1
    send(hub, {{"t", "call-pass-request"}, {"for", "111222333"}});                  // the hub: none
    EXPECT_EQ(log.count("Kestrelon host: a pass asked outside a group call \xE2\x80\x93 none given"), 1u);
    EXPECT_EQ(hub->sent, (std::vector<Json>{{{"t", "call-pass"}, {"pass", "T1"}, {"for", "444555666"}},
                                            {{"t", "call-pass"}, {"pass", "T3"}, {"for", "444555666"}}}));
    EXPECT_EQ(passes.size(), 2u);
    EXPECT_FALSE(passes.contains("T1"));

    const std::string key("\x01\x02\x03");
    auto now = dispatch::wallNow();
    EXPECT_TRUE(groupPassMatches(passes, "T3", "444555666", key, now));
    EXPECT_FALSE(groupPassMatches(passes, "T3", "444555666", std::string("\x01\x02"), now));
    EXPECT_FALSE(groupPassMatches(passes, "T3", "777888999", key, now));
    EXPECT_FALSE(groupPassMatches(passes, "T3", std::nullopt, key, now));
    EXPECT_FALSE(groupPassMatches(passes, "T9", "444555666", key, now));
    EXPECT_TRUE(groupPassMatches(passes, "T3", "444555666", key, now + kGroupPassLifetime - std::chrono::seconds(1)));
    EXPECT_FALSE(groupPassMatches(passes, "T3", "444555666", key, now + kGroupPassLifetime));  // expiry at exactly now
    passes["T4"] = {"444555666", now + std::chrono::hours(1), hub, std::nullopt};
    EXPECT_FALSE(groupPassMatches(passes, "T4", "444555666", key, now));  // no key: never

    // A drop takes only this session's passes for that computer.
    send(other, {{"t", "call-pass-drop"}, {"for", "444 555 666"}});
    EXPECT_EQ(passes.size(), 3u);
    send(hub, {{"t", "call-pass-drop"}, {"for", "444 555 666"}});
    EXPECT_EQ(passes.size(), 1u);
    EXPECT_TRUE(passes.contains("T2"));
}

}  // namespace
}  // namespace kn
