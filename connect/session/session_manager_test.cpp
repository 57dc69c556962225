#include "connect/session/session_manager.h"

#include <gtest/gtest.h>

#include "testing/log_capture.h"
#include "viewer/viewer_test_fixture.h"

namespace kn {
namespace {

using Mode = ViewerController::Mode;
using Kind = ViewerController::Phase::Kind;

// A window with a shared tab container: joining puts it right after its host.
struct FakeWindow final : SessionWindow {
    using Tabs = std::shared_ptr<std::vector<SessionWindow*>>;
    FakeWindow(Kind k, std::shared_ptr<ViewerController> v, bool hidden) : kind_(k), viewer_(std::move(v)), hidden_(hidden) {}
    Kind kind() const override { return kind_; }
    std::shared_ptr<ViewerController> viewer() const override { return viewer_; }
    void start() override {
        started = true;
        visible = !hidden_;
    }
    bool isVisible() const override { return visible; }
    void bringForward() override {
        ++forward;
        visible = true;
    }
    void close() override {
        closed = true;
        if (tabs) std::erase(*tabs, this);
        if (onClose) onClose();
    }
    void joinTabsOf(SessionWindow& host) override {
        auto& h = static_cast<FakeWindow&>(host);
        if (!h.tabs) h.tabs = std::make_shared<std::vector<SessionWindow*>>(std::vector<SessionWindow*>{&h});
        tabs = h.tabs;
        tabs->insert(std::find(tabs->begin(), tabs->end(), &h) + 1, this);
    }
    std::vector<SessionWindow*> tabbedWindows() const override { return tabs ? *tabs : std::vector<SessionWindow*>{}; }
    std::optional<ScreenRect> screen() const override { return on; }
    void centreOn(const ScreenRect& visible, bool full) override {
        on = visible;
        fullScreen = full;
    }
    std::optional<ScreenRect> on;
    bool fullScreen = false;

    Kind kind_;
    std::shared_ptr<ViewerController> viewer_;
    bool hidden_;
    bool started = false, visible = false, closed = false;
    int forward = 0;
    Tabs tabs;
};

struct Book final : SessionAddressBook {
    std::vector<AddressBookEntry> list;
    std::set<std::string> offline;
    std::vector<AddressBookEntry> entries() const override { return list; }
    bool serverShowsOffline(const std::string& id) const override { return offline.contains(id); }
};

ConnectRequestArgs req(const std::function<void(ConnectRequestArgs&)>& fill) {
    ConnectRequestArgs r;
    fill(r);
    return r;
}

TabKey key(void (*fill)(TabKey&)) {
    TabKey k;
    fill(k);
    return k;
}

struct SessionManagerTest : ::testing::Test {
    test::ViewerParts parts;
    dispatch::ManualClock clock;
    std::optional<std::string> registered = "123456789";
    std::map<std::string, std::string> endpoints;
    std::shared_ptr<Book> book = std::make_shared<Book>();
    std::map<std::string, AccessKey> saved;
    bool hostController = true;
    std::vector<std::shared_ptr<FakeWindow>> made;
    std::vector<SessionStart> starts;
    int refusals = 0;
    std::vector<ScreenRect> screens = {{0, 0, 1920, 1080}, {1920, 0, 1920, 1080}, {-1920, 0, 1920, 1080}};
    std::vector<std::string> events;
    std::unique_ptr<SessionManager> manager;

