// The status card per phase, read from a viewer on fakes.

#include "viewer/toolbar/connection_status.h"

#include <gtest/gtest.h>

#include "viewer/viewer_test_fixture.h"

namespace kn::test {
namespace {

using namespace std::chrono_literals;
using PhaseKind = ViewerController::Phase::Kind;

struct Status : ::testing::Test, ViewerParts {
    dispatch::ManualClock clock;
    std::unique_ptr<ConnectionStatus> card;
    std::vector<std::string> calls;
    void SetUp() override {
        make();
        card = std::make_unique<ConnectionStatus>(viewer);
        card->reconnect = [this] { calls.push_back("reconnect"); };
        card->connectWithPassword = [this](const std::string& p) { calls.push_back("password " + p); };
        card->close = [this] { calls.push_back("close"); };
    }
};

TEST_F(Status, PhasesGiveTheirTitlesSymbolsAndButtons) {
    auto l = card->look();
    EXPECT_TRUE(l.visible);
    EXPECT_EQ(l.title, "Connecting…");
    EXPECT_FALSE(l.detail);
    EXPECT_EQ(l.symbol, ConnectionStatus::Symbol::spinner);
    EXPECT_EQ(l.backdropOpacity, 0);

    viewer->setPhase({PhaseKind::connected});
    EXPECT_FALSE(card->look().visible);

    viewer->setPhase({PhaseKind::reconnecting});
    l = card->look();
    EXPECT_EQ(l.title, "Connection interrupted");
    EXPECT_EQ(l.detail, "Reconnecting automatically… The picture comes back as soon as the network does.");
    EXPECT_EQ(l.symbol, ConnectionStatus::Symbol::orangeSpinner);
    EXPECT_EQ(l.backdropOpacity, 0.2);
    EXPECT_FALSE(l.closeButton || l.reconnectButton || l.cancelButton);
    viewer->connect.remoteGoneNote = "It went to sleep.";
    EXPECT_EQ(card->look().detail, "It went to sleep.");

    viewer->connect.restarting = true;
    viewer->session.remotePermissions = {{"fileVault", true}, {"loginWindow", true}};
    l = card->look();
    EXPECT_EQ(l.title, "Restarting the remote Mac");
    EXPECT_EQ(l.detail, "It went to sleep. That Mac asks for its FileVault password when it starts: Kestrelon reconnects "
                        "once someone has typed it there.");
    viewer->connect.remoteGoneNote.reset();
    viewer->session.remotePermissions = {{"loginWindow", true}};
    EXPECT_EQ(card->look().detail, "Kestrelon reconnects at the login window as soon as the Mac is back: sign in there.");

    viewer->setPhase(ViewerController::Phase::ended(""));
    l = card->look();
    EXPECT_EQ(l.title, "Session ended");
    EXPECT_EQ(l.detail, "");  // an empty reason gives an empty line
    EXPECT_TRUE(l.closeButton && l.reconnectButton);
    EXPECT_FALSE(l.passwordField || l.connectButton);
    card->returnPressed();
    EXPECT_EQ(calls, (std::vector<std::string>{"reconnect"}));
}

TEST_F(Status, WaitingShowsTheClockAndThePasswordOfferWhereItApplies) {
    viewer->setPhase({PhaseKind::waitingForConsent});
    auto l = card->look();
    EXPECT_FALSE(l.elapsed);
    EXPECT_FALSE(l.passwordOffer || l.cancelButton);
    viewer->connect.waitingSince = dispatch::now();
    clock.advance(75s);
    l = card->look();
    EXPECT_EQ(l.elapsed, "1:15");
    EXPECT_TRUE(l.passwordOffer && l.cancelButton);
    viewer->connect.waitingSince = dispatch::now() + 30s;  // a start in the future
    EXPECT_EQ(card->look().elapsed, "0:00");
    viewer->session.lanWithholdsPassword = true;
    EXPECT_FALSE(card->look().passwordOffer);
    viewer->session.lanWithholdsPassword = false;
    viewer->session.accessKey = std::vector<std::uint8_t>{1, 2};
    EXPECT_FALSE(card->look().passwordOffer);
    card->escapePressed();
    EXPECT_EQ(calls, (std::vector<std::string>{"close"}));
}

TEST_F(Status, EndedAskingForThePassword) {
    viewer->connect.needsPassword = true;
    viewer->setPhase(ViewerController::Phase::ended("The computer asks for its password."));
    auto l = card->look();
    EXPECT_TRUE(l.passwordField && l.connectButton);
    EXPECT_FALSE(l.connectEnabled);
    EXPECT_FALSE(l.askToAcceptButton);  // no action set
    card->onAskToAccept = [] {};
    EXPECT_TRUE(card->look().askToAcceptButton);
    card->returnPressed();  // empty: nothing
    EXPECT_TRUE(calls.empty());
    card->setPassword("secret");
    EXPECT_TRUE(card->look().connectEnabled);
    card->returnPressed();
    EXPECT_EQ(calls, (std::vector<std::string>{"password secret"}));
    EXPECT_EQ(card->password(), "");
}

TEST_F(Status, CallSessionsOfferNoAskToAccept) {
    make(ViewerController::Mode::call);
    card = std::make_unique<ConnectionStatus>(viewer);
    card->onAskToAccept = [] {};
    viewer->connect.needsPassword = true;
    viewer->setPhase(ViewerController::Phase::ended("x"));
    EXPECT_FALSE(card->look().askToAcceptButton);
}

}  // namespace
}  // namespace kn::test
