// The speed test's and the management window's hooks, the session log and the rating ask, the clipboard
// count a session leaves behind, typing a saved password, a new pass, the remote LAN address and the own
// transport's bytes.

#include <gtest/gtest.h>

#include "viewer/viewer_test_fixture.h"

namespace kn::test {
namespace {

using namespace std::chrono_literals;
using Kind = ViewerController::Phase::Kind;
using Mode = ViewerController::Mode;

struct Log final : ViewerSessionLog {
    std::optional<std::string> begin(const Entry& e) override {
        entries.push_back(e);
        if (!logging) return std::nullopt;
        return "0B7C4E0E-8A51-4C43-9A55-3F1B8D1E2A6F";
    }
    void addAction(const std::string& id, const std::string& a) override { actions.push_back(id + " " + a); }
    void setPeer(const std::string&, const std::string&) override {}
    void finish(const std::string& id, const std::string& reason, const std::vector<std::string>&,
                const std::vector<std::string>&) override {
        finished.push_back(id + " " + reason);
    }
    bool logging = true;
    std::vector<Entry> entries;
    std::vector<std::string> actions, finished;
};

struct Passwords final : RemotePasswords {
    bool has(const std::string& id, const std::string& account) const override { return saved.contains(id + "/" + account); }
    void typeSaved(const std::string& account, const std::string& title, ViewerController&) override {
        calls.push_back("typeSaved " + account + " on " + title);
    }
    void askPassword(const std::string& title, const std::string& account, std::function<void(Answer)> a) override {
        calls.push_back("sheet " + title + " for '" + account + "'");
        answer = std::move(a);
    }
    void typeAnswer(const Answer& a, const std::string& account, const std::string& id, ViewerController&) override {
        calls.push_back("type " + a.password + " as '" + account + "' on " + id);
    }
    std::set<std::string> saved;
    std::vector<std::string> calls;
    std::function<void(Answer)> answer;
};

struct Hooks : ::testing::Test, ViewerParts {
    dispatch::ManualClock clock;
    std::shared_ptr<Log> log = std::make_shared<Log>();
    std::vector<std::shared_ptr<ViewerController>> published;

    ViewerController& start(Mode mode = Mode::screen, std::string id = "123456789") {
        auto& v = make(mode, std::nullopt, std::move(id));
        v.services.sessionLog = log;
        v.services.liveViewers = [this] { return published; };
        return v;
    }
    // A second session on its own fakes.
    std::shared_ptr<ViewerController> other(std::string id) {
        auto services = fx.services();
        return ViewerController::make(std::move(id), {}, Mode::screen, std::nullopt, std::move(services), defaults);
    }
    std::vector<Json> sentInput() {
        std::vector<Json> out;
        for (auto& b : input->taken()) out.push_back(parsed(b));
        return out;
    }
};

TEST_F(Hooks, SpeedTestNamesTheComputerAndAnswersNothingOnceTheSessionIsGone) {
    auto& v = start();
    auto hooks = ViewerController::speedTestHooks(viewer);
    EXPECT_EQ(hooks.remoteID, "123456789");
    EXPECT_EQ(hooks.computer(), "123 456 789");
    EXPECT_FALSE(hooks.remoteIsWindows());
    RemoteInfo info;
    info.computer = "";
    v.session.remoteInfo = info;
    EXPECT_EQ(hooks.computer(), "") << "known facts win even with an empty name";
    EXPECT_EQ(v.printerName(), "Kestrelon – ");
    v.session.remoteInfo.reset();
    EXPECT_EQ(v.printerName(), "Kestrelon – 123 456 789");

    auto elsewhere = other("987654321");
    published = {elsewhere};
    viewer.reset();
    EXPECT_EQ(hooks.computer(), "");
    EXPECT_FALSE(hooks.remoteIsWindows());
    bool answered = false;
    hooks.carried([&](ViewerController::CarriedBytes bytes) {
        answered = true;
        EXPECT_TRUE(bytes.empty());
    });
    EXPECT_TRUE(answered) << "a gone session answers at once";
    bool statistics = false;
    hooks.statistics([&](webrtc::StatsReport) { statistics = true; });
    hooks.sendPing({{"t", "ping"}});
    EXPECT_FALSE(statistics);
    EXPECT_TRUE(hooks.wireSources().connections.empty());
}

TEST_F(Hooks, PingsGoAsTextOnTheOpenPointerChannelOnly) {
    auto& v = start();
    v.speedTestPing({{"t", "ping"}, {"n", 3}});
    auto sent = pointer->taken();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_FALSE(sent[0].binary);
    EXPECT_EQ(sent[0].data, R"({"n":3,"t":"ping"})");
    EXPECT_TRUE(input->taken().empty());
    v.speedTestPing({{"t", "ping"}, {"s", std::string("\xff\xfe")}});
    EXPECT_TRUE(pointer->taken().empty()) << "a message that is not UTF-8 is dropped";
    pointer->open = false;
    v.speedTestPing({{"t", "ping"}});
    EXPECT_TRUE(pointer->taken().empty());
}

TEST_F(Hooks, CarriedCountsThisSessionAndTheLiveOnesToTheSameComputer) {
    auto& v = start();
    auto same = other("123456789"), ended = other("123456789"), elsewhere = other("987654321");
    ended->setPhase(ViewerController::Phase::ended("Disconnected."));
    published = {same, ended, elsewhere};  // this session is not in the manager's list
    v.own.ownLink = fx.own;
    fx.own->bytes = {10, 20};
    std::optional<ViewerController::CarriedBytes> got;
    v.speedTestCarried([&](ViewerController::CarriedBytes bytes) { got = std::move(bytes); });
    clock.runUntilIdle();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->size(), 2u);
    EXPECT_TRUE(got->contains(&v));
    EXPECT_TRUE(got->contains(same.get()));
    EXPECT_EQ(got->at(&v), (std::pair<std::int64_t, std::int64_t>{0, 0})) << "no peer connection: codec bytes, 0 sent";