    void SetUp() override {
        SessionManagerServices s;
        s.registeredID = [this] { return registered; };
        s.makeViewer = [this](const std::string& id, const TechnicianProfile& profile, Mode mode,
                              std::optional<AccessKey> key) {
            return ViewerController::make(id, profile, mode, std::move(key), parts.fx.services(), parts.defaults);
        };
        s.makeWindow = [this](const std::shared_ptr<ViewerController>& viewer, const SessionStart& start) {
            events.push_back("window");
            starts.push_back(start);
            auto kind = viewer->mode() == Mode::call ? SessionWindow::Kind::call : SessionWindow::Kind::remote;
            made.push_back(std::make_shared<FakeWindow>(kind, viewer, start.hidesWindow));
            return made.back();
        };
        s.makeCallbackPass = [this](const std::string& digits) -> std::optional<std::string> { return "pass-" + digits; };
        if (!hostController) s.makeCallbackPass = nullptr;
        s.savedEntryPassword = [this](const std::string& id) -> std::optional<AccessKey> {
            auto it = saved.find(id);
            if (it == saved.end()) return std::nullopt;
            return it->second;
        };
        s.book = book;
        s.knownEndpoints = &endpoints;
        s.lanEndpoint = [](const std::string& address) -> std::optional<std::string> {
            if (address.find('.') == std::string::npos) return std::nullopt;
            return address + ":5938";
        };
        s.showOwnMacRefusal = [this] { ++refusals; };
        s.screens = [this] { return screens; };
        s.passwordDigest = [](const std::string& password, const std::string& id) {
            std::string t = password + "@" + id;
            return AccessKey(t.begin(), t.end());
        };
        s.defaults = &parts.defaults;
        manager = std::make_unique<SessionManager>(std::move(s));
    }

    std::shared_ptr<ViewerController> connect(ConnectRequestArgs r) {
        std::shared_ptr<ViewerController> got;
        r.onViewer = [&](const std::shared_ptr<ViewerController>& v) {
            events.push_back("onViewer");
            got = v;
        };
        manager->connect(std::move(r));
        return got;
    }
};

TEST_F(SessionManagerTest, OwnIDIsRefusedInAnyWritingUnlessHiddenOrUnregistered) {
    struct Case {
        std::string id;
        bool hidden;
        bool unregistered;
        bool opens;
    } cases[] = {
        {"123 456 789", false, false, false}, {"123-456-789", false, false, false}, {"123456789", true, false, true},
        {"123 456 789", false, true, true},   {"987654321", false, false, true},
    };
    for (const auto& c : cases) {
        SetUp();
        made.clear();
        refusals = 0;
        registered = c.unregistered ? std::nullopt : std::optional<std::string>("123456789");
        testing::LogCapture log;
        auto viewer = connect(req([&](ConnectRequestArgs& r) { r.id = c.id; r.hidden = c.hidden; }));
        EXPECT_EQ(viewer != nullptr, c.opens) << c.id;
        EXPECT_EQ(made.size(), c.opens ? 1u : 0u) << c.id;
        EXPECT_EQ(refusals, c.opens ? 0 : 1) << c.id;
        EXPECT_EQ(log.contains("Kestrelon: a session to this computer itself – not started"), !c.opens);
    }
}

TEST_F(SessionManagerTest, OpenSessionIsReusedOnlyForTheSameIDAndModeWithoutAToken) {
    auto first = connect(req([&](ConnectRequestArgs& r) { r.id = "111 222 333"; }));
    ASSERT_TRUE(first);
    made[0]->visible = true;

    EXPECT_EQ(connect(req([&](ConnectRequestArgs& r) { r.id = "111 222 333"; })), first);
    EXPECT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0]->forward, 1);

    // Hidden: the same viewer, its window left alone.
    EXPECT_EQ(connect(req([&](ConnectRequestArgs& r) { r.id = "111 222 333"; r.hidden = true; })), first);
    EXPECT_EQ(made[0]->forward, 1);

    // Exact text: the same digits written apart are another computer for reuse.
    EXPECT_NE(connect(req([&](ConnectRequestArgs& r) { r.id = "111222333"; })), first);
    EXPECT_NE(connect(req([&](ConnectRequestArgs& r) { r.id = "111 222 333"; r.mode = Mode::files; })), first);
    EXPECT_NE(connect(req([&](ConnectRequestArgs& r) { r.id = "111 222 333"; r.resumeToken = "join:abc"; })), first);
    EXPECT_EQ(made.size(), 4u);

