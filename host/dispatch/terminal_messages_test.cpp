#include "host/dispatch/terminal_messages.h"

#include <gtest/gtest.h>

#include "host/dispatch/sent_session.h"

#include <fmt/format.h>

namespace kn {
namespace {

using Mode = ControlledSession::Mode;

using Session = testing::SentSession;

struct FakeShell : HostShell {
    FakeShell(std::string k, std::string owner, std::string name, int c, int r) : key_(k), owner_(owner), name_(name), cols(c), rows(r) {}
    const std::string& key() const override { return key_; }
    const std::string& ownerID() const override { return owner_; }
    const std::string& ownerName() const override { return name_; }
    void close() override { closed = true; }
    void addGuest(const std::string& id, const std::string&, const std::string&, int c, int r) override { guests[id] = {c, r}; }
    bool removeGuest(const std::string& id) override { return guests.erase(id) > 0; }
    bool setGuestSize(const std::string& id, int c, int r) override {
        auto it = guests.find(id);
        if (it == guests.end()) return false;
        it->second = {c, r};
        return true;
    }
    void setOwnSize(int c, int r) override { cols = c, rows = r; }
    void updateSize() override {
        size = {cols, rows};
        for (auto& [id, g] : guests) size = {std::min(size.first, g.first), std::min(size.second, g.second)};
    }
    Resumed resume(std::optional<std::int64_t> position) override {
        resumedFrom = position.value_or(-1);
        return {true, false};
    }
    void acknowledge(std::int64_t n) override { acked = n; }
    void write(const crypto::Bytes& b) override { written.insert(written.end(), b.begin(), b.end()); }
    std::string currentDirectory() override { return "/home/u"; }

    std::string key_, owner_, name_;
    int cols, rows;
    std::pair<int, int> size{0, 0};
    std::map<std::string, std::pair<int, int>> guests;
    bool closed = false;
    std::int64_t resumedFrom = -2, acked = -1;
    crypto::Bytes written;
};

class TerminalsTest : public ::testing::Test {
protected:
    TerminalsTest() {
        TerminalMessages::Parts parts;
        parts.openShell = [this](ControlledSession& s, const std::string& key, int cols, int rows, int number) {
            auto shell = std::make_shared<FakeShell>(key, s.id, s.technician.name, cols, rows);
            numbers.push_back(number);
            shells.push_back(shell);
            return shell;
        };
        parts.offeredShells = [this](const ControlledSession& s) { return offered[s.id]; };
        parts.isParked = [this](const std::shared_ptr<HostShell>& shell) { return parked.count(shell.get()) > 0; };
        parts.takeParkedTerminal = [this](const std::shared_ptr<HostShell>& shell, ControlledSession& s, const std::string&) {
            parked.erase(shell.get());
            static_cast<FakeShell&>(*shell).owner_ = s.id;
        };
        parts.sendTerminalList = [this](ControlledSession&) { ++lists; };
        terminals = std::make_unique<TerminalMessages>(std::move(parts));
        a->technician.name = "Ana";
        b->technician.name = "Bo";
    }
    void open(Session& s, const std::string& tid, Json extra = Json::object()) {
        ControlValues v;
        v.set("tid", tid);
        v.set("cols", extra.value("cols", std::int64_t(100)));
        v.set("rows", extra.value("rows", std::int64_t(30)));
        if (extra.contains("resume")) v.set("resume", extra["resume"].get<std::int64_t>());
        terminals->openTerminal(s, v, extra);
    }

