#include "host/dispatch/control_dispatcher.h"
#include "host/dispatch/sent_session.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "platform/crypto/base64.h"
#include "testing/log_capture.h"

namespace kn {
namespace {

using namespace std::chrono_literals;
using Mode = ControlledSession::Mode;

using FakeSession = testing::SentSession;

std::string text(const ControlValue& value) {
    return std::visit(
        [](const auto& v) -> std::string {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::string>) return v;
            else if constexpr (std::is_same_v<T, bool>) return v ? "true" : "false";
            else if constexpr (std::is_same_v<T, std::int64_t> || std::is_same_v<T, double>) return fmt::format("{}", v);
            else if constexpr (std::is_same_v<T, crypto::Bytes>) return "b64:" + crypto::base64Encode(v);
            else return Json(v).dump();
        },
        value);
}

// Control facts by name: "screen" a screen session with control; modifiers after it.
ControlFacts facts(Mode mode = Mode::screen, bool control = true) {
    ControlFacts f;
    f.mode = mode;
    f.allowControl = control;
    return f;
}

class DispatcherTest : public ::testing::Test {
protected:
    DispatcherTest() {
        ControlDispatcher::Services services;
        services.inject = [this](Json m) { events.push_back("inject " + m.dump()); };
        services.pressKey = [this](std::uint16_t code, std::uint64_t flags) {
            events.push_back(fmt::format("press {} {}", code, flags));
        };
        services.inputDisplay = [](const ControlledSession&) { return std::optional<std::uint32_t>(7); };
        services.spaceHotKey = [](std::string_view action) -> std::optional<std::pair<std::uint16_t, std::uint64_t>> {
            if (action == "left") return std::pair<std::uint16_t, std::uint64_t>{123, 0x40000};
            return std::nullopt;
        };
        services.writeClipboard = [this](const std::string& t, const Json&) -> std::optional<std::int64_t> {
            events.push_back("clipboard write " + t);
            return 41;
        };
        dispatcher = std::make_unique<ControlDispatcher>(std::move(services));
        auto record = [this](const ControlCall& call, std::string_view name) {
            std::string line(name);
            for (const auto& [key, value] : call.values.all()) line += " " + key + "=" + text(value);
            events.push_back(line);
        };
        for (const auto& row : controlTable())
            dispatcher->on(row.type, [record, name = row.type](const ControlCall& c) { record(c, name); });
        for (auto name : {ControlDispatcher::kShowPointer, ControlDispatcher::kDragBaseline})
            dispatcher->on(name, [record, name](const ControlCall& c) { record(c, name); });
        session->technician.name = "Ana";
    }

    // What one message led to: handler calls, injected input and answers, in order; "" for nothing.
    std::string send(const Json& message, const ControlFacts& f = facts()) {
        events.clear();
        session->sent.clear();
        dispatcher->handleControlMessage(message, session, f);
        clock.runUntilIdle();
        for (const auto& m : session->sent) events.push_back("answer " + m.dump());
        std::string out;
        for (const auto& e : events) out += (out.empty() ? "" : "; ") + e;
        return out;
    }