    // An ended session is never brought back.
    first->setPhase(ViewerController::Phase::ended("over"));
    EXPECT_NE(connect(req([&](ConnectRequestArgs& r) { r.id = "111 222 333"; })), first);
}

TEST_F(SessionManagerTest, SavedLANAddressSeedsTheRouteOnlyWhenTheServerDoesNotShowTheComputer) {
    book->list = {{.uuid = "A", .remoteID = "555", .name = "a", .lanAddress = {}, .profileID = {}},
                  {.uuid = "B", .remoteID = "555", .name = "b", .lanAddress = "10.0.0.5", .profileID = {}},
                  {.uuid = "C", .remoteID = "555", .name = "c", .lanAddress = "10.0.0.6", .profileID = {}},
                  {.uuid = "D", .remoteID = "666", .name = "d", .lanAddress = "bad", .profileID = {}}};
    connect(req([&](ConnectRequestArgs& r) { r.id = "555"; }));
    EXPECT_TRUE(endpoints.empty());  // online as far as anyone knows

    book->offline = {"555", "666", "777"};
    testing::LogCapture log;
    connect(req([&](ConnectRequestArgs& r) { r.id = "555"; r.resumeToken = "join:x"; }));
    EXPECT_TRUE(endpoints.empty());
    connect(req([&](ConnectRequestArgs& r) { r.id = "555"; r.mode = Mode::files; }));
    EXPECT_EQ(endpoints["555"], "10.0.0.5:5938");
    EXPECT_TRUE(log.contains("Kestrelon LAN: 555 isn't at the server – at 10.0.0.5 in this network"));

    endpoints["555"] = "kept";
    connect(req([&](ConnectRequestArgs& r) { r.id = "555"; r.mode = Mode::terminal; }));
    EXPECT_EQ(endpoints["555"], "kept");
    connect(req([&](ConnectRequestArgs& r) { r.id = "666"; }));  // no valid address: the normal path, nothing logged
    EXPECT_FALSE(endpoints.contains("666"));
}

TEST_F(SessionManagerTest, CallBackPassOnlyForAVisibleOneToOneCallWithAHostController) {
    connect(req([&](ConnectRequestArgs& r) { r.id = "111-222-333"; r.call = true; }));
    EXPECT_EQ(starts.back().callbackPass, "pass-111222333");
    connect(req([&](ConnectRequestArgs& r) { r.id = "2"; r.call = true; r.group = true; }));
    EXPECT_FALSE(starts.back().callbackPass);
    connect(req([&](ConnectRequestArgs& r) { r.id = "3"; r.resumeToken = "join:p"; r.call = true; }));
    EXPECT_FALSE(starts.back().callbackPass);
    connect(req([&](ConnectRequestArgs& r) { r.id = "4"; r.call = true; r.hidden = true; }));
    EXPECT_FALSE(starts.back().callbackPass);
    connect(req([&](ConnectRequestArgs& r) { r.id = "5"; }));
    EXPECT_FALSE(starts.back().callbackPass);

    hostController = false;
    SetUp();
    connect(req([&](ConnectRequestArgs& r) { r.id = "6"; r.call = true; }));
    EXPECT_FALSE(starts.back().callbackPass);
}

TEST_F(SessionManagerTest, PasswordWasSavedOnlyForTheSameBytes) {
    saved["1"] = {1, 2, 3};
    struct Case {
        std::optional<AccessKey> given;
        bool remember;
        bool wasSaved, rememberAccess;
    } cases[] = {{AccessKey{1, 2, 3}, true, true, true},
                 {AccessKey{1, 2, 4}, false, false, false},
                 {AccessKey{1, 2}, true, false, true},
                 {std::nullopt, true, false, false}};
    Mode modes[] = {Mode::screen, Mode::files, Mode::terminal, Mode::call};
    int i = 0;
    for (const auto& c : cases) {
        connect(req([&](ConnectRequestArgs& r) { r.id = "1"; r.mode = modes[i++]; r.accessKey = c.given; r.remember = c.remember; }));
        EXPECT_EQ(starts.back().passwordWasSaved, c.wasSaved);
        EXPECT_EQ(starts.back().rememberAccess, c.rememberAccess);
    }
    connect(req([&](ConnectRequestArgs& r) { r.id = "2"; r.accessKey = AccessKey{1, 2, 3}; }));  // nothing saved
    EXPECT_FALSE(starts.back().passwordWasSaved);
}

