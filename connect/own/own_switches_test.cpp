#include "connect/own/own_switches.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "connect/network_reach.h"
#include "platform/defaults/user_defaults.h"
#include "platform/notify/notification_center.h"
#include "testing/log_capture.h"
#include "testing/main_loop.h"

namespace kn {
namespace {

struct SwitchesFixture : ::testing::Test {
    std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                ("own-switches-" + std::to_string(::getpid()) + "-" +
                                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
    void SetUp() override { std::filesystem::remove_all(dir); }
    void TearDown() override {
        std::filesystem::remove_all(dir);
        std::lock_guard g(reachLock());
        reachFlags().udpRestricted = false;
    }
    std::unique_ptr<UserDefaults> defaults(const Json& stored = Json::object()) {
        std::filesystem::create_directories(dir);
        if (!stored.empty()) {
            std::ofstream(dir / "defaults.json") << stored.dump();
        }
        return std::make_unique<UserDefaults>(dir / "defaults.json", dir / "managed");
    }
};

TEST_F(SwitchesFixture, WantedFollowsTheSettingTheServerTheNetworksAndTheRollout) {
    struct Case {
        const char* name;
        Json stored;
        bool restrictedHere, serverOwnOn;
        bool peerRestricted, peerRollout, peerTakesOver;
        bool wanted;
    };
    const Case cases[] = {
        {"fresh, open networks", Json::object(), false, false, false, false, false, false},
        {"fresh, peer rollout, holds", Json::object(), false, false, false, true, false, true},
        {"fresh, peer rollout, takes over", Json::object(), false, false, false, true, true, false},
        {"fresh, server rollout", Json::object(), false, true, false, false, false, true},
        {"fresh, peer restricted", Json::object(), false, false, true, true, true, true},
        {"fresh, this network restricted", Json::object(), true, false, false, false, true, true},
        {"switched off, restricted", Json{{"ownTransportSwitch", false}}, true, true, true, true, false, false},
        {"switched on", Json{{"ownTransportSwitch", true}}, false, false, false, false, true, true},
        {"beta updates", Json{{"receiveBetaUpdates", true}}, false, false, false, false, true, true},
        {"server off, beta", Json{{"receiveBetaUpdates", true}, {"ownLinkServerOff", true}}, false, false, false,
         false, false, false},
        {"server off, fresh, restricted", Json{{"ownLinkServerOff", true}}, true, false, true, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(dir);
        auto d = defaults(c.stored);
        NotificationCenter center;
        OwnSwitches switches(*d, center);
        switches.serverOwnOn = [on = c.serverOwnOn] { return on; };
        {
            std::lock_guard g(reachLock());
            reachFlags().udpRestricted = c.restrictedHere;
        }
        EXPECT_EQ(switches.ownTransportWanted(c.peerRestricted, c.peerRollout, c.peerTakesOver), c.wanted);
    }
}

TEST_F(SwitchesFixture, NoOwnLinkIsStoredLoggedAndPostedOncePerChange) {
    auto d = defaults(Json{{"ownTransportSwitch", true}});
    NotificationCenter center;
    int posted = 0;
    auto token = center.observe("Kestrelon.ownLinkServerOff", [&](const Json&) { ++posted; });
    OwnSwitches switches(*d, center);
    testing::LogCapture log;
    EXPECT_TRUE(switches.ownTransportWanted(false, false, false));

    // The server link hands every answer's "noOwnLink" to the switches.
    ServerAnswerHooks hooks;
    switches.listenToServer(hooks);
    hooks.setOwnLinkServerOff(true);
    EXPECT_FALSE(switches.ownTransportWanted(false, false, false));
    EXPECT_TRUE(d->boolean("ownLinkServerOff"));
    ::kn::testing::runFor(std::chrono::milliseconds(20));
    EXPECT_EQ(posted, 1);
    EXPECT_TRUE(log.contains("Kestrelon: the server turned off the new connection"));

    switches.setOwnLinkServerOff(true);  // the same answer again changes nothing
    ::kn::testing::runFor(std::chrono::milliseconds(20));
    EXPECT_EQ(posted, 1);
    int lines = 0;
    for (auto& l : log.lines()) lines += l.find("Kestrelon: the server") != std::string::npos;
    EXPECT_EQ(lines, 1);

    switches.setOwnLinkServerOff(false);
    EXPECT_FALSE(d->object("ownLinkServerOff").has_value());
    ::kn::testing::runFor(std::chrono::milliseconds(20));
    EXPECT_EQ(posted, 2);
    EXPECT_TRUE(log.contains("Kestrelon: the server allows again the new connection"));
    EXPECT_TRUE(switches.ownTransportWanted(false, false, false));

    // A new process reads the stored switch once.
    switches.setOwnLinkServerOff(true);
    auto again = std::make_unique<UserDefaults>(dir / "defaults.json", dir / "managed");
    OwnSwitches later(*again, center);
    EXPECT_TRUE(later.ownLinkServerOff());
}

TEST(OwnPathCode, RanksReachedPathsAboveReasonsAboveFailedAboveTrying) {
    for (const char* reached : {"direct", "relay", "tunnel"}) EXPECT_EQ(ownPathCode(reached), 3);
    EXPECT_EQ(ownPathCode("failed-ice"), 2);
    EXPECT_EQ(ownPathCode("Direct"), 2);
    EXPECT_EQ(ownPathCode("failed"), 1);
    EXPECT_EQ(ownPathCode("trying"), 0);
}

}  // namespace
}  // namespace kn