    auto sources = v.speedTestWireSources();
    EXPECT_EQ(sources.own, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{10, 20}}));
    clock.advance(10s);  // the time limit after an answer changes nothing
}

TEST_F(Hooks, LogEntryIsMadeOnConnectingAndFinishedWithTheEndReason) {
    (void)defaults.set("askCustomerRating", Json(true));
    struct Row {
        const char* name;
        Mode mode;
        bool hidden, logging, asks;
    };
    const std::vector<Row> rows{{"screen", Mode::screen, false, true, true},
                                {"files", Mode::files, false, true, false},
                                {"terminal", Mode::terminal, false, true, false},
                                {"call", Mode::call, false, true, false},
                                {"hidden", Mode::screen, true, true, false},
                                {"no log", Mode::screen, false, false, false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        log = std::make_shared<Log>();
        log->logging = row.logging;
        auto& v = start(row.mode);
        v.book.hidesWindow = row.hidden;
        v.movePhase({Kind::connected});
        auto sent = sentInput();
        const bool asked = std::ranges::any_of(sent, [](const Json& m) { return m.value("t", "") == "rating-ask"; });
        EXPECT_EQ(asked, row.asks);
        ASSERT_EQ(log->entries.size(), 1u);
        EXPECT_EQ(log->entries[0].mode, std::string(row.name) == "files" ? "Files" : log->entries[0].mode);
        EXPECT_EQ(log->entries[0].access, "Accepted");
        if (row.asks) {
            EXPECT_EQ(sent.back(), Json::parse(R"({"t":"rating-ask","session":"0B7C4E0E-8A51-4C43-9A55-3F1B8D1E2A6F"})"));
            // A greeting after a reconnection asks again for the same entry.
            v.askCustomerRating();
            EXPECT_EQ(sentInput().back()["session"], "0B7C4E0E-8A51-4C43-9A55-3F1B8D1E2A6F");
        }
        v.manageNoted("Killed Finder");
        v.movePhase({Kind::reconnecting});
        v.movePhase({Kind::connected});
        // One entry per session; with logging off every connect asks again.
        EXPECT_EQ(log->entries.size(), row.logging ? 1u : 2u);
        v.movePhase(ViewerController::Phase::ended("Disconnected."));
        if (row.logging) {
            EXPECT_EQ(log->actions, std::vector<std::string>{"0B7C4E0E-8A51-4C43-9A55-3F1B8D1E2A6F Killed Finder"});
            EXPECT_EQ(log->finished, std::vector<std::string>{"0B7C4E0E-8A51-4C43-9A55-3F1B8D1E2A6F Ended by me"});
        } else {
            EXPECT_TRUE(log->actions.empty());
            EXPECT_TRUE(log->finished.empty());
        }
        EXPECT_FALSE(v.book.logID);
    }
    EXPECT_EQ(ViewerController::logEndReason("The remote user ended the session."), "The remote user ended the session.");
}

TEST_F(Hooks, TheClipboardIsClearedAtTheEndOnlyWhenNothingWasCopiedSince) {
    (void)defaults.set("clearClipboardAtEnd", Json(true));
    auto& v = start();
    auto second = other("123456789");
    v.rememberPasteboardCount(fx.board->changeCount(), false);
    EXPECT_EQ(second->rememberedPasteboardCount(), fx.board->changeCount()) << "shared per computer";
    second->rememberPasteboardCount(fx.board->changeCount() + 7, false);
    EXPECT_EQ(v.rememberedPasteboardCount(), fx.board->changeCount() + 7) << "the later store wins";
    v.rememberPasteboardCount(fx.board->changeCount(), false);

    clipboard::Content content;
    content.text = "from the session";
    fx.board->set(content);
    v.rememberPasteboardCount(fx.board->changeCount(), false);
    v.movePhase(ViewerController::Phase::ended("Disconnected."));
    EXPECT_FALSE(fx.board->read().text) << "cleared: unchanged since the session wrote it";
    EXPECT_FALSE(second->rememberedPasteboardCount()) << "forgotten for both";

    auto& w = start();
    fx.board->set(content);
    w.rememberPasteboardCount(fx.board->changeCount(), false);
    content.text = "copied later";
    fx.board->set(content);
    w.movePhase(ViewerController::Phase::ended("Disconnected."));
    EXPECT_EQ(fx.board->read().text, "copied later");
}

TEST_F(Hooks, SavedPasswordsAreTypedOnlyWhereControlIsAllowed) {
    auto passwords = std::make_shared<Passwords>();
    auto& v = start();
    v.services.remotePasswords = passwords;
    v.typeRemotePassword();
    EXPECT_EQ(passwords->calls, std::vector<std::string>{"sheet 123 456 789 for ''"}) << "no facts: empty account";
    passwords->answer({"pw", true, "ann"});
    EXPECT_EQ(passwords->calls.back(), "type pw as '' on 123456789");

    RemoteInfo info;
    info.computer = "Ann's Mac";
    info.account = "ann";
    v.session.remoteInfo = info;
    passwords->saved.insert("123456789/ann");
    passwords->calls.clear();
    v.typeRemotePassword();
    EXPECT_EQ(passwords->calls, std::vector<std::string>{"typeSaved ann on Ann's Mac"});
    v.session.remotePermissions["control"] = false;
    v.typeRemotePassword();
    EXPECT_EQ(passwords->calls.back(), "sheet Ann's Mac for 'ann'");
}

TEST_F(Hooks, ANewPassReconnectsOnlyWhileWaitingOrReconnecting) {
    fakes::Link* link = nullptr;
    fx.links->makeLink = [&] {
        auto l = std::make_unique<fakes::Link>();
        link = l.get();
        return l;
    };
    auto& v = start();
    v.session.signaling = fx.links->serverLink();
    v.movePhase({Kind::connected});
    v.connectWithNewPass("pass-1");
    EXPECT_EQ(v.connect.resumeToken, "pass-1");
    EXPECT_FALSE(link->isOpen());
    EXPECT_EQ(fx.half->drops, 0);

    v.movePhase({Kind::waitingForConsent});
    v.connect.hostOffline = true;
    v.connectWithNewPass("pass-2");
    EXPECT_EQ(v.connect.resumeToken, "pass-2");
    EXPECT_EQ(v.session.phase.kind, Kind::reconnecting);
    EXPECT_FALSE(v.connect.hostOffline);
    EXPECT_EQ(fx.half->drops, 1);
    EXPECT_TRUE(link->isOpen());
}

TEST_F(Hooks, TheLANAddressIsTheRoutesElseAPrivateOneOfTheLANChannel) {
    auto& v = start();
    fx.links->makeLink = [] { return std::make_unique<fakes::Link>(); };
    v.session.signaling = fx.links->serverLink();
    fx.links->remoteAddress = "192.168.1.20";
    EXPECT_FALSE(v.remoteLANAddress()) << "the server link knows no LAN address";
    v.session.signalingIsLAN = true;
    const std::vector<std::pair<std::string, std::optional<std::string>>> rows{
        {"192.168.1.20", "192.168.1.20"}, {"FE80::1", std::nullopt},   {"fe80::abcd", std::nullopt},
        {"8.8.8.8", std::nullopt},        {"fd12::5", "fd12::5"},       {"10.0.0.2", "10.0.0.2"}};
    for (const auto& [address, want] : rows) {
        fx.links->remoteAddress = address;
        EXPECT_EQ(v.remoteLANAddress(), want) << address;
    }
    v.rtc.routeLANAddress = "10.1.1.1";
    EXPECT_EQ(v.remoteLANAddress(), "10.1.1.1");
}

TEST_F(Hooks, OwnTrafficCountsTheGrowthOfEachLinkFromItsStart) {
    auto& v = start();
    v.countOwnTraffic();
    EXPECT_EQ(fx.figures->ownResets, 0) << "nothing without a link";
    v.own.ownLink = fx.own;
    fx.own->bytes = {100, 300};
    v.countOwnTraffic();
    fx.own->bytes = {150, 250};  // the received counter went back
    v.connect.ownOutcome = "relay";
    v.countOwnTraffic();
    EXPECT_EQ(v.view.dataTotals, (std::pair<double, double>{150, 300}));
    EXPECT_EQ(fx.figures->own, (std::tuple<double, double, bool>{250, 150, true}));
    EXPECT_EQ(fx.figures->ownResets, 1);

    v.own.ownLink = std::make_shared<fakes::Own>();  // a new link starts from zero
    v.countOwnTraffic();
    EXPECT_EQ(fx.figures->ownResets, 2);
    EXPECT_EQ(v.view.dataTotals, (std::pair<double, double>{150, 300}));
}

}  // namespace
}  // namespace kn::test