TEST_F(SessionManagerTest, OnViewerRunsBeforeTheWindowExists) {
    connect(req([&](ConnectRequestArgs& r) { r.id = "1"; }));
    EXPECT_EQ(events, (std::vector<std::string>{"onViewer", "window"}));
    connect(req([&](ConnectRequestArgs& r) { r.id = "2"; r.call = true; r.video = true; r.group = true; }));
    EXPECT_FALSE(starts.back().startsWithVideo);
    EXPECT_FALSE(starts.back().videoCall);
    connect(req([&](ConnectRequestArgs& r) { r.id = "3"; r.call = true; r.video = true; }));
    EXPECT_TRUE(starts.back().startsWithVideo);
    EXPECT_TRUE(starts.back().videoCall);
}

TEST_F(SessionManagerTest, CallWindowsAndHiddenSessionsStayOutOfTheTabsAndEndedTabsClose) {
    connect(req([&](ConnectRequestArgs& r) { r.id = "1"; }));
    auto a = made.back();
    a->visible = true;
    connect(req([&](ConnectRequestArgs& r) { r.id = "2"; }));
    auto b = made.back();
    EXPECT_EQ(a->tabbedWindows().size(), 2u);
    connect(req([&](ConnectRequestArgs& r) { r.id = "3"; r.call = true; }));
    EXPECT_FALSE(made.back()->tabs);
    connect(req([&](ConnectRequestArgs& r) { r.id = "4"; r.hidden = true; }));
    EXPECT_FALSE(made.back()->tabs);
    EXPECT_EQ(a->tabbedWindows().size(), 2u);

    a->viewer()->setPhase(ViewerController::Phase::ended("x"));
    b->viewer()->setPhase(ViewerController::Phase::ended("y"));
    testing::LogCapture log;
    connect(req([&](ConnectRequestArgs& r) { r.id = "5"; }));
    EXPECT_TRUE(a->closed);
    EXPECT_TRUE(b->closed);
    EXPECT_TRUE(log.contains("Kestrelon: 2 ended session tab(s) closed for the new session"));
    EXPECT_EQ(manager->windows().size(), 3u);  // the call, the hidden session and the new one
    EXPECT_EQ(manager->viewers().size(), 3u);
}

TEST_F(SessionManagerTest, ConnectionsFollowPhasesAndClosedWindows) {
    book->list = {{.uuid = "A", .remoteID = "222333444", .name = "Desk", .lanAddress = {}, .profileID = {}}};
    auto first = connect(req([&](ConnectRequestArgs& r) { r.id = "222333444"; }));
    auto second = connect(req([&](ConnectRequestArgs& r) { r.id = "111222333"; r.mode = Mode::files; }));
    connect(req([&](ConnectRequestArgs& r) { r.id = "333444555"; }));
    EXPECT_FALSE(manager->connections().at("222333444").connected);
    first->setPhase({Kind::connected});
    second->setPhase({Kind::reconnecting});
    clock.advance(std::chrono::milliseconds(1));
    EXPECT_TRUE(manager->connections().at("222333444").connected);
    EXPECT_EQ(manager->connectedNames(), (std::vector<std::string>{"111 222 333", "Desk"}));

    made[1]->close();
    EXPECT_FALSE(manager->connections().contains("111222333"));
    EXPECT_EQ(manager->viewers().size(), 2u);
    EXPECT_FALSE(manager->noLiveSession());
}

