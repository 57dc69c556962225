// The technicians' shells: who sees which in "term-list", who is with whom, and shells that wait for
// their technician after the session ended.

#include <gtest/gtest.h>

#include "host/controller/controller_test_support.h"
#include "platform/crypto/base64.h"

namespace kn::testing {
namespace {

using Mode = ControlledSession::Mode;

struct TerminalFixture : ControllerFixture {
    std::shared_ptr<RecordingSession> tech(const std::string& id, const std::string& name, Mode mode = Mode::terminal) {
        auto s = std::make_shared<RecordingSession>(id, TechnicianIdentity{}, mode, true);
        s->technician.name = name;
        s->connected = true;
        s->resumeToken = "R-" + id;
        return s;
    }
    std::shared_ptr<HostTerminal> shell(const std::shared_ptr<RecordingSession>& owner, const std::string& tid, int number) {
        auto t = HostTerminal::make(owner->id, owner->technician.displayName(), number);
        t->setReceiver(host->terminalOutput(owner, tid, t));
        owner->terminals[tid] = t;
        return t;
    }
    static std::vector<Json> of(const RecordingSession& s, const std::string& type) {
        std::vector<Json> out;
        for (auto& m : s.controls)
            if (m["t"] == type) out.push_back(m);
        return out;
    }
};

TEST(Terminals, ListsAndPeople) {
    TerminalFixture f;
    auto& host = f.start();
    auto a = f.tech("aaaaaa1", "Ada"), b = f.tech("bbbbbb2", "Bob");
    auto viewOnly = f.tech("cccccc3", "Cy"), files = f.tech("dddddd4", "Di", Mode::files);
    auto noTerminal = f.tech("eeeeee5", "Ed");
    noTerminal->permissions.terminal = false;
    viewOnly->allowControl = false;
    host.setSessions({a, b, viewOnly, files, noTerminal});
    auto ta = f.shell(a, "t1", 1);
    auto tb = f.shell(b, "t9", 1);
    // Ada watches Bob's shell as a guest.
    tb->addGuest(a->id, {"Ada", nullptr, 0, 0});
    a->terminals["g"] = tb;
    for (auto& s : host.sessions) recorded(s).controls.clear();
    host.sendTerminalList();
    // Ada sees nothing new (her own and the one she watches); Bob sees Ada's.
    EXPECT_EQ(TerminalFixture::of(*a, "term-list")[0]["items"], Json::array());
    EXPECT_EQ(TerminalFixture::of(*b, "term-list")[0]["items"],
              (Json::array({Json{{"key", ta->key}, {"owner", "Ada"}, {"number", 1}}})));
    for (auto& s : {viewOnly, files, noTerminal}) EXPECT_TRUE(s->controls.empty()) << s->id;
    // Bob, the owner, has Ada with him; Ada, the guest, has Bob.
    EXPECT_EQ(TerminalFixture::of(*b, "term-people")[0], (Json{{"t", "term-people"}, {"names", {"Ada"}}, {"tid", "t9"}}));
    auto people = TerminalFixture::of(*a, "term-people");
    ASSERT_EQ(people.size(), 2u);
    EXPECT_EQ(people[0]["tid"], "g");
    EXPECT_EQ(people[0]["names"], Json::array({"Bob"}));

    // A shell's exit reaches its session with the tid, closes the shell and sends the lists again.
    b->controls.clear();
    tb->deliver(Json{{"t", "term-exit"}, {"code", 0}});
    f.clock.runUntilIdle();
    EXPECT_EQ(b->controls.front(), (Json{{"t", "term-exit"}, {"code", 0}, {"tid", "t9"}}));
    EXPECT_FALSE(b->terminals.contains("t9"));
    EXPECT_EQ(TerminalFixture::of(*b, "term-list").size(), 1u);
}

TEST(Terminals, ParkedShellsWaitThenEnd) {
    TerminalFixture f;
    auto& host = f.start();
    auto a = f.tech("aaaaaa1", "Ada");
    host.setSessions({a});
    auto one = f.shell(a, "t1", 1), two = f.shell(a, "t2", 2);
    a->terminalKeep = 120;
    host.setSessions({});
    ASSERT_TRUE(host.parkedTerminals.contains("R-aaaaaa1"));
    EXPECT_EQ(host.parkedTerminals["R-aaaaaa1"].terminals.size(), 2u);
    EXPECT_TRUE(a->terminals.empty());
    // Output of a parked shell goes nowhere; one exit closes one shell.
    a->controls.clear();
    one->deliverOutput("hello");
    two->deliver(Json{{"t", "term-exit"}, {"code", 0}});
    f.clock.runUntilIdle();
    EXPECT_TRUE(a->controls.empty());
    EXPECT_EQ(host.parkedTerminals["R-aaaaaa1"].terminals.size(), 1u);
    f.clock.advance(std::chrono::seconds(119));
    EXPECT_TRUE(host.parkedTerminals.contains("R-aaaaaa1"));
    f.clock.advance(std::chrono::seconds(1));
    EXPECT_FALSE(host.parkedTerminals.contains("R-aaaaaa1"));

    // A session that asked for no wait closes its shells; another's shell it watched is only left.
    auto b = f.tech("bbbbbb2", "Bob"), c = f.tech("cccccc3", "Cy");
    host.setSessions({b, c});
    auto own = f.shell(b, "t1", 1);
    auto others = f.shell(c, "t1", 1);
    others->addGuest(b->id, {"Bob", nullptr, 0, 0});
    b->terminals["g"] = others;
    host.setSessions({c});
    EXPECT_TRUE(host.parkedTerminals.empty());
    EXPECT_FALSE(others->hasGuest(b->id));
    c->controls.clear();
    others->deliverOutput("x");
    EXPECT_EQ(c->controls.size(), 1u);  // still the owner's
}

TEST(Terminals, TakeOverAndHandBack) {
    TerminalFixture f;
    auto& host = f.start();
    auto a = f.tech("aaaaaa1", "Ada");
    host.setSessions({a});
    auto one = f.shell(a, "t1", 1), two = f.shell(a, "t2", 2);
    a->terminalKeep = 60;
    host.setSessions({});
    auto b = f.tech("bbbbbb2", "Bob");
    host.setSessions({b});
    ASSERT_TRUE(host.takeParkedTerminal(one, b, "n1"));
    EXPECT_EQ(one->ownerName, "Bob");
    EXPECT_EQ(b->terminalKeep, 60);
    EXPECT_TRUE(host.parkedTerminals.contains("R-aaaaaa1"));
    EXPECT_FALSE(host.takeParkedTerminal(one, b, "n1"));
    // The new technician's screen starts clean.
    b->controls.clear();
    one->deliverOutput("$ ");
    ASSERT_EQ(b->controls.size(), 1u);
    auto bytes = crypto::base64Decode(b->controls[0]["d"].get<std::string>());
    ASSERT_TRUE(bytes);
    EXPECT_EQ(std::string(bytes->begin(), bytes->end()), "\x1b" "c$ ");
    EXPECT_EQ(b->controls[0]["tid"], "n1");
    // The technician comes back under the key: the rest of the group is theirs again.
    auto back = f.tech("aaaaaa9", "Ada");
    host.setSessions({b, back});
    host.handBackTerminals("R-aaaaaa1", back);
    EXPECT_TRUE(host.parkedTerminals.empty());
    EXPECT_EQ(back->terminals.at("t2"), two);
    EXPECT_EQ(two->ownerID, back->id);
    f.clock.advance(std::chrono::seconds(120));  // the old expiry does nothing
    EXPECT_EQ(back->terminals.size(), 1u);
}

TEST(Terminals, RealShellOutputAndExit) {
    TerminalFixture f;
    auto& host = f.start();
    auto a = f.tech("aaaaaa1", "Ada");
    host.setSessions({a});
    std::mutex lock;
    std::string output;
    std::optional<int> code;
    std::condition_variable changed;
    auto t = HostTerminal::open(a->id, "Ada", 1, 80, 24, [&](Json m) {
        std::lock_guard g(lock);
        if (m["t"] == "term-out") {
            auto b = crypto::base64Decode(m["d"].get<std::string>());
            if (b) output.append(b->begin(), b->end());
        } else if (m["t"] == "term-exit") code = m["code"].get<int>();
        changed.notify_all();
    });
    t->write("echo one$((1+1)); exit 4\n");
    std::unique_lock g(lock);
    ASSERT_TRUE(changed.wait_for(g, std::chrono::seconds(10), [&] { return code.has_value(); }));
    EXPECT_NE(output.find("one2"), std::string::npos) << output;
    EXPECT_EQ(*code, 4);
}

}  // namespace
}  // namespace kn::testing