    dispatch::ManualClock clock;
    std::shared_ptr<Session> a = std::make_shared<Session>("A", TechnicianIdentity{}, Mode::terminal, true);
    std::shared_ptr<Session> b = std::make_shared<Session>("B", TechnicianIdentity{}, Mode::terminal, true);
    std::unique_ptr<TerminalMessages> terminals;
    std::vector<std::shared_ptr<FakeShell>> shells;
    std::vector<int> numbers;
    std::map<std::string, std::vector<std::shared_ptr<HostShell>>> offered;
    std::set<HostShell*> parked;
    int lists = 0;
};

TEST_F(TerminalsTest, TheNinthIsRefusedAndAKeyIsReplaced) {
    for (int i = 1; i <= 8; ++i) open(*a, fmt::format("tab{}", i));
    EXPECT_EQ(terminals->heldCount(*a), 8u);
    a->sent.clear();
    open(*a, "tab9");
    ASSERT_EQ(a->sent.size(), 2u);
    EXPECT_EQ(a->sent[0], (Json{{"t", "term-out"}, {"d", "QXQgbW9zdCA4IHRlcm1pbmFscyBhdCBhIHRpbWUuDQo="}, {"tid", "tab9"}}));
    EXPECT_EQ(a->sent[1], (Json{{"t", "term-exit"}, {"code", -1}, {"tid", "tab9"}}));
    a->sent.clear();
    open(*a, "tab3");
    EXPECT_TRUE(shells[2]->closed);
    EXPECT_EQ(terminals->heldCount(*a), 8u);
    EXPECT_EQ(a->types(), (std::vector<std::string>{"term-opened", "term-typing"}));
    EXPECT_EQ(a->sent[0], (Json{{"t", "term-opened"}, {"resumed", false}, {"fda", true}, {"tid", "tab3"}}));
}

TEST_F(TerminalsTest, ShellNumbers) {
    EXPECT_EQ(TerminalMessages::shellNumber("tab3", 2), 3);
    EXPECT_EQ(TerminalMessages::shellNumber("3", 2), 3);
    EXPECT_EQ(TerminalMessages::shellNumber("x", 2), 3);
    EXPECT_EQ(TerminalMessages::shellNumber("t1b", 0), 1);
    EXPECT_EQ(TerminalMessages::shellNumber("t99999999999", 4), 5);
    EXPECT_EQ(TerminalMessages::shellNumber("", 5), 1);
}

TEST_F(TerminalsTest, JoinResolvesOnlyAmongTheOfferedShells) {
    // Both technicians have a "tab1"; B's list offers A's shell under A's key only when A lets it be seen.
    open(*a, "tab1", {{"cols", 120}, {"rows", 40}});
    open(*b, "tab1");
    auto& mine = shells[1];
    b->sent.clear();
    open(*b, "tab2", {{"join", "tab1"}, {"cols", 80}, {"rows", 24}});
    EXPECT_EQ(b->sent.back(), (Json{{"t", "term-opened"}, {"resumed", false}, {"joined", false}, {"tid", "tab2"}}));
    EXPECT_TRUE(shells[0]->guests.empty());
    EXPECT_FALSE(mine->closed);

    offered["B"] = {mine};  // its own shell alone: nothing to join
    open(*b, "tab2", {{"join", "tab1"}});
    EXPECT_EQ(b->sent.back()["joined"], false);
    offered["B"] = {mine, shells[0]};  // its own "tab1" comes first in the list and is passed over
    open(*b, "tab2", {{"join", "tab1"}, {"cols", 80}, {"rows", 24}});
    EXPECT_EQ(b->sent.back(), (Json{{"t", "term-opened"}, {"resumed", false}, {"joined", true}, {"owner", "Ana"}, {"tid", "tab2"}}));
    ASSERT_EQ(shells[0]->guests.count("B"), 1u);

    // A guest's size counts; its close leaves the shell to its owner.
    terminals->terminalSize(*b, "tab2", 60, 20);
    EXPECT_EQ(shells[0]->size, (std::pair{60, 20}));
    terminals->terminalAck(*b, "tab2", 10);
    EXPECT_EQ(shells[0]->acked, -1);
    terminals->closeTerminal(*b, "tab2");
    EXPECT_FALSE(shells[0]->closed);
    EXPECT_TRUE(shells[0]->guests.empty());
    EXPECT_EQ(shells[0]->size, (std::pair{120, 40}));
}

TEST_F(TerminalsTest, ParkedShellsAreTakenOverAndOwnedOnesResumed) {
    open(*a, "tab1");
    parked.insert(shells[0].get());
    offered["B"] = {shells[0]};
    open(*b, "tab5", {{"join", "tab1"}, {"cols", 90}, {"rows", 20}});
    EXPECT_EQ(shells[0]->ownerID(), "B");
    EXPECT_EQ(shells[0]->resumedFrom, -1);
    EXPECT_EQ(shells[0]->size, (std::pair{90, 20}));

    b->sent.clear();
    open(*b, "tab5", {{"resume", 5000}});
    EXPECT_EQ(shells[0]->resumedFrom, 5000);
    EXPECT_EQ(b->sent[0], (Json{{"t", "term-opened"}, {"resumed", true}, {"fda", true}, {"tid", "tab5"}}));
    // A resume of a key the session does not hold opens a new shell.
    open(*b, "tab6", {{"resume", 10}});
    EXPECT_EQ(shells.size(), 2u);
}

TEST_F(TerminalsTest, InputDirectoryAndSizesAreHeld) {
    open(*a, "tab1", {{"cols", 5000}, {"rows", -3}});
    EXPECT_EQ(shells[0]->cols, TerminalMessages::kMaxCells);
    EXPECT_EQ(shells[0]->rows, 1);
    terminals->terminalInput(*a, "tab1", {'l', 's'});
    terminals->terminalInput(*a, "nope", {'x'});
    EXPECT_EQ(shells[0]->written, (crypto::Bytes{'l', 's'}));
    a->sent.clear();
    terminals->sendTerminalDirectory(*a, "tab1");
    terminals->sendTerminalDirectory(*a, "nope");
    EXPECT_EQ(a->sent[0], (Json{{"t", "term-cwd"}, {"path", "/home/u"}, {"writable", false}, {"tid", "tab1"}}));
    EXPECT_EQ(a->sent[1], (Json{{"t", "term-cwd"}, {"path", ""}, {"tid", "nope"}}));
    a->sent.clear();
    terminals->openFullDiskAccessSetting(a, "tab1");
    clock.advance(std::chrono::milliseconds(1999));
    EXPECT_TRUE(a->sent.empty());
    clock.advance(std::chrono::milliseconds(1));
    EXPECT_EQ(a->sent, std::vector<Json>{(Json{{"t", "term-fda"}, {"on", true}, {"tid", "tab1"}})});
}

}  // namespace
}  // namespace kn