TEST_F(SessionManagerTest, MonitorWindowsOpenOnFreeScreensAndEndWithTheirSession) {
    const Json displays = Json::parse(R"([{"id":"0"},{"id":"1"},{"id":"2"},{"id":"3"}])");
    auto main = connect(req([&](ConnectRequestArgs& r) { r.id = "111222333"; }));
    made[0]->on = screens[0];
    manager->openMonitorWindows(main, displays, "1", std::nullopt);
    ASSERT_EQ(made.size(), 3u);
    EXPECT_EQ(made[1]->on, screens[1]);
    EXPECT_EQ(made[2]->on, screens[2]);
    EXPECT_FALSE(made[1]->fullScreen || made[2]->fullScreen);
    EXPECT_FALSE(made[1]->tabs);
    EXPECT_TRUE(made[1]->started);
    manager->openMonitorWindows(main, displays, "1", std::nullopt);  // all shown: nothing new
    EXPECT_EQ(made.size(), 3u);
    EXPECT_EQ(manager->viewers().size(), 3u);

    // Closing one monitor window leaves the session and the other one.
    made[1]->close();
    EXPECT_EQ(manager->viewers().size(), 2u);
    EXPECT_FALSE(made[2]->closed);

    testing::LogCapture log;
    main->setPhase(ViewerController::Phase::ended("gone"));
    clock.runUntilIdle();
    EXPECT_TRUE(made[2]->closed);
    EXPECT_EQ(parts.fx.half->ended.back(), (std::pair<std::string, std::string>{"Disconnected.", "technician-ended"}));
    EXPECT_TRUE(log.contains("Kestrelon viewer: session ended – closing 1 windows for other monitors"));
    EXPECT_EQ(manager->viewers().size(), 1u);
}

TEST_F(SessionManagerTest, AMonitorWindowNeverStandsForItsComputer) {
    auto main = connect(req([&](ConnectRequestArgs& r) { r.id = "111222333"; }));
    manager->openMonitorWindows(main, Json::parse(R"([{"id":"1"},{"id":"2"}])"), "1", std::nullopt);
    ASSERT_EQ(made.size(), 2u);
    made[0]->close();  // the main window goes; its monitor window stays live
    EXPECT_EQ(manager->viewers().size(), 1u);
    auto again = connect(req([&](ConnectRequestArgs& r) { r.id = "111222333"; }));
    EXPECT_NE(again, made[1]->viewer());
    EXPECT_EQ(made.size(), 3u);

    // The main session ends after its window closed: its monitor window still follows.
    main->setPhase(ViewerController::Phase::ended("gone"));
    clock.runUntilIdle();
    EXPECT_TRUE(made[1]->closed);
    EXPECT_FALSE(made[2]->closed);
}

TEST_F(SessionManagerTest, PasswordTypedWhileWaitingStartsAgainWithTheProof) {
    struct Case {
        std::optional<bool> setting;
        bool saved;
        bool remembers;
    } cases[] = {{false, false, false}, {false, true, true}, {std::nullopt, false, true}, {true, false, true}};
    for (const auto& c : cases) {
        (void)parts.defaults.remove("rememberUnattendedPassword");
        if (c.setting) (void)parts.defaults.set("rememberUnattendedPassword", *c.setting);
        saved.clear();
        if (c.saved) saved["444555666"] = {9};
        auto old = connect(req([&](ConnectRequestArgs& r) { r.id = "444555666"; r.mode = Mode::files; }));
        auto oldWindow = made.back();
        oldWindow->onPasswordEntered("pw");
        clock.runUntilIdle();
        EXPECT_EQ(old->session.phase.kind, Kind::ended);
        EXPECT_TRUE(oldWindow->closed);
        auto fresh = made.back()->viewer();
        ASSERT_NE(fresh, old);
        EXPECT_EQ(fresh->session.accessKey, (AccessKey{'p', 'w', '@', '4', '4', '4', '5', '5', '5', '6', '6', '6'}));
        EXPECT_EQ(manager->startOf(*fresh)->rememberAccess, c.remembers) << c.saved;
        made.back()->close();
    }
}

