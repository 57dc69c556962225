#include "app/mainwindow/manager_session_starter.h"
#include "app/mainwindow/host_status_facts.h"

#include <gtest/gtest.h>

#include "testing/log_capture.h"
#include "viewer/viewer_test_fixture.h"

namespace kn {
namespace {

using Mode = ViewerController::Mode;
using Kind = ViewerController::Phase::Kind;

// The connect section on the real manager; the manager makes viewers on fakes and no windows.
struct ManagerStarter : ::testing::Test, test::ViewerParts {
    dispatch::ManualClock clock;
    std::map<std::string, std::string> endpoints;
    std::map<std::string, AccessKey> saved;
    std::unique_ptr<SessionManager> manager;
    std::vector<std::string> profilesAsked;
    std::vector<std::string> probed;
    ManagerSessionStarter starter{{
        .manager = [this] { return manager.get(); },
        .profile = [this](const std::optional<std::string>& id) {
            profilesAsked.push_back(id.value_or("default"));
            return TechnicianProfile{.name = "Ann", .company = {}, .phone = {}, .email = {}, .web = {}, .avatar = {}};
        },
        .probe = [this](const std::string& endpoint, auto done) {
            probed.push_back(endpoint);
            done(SessionStarter::Probed{"987654321", "Office"});
        },
        .showNewConnection = {},
    }};

    void SetUp() override {
        SessionManagerServices s;
        s.registeredID = [] { return std::optional<std::string>("111 222 333"); };
        s.makeViewer = [this](const std::string& id, const TechnicianProfile& profile, Mode mode,
                              std::optional<AccessKey> key) {
            return ViewerController::make(id, profile, mode, std::move(key), fx.services(), defaults);
        };
        s.savedEntryPassword = [this](const std::string& id) -> std::optional<AccessKey> {
            auto it = saved.find(id);
            if (it == saved.end()) return std::nullopt;
            return it->second;
        };
        s.knownEndpoints = &endpoints;
        manager = std::make_unique<SessionManager>(std::move(s));
    }
    const ViewerController& only() const {
        EXPECT_EQ(manager->viewers().size(), 1u);
        return *manager->viewers().back().viewer;
    }
};

TEST_F(ManagerStarter, TheFieldStartsSessionsWithTheSavedKeyByteForByte) {
    saved["123456789"] = {0x00, 0xff, 0x41, 0x00};
    ConnectModel model(starter);
    model.profileID = "P-1";
    model.setRemoteID("123 456 789");
    model.connect(ConnectMode::files);
    const auto& v = only();
    EXPECT_EQ(v.remoteID(), "123456789");
    EXPECT_EQ(v.mode(), Mode::files);
    EXPECT_EQ(v.session.accessKey, saved["123456789"]);
    EXPECT_TRUE(manager->startOf(v)->passwordWasSaved);
    EXPECT_EQ(v.session.profile.name, "Ann");
    EXPECT_EQ(profilesAsked, std::vector<std::string>{"P-1"});

    // This computer's own ID, as the manager knows it, is refused in the field before anything starts.
    model.setRemoteID("111222333");
    model.connect(ConnectMode::screen);
    EXPECT_EQ(model.error(), "That's this computer's own ID – it can't connect to itself.");
    EXPECT_EQ(manager->viewers().size(), 1u);
}

TEST_F(ManagerStarter, NewConnectionChoicesAndCallsReachTheManager) {
    starter.connectChoice({"222333444", std::string("digest\x01", 7), ConnectMode::terminal, std::nullopt});
    const auto& v = only();
    EXPECT_EQ(v.mode(), Mode::terminal);
    EXPECT_EQ(v.session.accessKey, (AccessKey{'d', 'i', 'g', 'e', 's', 't', 1}));
    EXPECT_FALSE(manager->startOf(v)->passwordWasSaved);

    starter.connect({"333444555", std::nullopt, ConnectMode::screen, std::nullopt, true, true});
    ASSERT_EQ(manager->viewers().size(), 2u);
    const auto& call = *manager->viewers().back().viewer;
    EXPECT_EQ(call.mode(), Mode::call);
    EXPECT_FALSE(call.session.accessKey);
    EXPECT_TRUE(manager->startOf(call)->videoCall);
}

TEST_F(ManagerStarter, AnAddressIsProbedAndTheAnsweringComputerConnectsInThisNetwork) {
    saved["987654321"] = {7, 7};
    ConnectModel model(starter);
    model.setRemoteID("192.168.1.20");
    model.connect(ConnectMode::screen);
    ASSERT_EQ(probed.size(), 1u);
    EXPECT_EQ(endpoints.at("987654321"), probed[0]);
    const auto& v = only();
    EXPECT_EQ(v.remoteID(), "987654321");
    EXPECT_EQ(v.session.accessKey, saved["987654321"]);
}

TEST(ManagerStarterAlone, WithoutAManagerNothingStartsAndTheLogSaysSo) {
    dispatch::ManualClock clock;
    testing::LogCapture log;
    ManagerSessionStarter starter({.manager = [] { return static_cast<SessionManager*>(nullptr); },
                                   .profile = {}, .probe = {}, .showNewConnection = {}});
    EXPECT_FALSE(starter.isOwnID("123456789"));
    EXPECT_FALSE(starter.savedPassword("123456789"));
    starter.connect({"123456789", std::nullopt, ConnectMode::screen, std::nullopt, false, false});
    EXPECT_TRUE(log.contains("no session manager runs"));
    std::optional<std::expected<SessionStarter::Probed, std::string>> answer;
    starter.probe("10.0.0.1:5938", [&](auto result) { answer = std::move(result); });
    EXPECT_FALSE(answer);  // answers on the main queue, never inside the call
    clock.runUntilIdle();
    ASSERT_TRUE(answer);
    EXPECT_FALSE(answer->has_value());
}

}  // namespace
}  // namespace kn