    dispatch::ManualClock clock;
    std::shared_ptr<FakeSession> session = std::make_shared<FakeSession>("S1", TechnicianIdentity{}, Mode::screen, true);
    std::unique_ptr<ControlDispatcher> dispatcher;
    std::vector<std::string> events;
};

TEST_F(DispatcherTest, TableOfMessages) {
    ControlFacts viewOnly = facts();
    viewOnly.viewOnly = true;
    ControlFacts hidden = facts();
    hidden.screenHidden = true;
    ControlFacts noTerminal = facts(Mode::terminal);
    noTerminal.permissions.terminal = false;
    ControlFacts noClipboard = facts();
    noClipboard.permissions.clipboard = false;
    ControlFacts noAnnotate = facts();
    noAnnotate.permissions.annotate = false;
    ControlFacts agent = facts();
    agent.loginWindowAgent = true;
    ControlFacts unattended = facts();
    unattended.unattendedAvailable = true;
    const std::string uuid = "8f0a4f61-3c1e-4b8e-9d55-0d5b7a1c2e3f", UUID = "8F0A4F61-3C1E-4B8E-9D55-0D5B7A1C2E3F";

    struct Case {
        Json message;
        ControlFacts facts;
        std::string expect;
    };
    const Case cases[] = {
        // The input route: stamped and injected, or dropped.
        {{{"t", "key"}, {"code", "KeyA"}}, facts(), R"(inject {"code":"KeyA","display":7,"src":"S1","t":"key"})"},
        {{{"t", "mods"}}, facts(), R"(inject {"display":7,"src":"S1","t":"mods"})"},
        {{{"t", "key"}}, viewOnly, ""},
        {{{"t", "key"}}, facts(Mode::files), ""},
        {{{"t", "key"}}, hidden, ""},
        {{{"x", 1}}, facts(), R"(inject {"display":7,"src":"S1","x":1})"},
        {{{"t", 5}}, facts(), R"(inject {"display":7,"src":"S1","t":5})"},
        {{{"t", 5}}, facts(Mode::screen, false), ""},
        {{{"t", "Chat"}, {"text", "x"}}, facts(), R"(inject {"display":7,"src":"S1","t":"Chat","text":"x"})"},
        // Pointer of a technician with and without control.
        {{{"t", "mm"}, {"x", 0.5}, {"y", 0.25}}, facts(), R"(inject {"display":7,"src":"S1","t":"mm","x":0.5,"y":0.25})"},
        {{{"t", "md"}, {"x", 0.5}, {"y", 0.25}}, facts(),
         R"(inject {"display":7,"src":"S1","t":"md","x":0.5,"y":0.25}; drag-baseline)"},
        {{{"t", "md"}, {"x", 0.5}, {"y", 0.25}}, hidden, "drag-baseline"},
        {{{"t", "mm"}, {"x", 0.5}, {"y", 0.25}}, viewOnly, "pointer click=false x=0.5 y=0.25"},
        {{{"t", "md"}, {"x", 1}, {"y", 0}}, viewOnly, "pointer click=true x=1 y=0"},
        {{{"t", "mm"}, {"x", 0.5}}, viewOnly, ""},
        {{{"t", "mm"}, {"x", 0.5}, {"y", 0.5}}, [&] { auto f = viewOnly; f.screenHidden = true; return f; }(), ""},
        {{{"t", "ml"}}, viewOnly, "ml"},
        {{{"t", "ml"}}, facts(), ""},
        // Keys, defaults and clamps.
        {{{"t", "chat"}, {"text", "hi"}}, facts(), "chat text=hi"},
        {{{"t", "chat"}, {"text", 1}}, facts(), ""},
        {{{"t", "chat-react"}, {"id", uuid}, {"emoji", "x"}}, facts(), "chat-react emoji=x id=" + UUID + " on=true"},
        {{{"t", "chat-react"}, {"id", "nope"}, {"emoji", "x"}}, facts(), ""},
        {{{"t", "display-fps"}, {"fps", 1000}}, facts(), "display-fps fps=240"},
        {{{"t", "display-fps"}, {"fps", 0}}, facts(), "display-fps fps=1"},
        {{{"t", "display-fps"}}, facts(), "display-fps fps=60"},
        {{{"t", "display-fps"}, {"fps", "9"}}, facts(), "display-fps fps=60"},
        {{{"t", "voice-kbps"}, {"kbps", 4}, {"loss", 50}}, facts(), "voice-kbps kbps=8 loss=30"},
        {{{"t", "voice-kbps"}}, facts(), ""},
        {{{"t", "visible"}}, facts(), "visible on=true"},
        {{{"t", "far-relay"}, {"on", true}}, facts(), ""},
        {{{"t", "far-relay"}, {"on", false}}, facts(), "far-relay on=false"},
        {{{"t", "limits"}, {"down", 2e12}}, facts(), "limits down=10000000000"},
        {{{"t", "limits"}, {"down", -1}}, facts(), "limits"},
        {{{"t", "av1-failed"}, {"why", "slow"}}, facts(), "av1-failed slow=true"},
        {{{"t", "call-slots"}, {"count", 2}}, facts(Mode::call), "call-slots count=2"},
        {{{"t", "call-slots"}, {"count", 2}}, facts(), ""},
        {{{"t", "call-slots"}}, facts(Mode::call), ""},
        {{{"t", "rating-ask"}, {"session", uuid}}, facts(), "rating-ask session=" + UUID},
        {{{"t", "rating-ask"}}, facts(), ""},
        {{{"t", "call-reaction"}, {"emoji", "\xF0\x9F\x8E\x89"}}, facts(), "call-reaction emoji=\xF0\x9F\x8E\x89"},
        {{{"t", "call-reaction"}, {"emoji", "x"}}, facts(), ""},
        {{{"t", "display"}, {"id", "42"}}, facts(), "display display=42 id=42"},
        {{{"t", "display"}, {"id", "4x"}}, facts(), ""},
        {{{"t", "display"}, {"id", 42}}, facts(), ""},
        {{{"t", "vpn"}}, facts(), "vpn free=[78,79,80,81,82,83,84,85] network=false on=false"},
        {{{"t", "force-quit"}, {"pid", 4294967296.0}}, facts(), ""},
        {{{"t", "vpn-open"}, {"conn", "c"}, {"host", "h"}, {"port", 70000}}, facts(), ""},
        {{{"t", "switch-sides"}, {"id", "i"}, {"token", "k"}}, facts(), "switch-sides id=i name=Ana token=k"},
        {{{"t", "user-session"}, {"user", ""}, {"password", "p"}}, facts(), ""},
        {{{"t", "user-session"}, {"user", "u"}, {"password", std::string(1025, 'p')}}, facts(), ""},
        {{{"t", "auth-answer"}, {"s", ""}}, facts(), ""},
        {{{"t", "auth-answer"}, {"s", "pw"}}, facts(), "auth-answer s=pw"},
        // Terminal messages and their names.
        {{{"t", "term-in"}, {"tid", "tab1"}, {"d", "aGk="}}, facts(Mode::terminal), "term-in d=b64:aGk= tid=tab1"},
        {{{"t", "term-in"}, {"tid", "tab1"}, {"d", "aGk="}}, noTerminal, ""},
        {{{"t", "term-in"}, {"tid", "tab1"}, {"d", "a"}}, facts(Mode::terminal), ""},
        {{{"t", "term-close"}, {"tid", std::string(17, 'a')}}, facts(), ""},
        {{{"t", "term-close"}, {"tid", ""}}, facts(), ""},
        {{{"t", "term-close"}, {"tid", "a-b"}}, facts(), ""},
        {{{"t", "term-ack"}, {"tid", "t"}, {"n", -1}}, facts(), ""},
        {{{"t", "term-open"}, {"tid", "t"}, {"keep", 1e9}}, facts(Mode::terminal),
         "term-open cols=100 keep=604800 rows=30 tid=t"},
        {{{"t", "term-open"}, {"tid", "t"}}, noTerminal,
         R"(answer {"d":"VGhlIGN1c3RvbWVyIGhhcyBub3QgYWxsb3dlZCB0aGUgdGVybWluYWwuDQo=","t":"term-out"})"},
        {{{"t", "term-open"}, {"tid", "t"}}, facts(Mode::files),
         R"(answer {"d":"VGhlIGN1c3RvbWVyIGhhcyBub3QgYWxsb3dlZCB0aGUgdGVybWluYWwuDQo=","t":"term-out"})"},
        // Gates.
        {{{"t", "clipboard"}, {"text", "c"}}, facts(), "clipboard write c; clipboard change=41 text=c"},
        {{{"t", "clipboard"}, {"text", "c"}}, noClipboard, ""},
        {{{"t", "clipboard"}, {"text", "c"}}, hidden, ""},
        {{{"t", "draw"}}, facts(Mode::screen, false), "draw"},
        {{{"t", "draw"}}, noAnnotate, ""},
        {{{"t", "draw"}}, hidden, ""},
        {{{"t", "color-test"}}, facts(Mode::call), ""},
        {{{"t", "health"}}, facts(Mode::call), ""},
        {{{"t", "updates-open"}}, agent, ""},
        {{{"t", "login-window-on"}}, facts(), ""},
        {{{"t", "login-window-on"}}, unattended, "login-window-on"},
        {{{"t", "apps-request"}}, facts(Mode::files), ""},
        // The fixed answers.
        {{{"t", "updates"}}, facts(Mode::screen, false), R"(updates; answer {"state":"checking","t":"updates"})"},
        {{{"t", "updates"}}, agent, ""},
        {{{"t", "restart"}}, [&] { auto f = facts(); f.permissions.restart = false; return f; }(),
         R"(answer {"reason":"permission","t":"restart-refused"})"},
        {{{"t", "restart"}}, facts(), "restart"},
        {{{"t", "restart"}}, viewOnly, ""},
        {{{"t", "manage"}, {"op", "profile-install"}, {"run", "r1"}, {"part", 0}}, facts(Mode::files),
         R"(answer {"error":"manage","op":"profile-install","run":"r1","state":"failed","t":"manage"})"},
        {{{"t", "manage"}, {"op", "profile-install"}, {"run", "r1"}, {"part", 1}}, facts(Mode::files), ""},
        {{{"t", "manage"}, {"op", "profile-install"}, {"part", 0}}, facts(Mode::files), ""},
        {{{"t", "manage"}, {"op", "x"}}, facts(), "manage"},
        {{{"t", "manage"}}, noTerminal, ""},
        // Input the dispatcher makes itself.
        {{{"t", "drag-cancel"}}, facts(Mode::files),
         R"(inject {"code":"Escape","down":true,"mods":{"alt":false,"control":false,"meta":false,"shift":false},"t":"key"}; )"
         R"(inject {"code":"Escape","down":false,"mods":{"alt":false,"control":false,"meta":false,"shift":false},"t":"key"}; )"
         R"(inject {"b":0,"t":"mu"})"},
        {{{"t", "drag-cancel"}}, viewOnly, ""},
        {{{"t", "space"}, {"action", "left"}}, facts(), "press 123 262144"},
        {{{"t", "space"}, {"action", "desktop"}}, facts(), "space action=desktop"},
        {{{"t", "space"}, {"action", "dance"}}, facts(), ""},
        {{{"t", "space"}, {"action", "left"}}, hidden, ""},
        // Passwords of an update go on only when both are sound.
        {{{"t", "updates-install"}, {"label", "L"}, {"user", "u"}, {"password", "p"}}, facts(),
         "updates-install label=L password=p user=u"},
        {{{"t", "updates-install"}, {"label", "L"}, {"user", "u"}, {"password", "p\nq"}}, facts(), "updates-install label=L"},
        {{{"t", "updates-install"}, {"label", "L"}, {"user", ""}, {"password", "p"}}, facts(), "updates-install label=L"},
        {{{"t", "call-group"}, {"people", Json::array({Json::object(), 3})}}, facts(), "call-group people=[{}]"},
    };
    for (const auto& c : cases) EXPECT_EQ(send(c.message, c.facts), c.expect) << c.message.dump();
}

TEST_F(DispatcherTest, UpdatePasswordsLeaveTheMessage) {
    std::optional<Json> seen;
    dispatcher->on("updates-install", [&](const ControlCall& c) { seen = *c.message; });
    send({{"t", "updates-install"}, {"label", "L"}, {"user", "u"}, {"password", "p\nq"}});
    ASSERT_TRUE(seen);
    EXPECT_EQ(*seen, (Json{{"t", "updates-install"}, {"label", "L"}}));
}

TEST_F(DispatcherTest, CallGroupReadsTheFirstFifteen) {
    Json people = Json::array();
    for (int i = 0; i < 40; ++i) people.push_back({{"n", i}});
    send({{"t", "call-group"}, {"people", people}});
    ASSERT_EQ(events.size(), 1u);
    EXPECT_NE(events[0].find(R"({"n":14}])"), std::string::npos);
}

TEST_F(DispatcherTest, TunnelRequests) {
    testing::LogCapture log;
    Json request = {{"t", "tunnel-open"}, {"login", true}, {"conn", "c1"}, {"host", "127.0.0.1"}, {"port", 22}};
    EXPECT_EQ(send(request, facts(Mode::files)), "");
    EXPECT_EQ(log.lines(), std::vector<std::string>{"Kestrelon tunnel: open not taken (control 1, view only 0, mode files, "
                                                    "tunnel permission 1, web 0, login 1, fields conn,host,login,port,t)"});
    EXPECT_EQ(send(request), "tunnel-open conn=c1 host=127.0.0.1 login=true paced=false port=22 telnet=false web=false");

    ControlFacts noTunnel = facts();
    noTunnel.permissions.tunnel = false;
    request.erase("login");
    EXPECT_EQ(send(request, noTunnel), "");
    request["web"] = true;
    request["early"] = "aGk=";
    EXPECT_EQ(send(request, noTunnel),
              "tunnel-open conn=c1 early=b64:aGk= host=127.0.0.1 login=false paced=false port=22 telnet=false web=true");
    request["early"] = "%%";
    EXPECT_EQ(send(request, noTunnel), "");
    request.erase("port");
    EXPECT_EQ(send(request, noTunnel), "");
    EXPECT_EQ(log.lines().back(), "Kestrelon tunnel: open not taken (control 1, view only 0, mode screen, "
                                  "tunnel permission 0, web 1, login 0, fields conn,early,host,t,web)");
}

TEST_F(DispatcherTest, RestartRefusalIsLogged) {
    testing::LogCapture log;
    ControlFacts f = facts();
    f.permissions.restart = false;
    send({{"t", "restart"}}, f);
    EXPECT_EQ(log.lines(), std::vector<std::string>{
                               "Kestrelon host: restart asked \xE2\x80\x93 not allowed by the session's permissions"});
}

TEST_F(DispatcherTest, HealthAtMostEveryTwoSecondsPerSession) {
    auto other = std::make_shared<FakeSession>("S2", TechnicianIdentity{}, Mode::screen, true);
    EXPECT_EQ(send({{"t", "health"}}), "health");
    clock.advance(1500ms);
    EXPECT_EQ(send({{"t", "health"}}), "");
    dispatcher->handleControlMessage({{"t", "health"}}, other, facts());
    clock.runUntilIdle();
    EXPECT_EQ(events, std::vector<std::string>{"health"});
    clock.advance(500ms);
    EXPECT_EQ(send({{"t", "health"}}), "health");
    dispatcher->sessionEnded("S1");
    EXPECT_EQ(send({{"t", "health"}}), "health");
}

TEST_F(DispatcherTest, HandlersRunInArrivalOrderOnTheMainQueue) {
    events.clear();
    dispatcher->handleControlMessage({{"t", "chat"}, {"text", "1"}}, session, facts());
    dispatcher->handleControlMessage({{"t", "key"}}, session, facts());
    dispatcher->handleControlMessage({{"t", "display-fps"}, {"fps", 30}}, session, facts());
    dispatcher->handleControlMessage({{"t", "manage"}}, session, facts());
    // Input and "manage" run on the calling thread; the rest waits for the main queue, in order.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1], "manage");
    clock.runUntilIdle();
    EXPECT_EQ(events.size(), 4u);
    EXPECT_EQ(events[2], "chat text=1");
    EXPECT_EQ(events[3], "display-fps fps=30");
}

TEST_F(DispatcherTest, EveryRowIsReachable) {
    // A row's own type, with whatever keys it needs, reaches its handler from a session that passes all
    // gates: guards against a row that no message can pass.
    ControlFacts all = facts(Mode::terminal);
    all.unattendedAvailable = true;
    for (const auto& row : controlTable()) {
        Json message = {{"t", row.type}};
        for (const auto& key : row.keys) {
            if (key.need != ControlNeed::required) continue;
            switch (key.kind) {
            case ControlKind::string: message[key.name] = key.name == "session" ? "" : "v"; break;
            case ControlKind::boolean: message[key.name] = false; break;
            case ControlKind::uuid: message[key.name] = "8f0a4f61-3c1e-4b8e-9d55-0d5b7a1c2e3f"; break;
            case ControlKind::base64: message[key.name] = "aGk="; break;
            case ControlKind::object: message[key.name] = Json::object(); break;
            case ControlKind::tid: message[key.name] = "t1"; break;
            default: message[key.name] = 1; break;
            }
        }
        if (row.type == "display") message["id"] = "1";
        if (row.type == "call-reaction") message["emoji"] = callReactions()[0];
        if (row.type == "space") message["action"] = "desktop";
        if (row.type == "ml") continue;  // only without control
        ControlFacts f = all;
        if (row.gate & kGateScreen || row.special == ControlSpecial::pointer || row.type == "space" ||
            row.type == "tunnel-open")
            f.mode = Mode::screen;
        if (row.type == "call-slots") f.mode = Mode::call, message["count"] = 1;
        if (row.type == "rating-ask") message["session"] = "8f0a4f61-3c1e-4b8e-9d55-0d5b7a1c2e3f";
        std::string out = send(message, f);
        EXPECT_NE(out, "") << row.type;
    }
}

}  // namespace
}  // namespace kn