TEST_F(SessionManagerTest, AskToAcceptAndReconnect) {
    saved["777888999"] = {5};
    auto old = connect(req([&](ConnectRequestArgs& r) { r.id = "777888999"; r.accessKey = AccessKey{1}; }));
    ConnectRequestArgs made1;
    made1.id = "777888999";
    made1.accessKey = AccessKey{1};
    testing::LogCapture log;
    manager->askToAccept(made1, made.back());
    clock.runUntilIdle();
    EXPECT_TRUE(log.contains("Kestrelon: 777888999 asked to accept – without a password"));
    EXPECT_TRUE(made[0]->closed);
    ASSERT_EQ(made.size(), 2u);
    EXPECT_FALSE(made[1]->viewer()->session.accessKey);

    made[1]->viewer()->setPhase(ViewerController::Phase::ended("dropped"));
    made1.accessKey.reset();
    manager->reconnect(made1, made[1]);
    ASSERT_EQ(made.size(), 3u);
    EXPECT_EQ(made[2]->viewer()->session.accessKey, AccessKey{5});
    EXPECT_TRUE(made[1]->closed);
    EXPECT_EQ(manager->windows().size(), 1u);
}

TEST(TabShortcut, DigitsPickTabsAndPassOnWhereTheyBelongElsewhere) {
    struct Case {
        TabKey key;
        TabKeyAnswer answer;
        std::optional<int> select;
    } cases[] = {
        {key([](TabKey& r) { r.digit = 9; r.onlyCtrl = true; r.tabCount = 4; r.current = 0; }), TabKeyAnswer::consume, 3},
        {key([](TabKey& r) { r.digit = 5; r.onlyCtrl = true; r.tabCount = 3; r.current = 0; }), TabKeyAnswer::consume, 2},
        {key([](TabKey& r) { r.digit = 2; r.onlyCtrl = true; r.tabCount = 3; r.current = 1; }), TabKeyAnswer::consume, std::nullopt},
        {key([](TabKey& r) { r.digit = 1; r.onlyCtrl = true; r.tabCount = 1; r.current = 0; }), TabKeyAnswer::passOn, std::nullopt},
        {key([](TabKey& r) { r.digit = 1; r.onlyCtrl = false; r.tabCount = 3; r.current = 1; }), TabKeyAnswer::passOn, std::nullopt},
        {key([](TabKey& r) { r.digit = 1; r.onlyCtrl = true; r.tabCount = 3; r.current = 1; r.remoteScreen = true; r.transmitShortcuts = true; }),
         TabKeyAnswer::passOn, std::nullopt},
        {key([](TabKey& r) { r.digit = 1; r.onlyCtrl = true; r.tabCount = 3; r.current = 1; r.remoteScreen = true; r.transmitShortcuts = true; r.localKeyHeld = true; }),
         TabKeyAnswer::consume, 0},
        {key([](TabKey& r) { r.digit = 1; r.onlyCtrl = true; r.tabCount = 3; r.current = 1; r.remoteScreen = false; r.transmitShortcuts = true; }),
         TabKeyAnswer::consume, 0},
    };
    for (const auto& c : cases) {
        auto r = tabShortcut(c.key);
        EXPECT_EQ(r.answer, c.answer) << c.key.digit;
        EXPECT_EQ(r.select, c.select) << c.key.digit;
    }
}

}  // namespace
}  // namespace kn

namespace kn {
namespace {

TEST_F(SessionManagerTest, SleepWaitsOneTurnOfTheMainQueueWithoutGroupCalls) {
    int slept = 0;
    manager->willSleep([&] { ++slept; });
    EXPECT_EQ(slept, 0);
    clock.runUntilIdle();
    EXPECT_EQ(slept, 1);
    manager->willSleep(nullptr);  // nothing to call
    clock.runUntilIdle();
}

}  // namespace
}  // namespace kn