namespace kn {
namespace {

TEST_F(ManagerStarter, TrayRowsFollowTheManagersSessions) {
    starter.connect({"123456789", std::nullopt, ConnectMode::screen, std::nullopt, false, false});
    starter.connect({"987654321", std::nullopt, ConnectMode::files, std::nullopt, false, false});
    ASSERT_EQ(manager->viewers().size(), 2u);
    auto& first = *manager->viewers()[0].viewer;
    auto& second = *manager->viewers()[1].viewer;
    first.session.remoteInfo = RemoteInfo{.computer = "Front desk"};
    first.setPhase({Kind::connected});
    first.connect.connectedBefore = 30;
    first.connect.connectedSince = clock.now() - std::chrono::seconds(90);

    StatusFacts facts;
    std::vector<std::weak_ptr<ViewerController>> listed;
    addTechnicianSessions(facts, manager.get(), defaults, &second, clock.now(), &listed);
    ASSERT_EQ(facts.viewers.size(), 2u);
    EXPECT_EQ(facts.viewers[0].computer, first.session.remoteInfo->title());
    EXPECT_TRUE(facts.viewers[0].connected);
    EXPECT_DOUBLE_EQ(facts.viewers[0].elapsed, 120);
    EXPECT_FALSE(facts.viewers[0].front);
    EXPECT_EQ(facts.viewers[1].computer, "987 654 321");
    EXPECT_FALSE(facts.viewers[1].connected);
    EXPECT_TRUE(facts.viewers[1].front);
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[1].lock().get(), &second);
    // The menu shows the connected one with its time; the tray's title has the only running clock.
    EXPECT_EQ(statusMenu(facts, {})[3].title, first.session.remoteInfo->title() + " — 0:02");
    EXPECT_EQ(statusLook(facts).title, "0:02");

    (void)defaults.set("showIDInsteadOfAlias", Json(true));
    StatusFacts byID;
    addTechnicianSessions(byID, manager.get(), defaults, nullptr, clock.now());
    EXPECT_EQ(byID.viewers[0].computer, "123 456 789");
    StatusFacts none;
    addTechnicianSessions(none, nullptr, defaults, nullptr, clock.now());
    EXPECT_TRUE(none.viewers.empty());
}

}  // namespace
}  // namespace kn