namespace kn {
namespace {

TechnicianProfile named(std::string name) {
    TechnicianProfile p;
    p.name = std::move(name);
    return p;
}

TEST_F(SessionManagerTest, SavedComputersCallsScreensAndLANProbesConnectWithTheirProfileAndKey) {
    // Without a profile store: the user's full name.
    {
        SessionManagerServices s;
        s.makeViewer = [this](const std::string& id, const TechnicianProfile& profile, Mode mode, std::optional<AccessKey> key) {
            return ViewerController::make(id, profile, mode, std::move(key), parts.fx.services(), parts.defaults);
        };
        s.fullName = [] { return std::string("Ann Example"); };
        s.entryPassword = [](const AddressBookEntry& e) -> std::optional<AccessKey> {
            if (e.uuid != "A1") return std::nullopt;
            return AccessKey{7};
        };
        std::vector<std::shared_ptr<ViewerController>> got;
        SessionManager plain(std::move(s));
        plain.connectSaved({"A1", "222333444", "Desk", std::nullopt, "p2"}, Mode::files);
        ASSERT_EQ(plain.viewers().size(), 1u);
        auto& v = *plain.viewers()[0].viewer;
        EXPECT_EQ(v.session.profile.name, "Ann Example");
        EXPECT_EQ(v.mode(), Mode::files);
        EXPECT_EQ(v.session.accessKey, AccessKey{7});
    }
    SessionManagerServices s;
    s.makeViewer = [this](const std::string& id, const TechnicianProfile& profile, Mode mode, std::optional<AccessKey> key) {
        return ViewerController::make(id, profile, mode, std::move(key), parts.fx.services(), parts.defaults);
    };
    s.profile = [](const std::optional<std::string>& id) { return named("profile " + id.value_or("default")); };
    s.book = book;
    s.savedEntryPassword = [](const std::string& id) -> std::optional<AccessKey> {
        return id == "222333444" ? std::optional(AccessKey{9}) : std::nullopt;
    };
    s.passwordDigest = [](const std::string& password, const std::string& id) {
        std::string t = password + "@" + id;
        return AccessKey(t.begin(), t.end());
    };
    s.knownEndpoints = &endpoints;
    SessionManager m(std::move(s));
    book->list = {{"A1", "222333444", "Desk", std::nullopt, "p2"}};
    auto call = ViewerController::make("222333444", named("caller"), Mode::call, std::nullopt,
                                       parts.fx.services(), parts.defaults);
    m.viewScreen(*call);
    ASSERT_EQ(m.viewers().size(), 1u);
    EXPECT_EQ(m.viewers()[0].viewer->session.profile.name, "profile p2");
    EXPECT_EQ(m.viewers()[0].viewer->mode(), Mode::screen);
    EXPECT_EQ(m.viewers()[0].viewer->session.accessKey, AccessKey{9});
    book->list.clear();
    auto other = ViewerController::make("555000111", named("caller"), Mode::call, std::nullopt,
                                        parts.fx.services(), parts.defaults);
    m.viewScreen(*other);
    EXPECT_EQ(m.viewers().back().viewer->session.profile.name, "caller") << "no entry: the call's own profile";

    std::vector<std::string> failures;
    auto failed = [&](const std::string& text) { failures.push_back(text); };
    m.lanProbeFinished({"", "", "No computer answered at that address."}, "pw", std::nullopt, Mode::screen, false, false,
                       false, failed);
    EXPECT_EQ(failures, std::vector<std::string>{"No computer answered at that address."});
    EXPECT_EQ(m.viewers().size(), 2u);
    m.lanProbeFinished({"192.168.1.9:5938", "777888999", std::nullopt}, "pw", std::nullopt, Mode::screen, true, false,
                       false, failed);
    ASSERT_EQ(m.viewers().size(), 3u);
    EXPECT_EQ(endpoints.at("777888999"), "192.168.1.9:5938");
    const std::string proof = "pw@777888999";
    EXPECT_EQ(m.viewers().back().viewer->session.accessKey, AccessKey(proof.begin(), proof.end()));
}

}  // namespace
}  // namespace kn
