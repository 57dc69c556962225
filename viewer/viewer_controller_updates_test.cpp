// The remote updates' bookkeeping: install requests, the host's list, progress lines and results, on
// fakes and the manual clock.

#include <gtest/gtest.h>

#include "viewer/viewer_messages.h"
#include "viewer/viewer_test_fixture.h"

namespace kn::test {
namespace {

using namespace std::chrono_literals;
using Install = ViewerController::UpdateInstall;
using Updates = ViewerController::UpdatesState;

struct RemoteUpdates : ::testing::Test, ViewerParts {
    dispatch::ManualClock clock;
    ViewerController& start() {
        auto& v = make();
        v.services.otherMessages = std::make_shared<ViewerMessages>();
        connected();
        v.security.hostProved = true;
        input->taken();  // what the start itself sent
        return v;
    }
    void take(Json m) { viewer->handleChannelMessage(m); }
    std::vector<Json> sent() {
        std::vector<Json> out;
        for (auto& b : input->taken()) out.push_back(parsed(b));
        return out;
    }
    const Install& entry(const std::string& label) { return viewer->features.updateInstalls.at(label); }
};

TEST_F(RemoteUpdates, InstallRequestsOneAtATime) {
    auto& v = start();
    v.installSoftwareUpdate({"bash", "Bash 5.2"}, "root", "pw");
    EXPECT_EQ(entry("bash").text, "Installing…");
    v.installSoftwareUpdate({"vim", "Vim"}, std::nullopt, std::nullopt);  // dropped: one runs
    auto out = sent();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0], (Json{{"t", "updates-install"}, {"label", "bash"}, {"user", "root"}, {"password", "pw"}}));
    take({{"t", "updates-installed"}, {"label", "bash"}, {"error", "owner"}});
    EXPECT_EQ(entry("bash").text, "macOS updates on this Mac need one of its owners: enter an owner's name and password.");
    v.installSoftwareUpdate({"bash", "Bash 5.2"}, std::nullopt, "pw");  // a password alone is no login
    EXPECT_EQ(entry("bash").text, "Waiting for an administrator's password on the remote Mac…");
    EXPECT_EQ(sent().at(0), (Json{{"t", "updates-install"}, {"label", "bash"}}));
    take({{"t", "updates-installed"}, {"label", "bash"}, {"error", "owner"}});
    EXPECT_EQ(entry("bash").text, "macOS updates on this Mac need its owner: open Software Update there.");
}

TEST_F(RemoteUpdates, ALoginWaitsForTheHostsProof) {
    auto& v = start();
    pinHost("123456789");  // there is a key to prove against
    v.security.hostProved = false;
    v.installSoftwareUpdate({"bash", "Bash"}, "root", "secret");
    for (const auto& m : sent()) EXPECT_NE(m.value("t", ""), "updates-install");
}

TEST_F(RemoteUpdates, ProgressShowsTheLastLineWithText) {
    auto& v = start();
    v.installSoftwareUpdate({"bash", "Bash"}, std::nullopt, std::nullopt);
    struct Case {
        Json d;
        std::string shown;
    } cases[] = {
        {"Downloading\r\n  Unpacking bash  \n\n \r\n", "Unpacking bash"},
        {"\n\n", "Unpacking bash"},  // nothing with text: unchanged
        {std::string(250, 'x'), std::string(200, 'x')},
        {"é" + std::string(300, 'e'), "é" + std::string(199, 'e')},  // characters, not bytes
        {7, "é" + std::string(199, 'e')},
    };
    for (const auto& c : cases) {
        take({{"t", "updates-progress"}, {"label", "bash"}, {"d", c.d}});
        EXPECT_EQ(entry("bash").text, c.shown) << c.d.dump();
    }
    take({{"t", "updates-installed"}, {"label", "bash"}, {"ok", false}});
    take({{"t", "updates-progress"}, {"label", "bash"}, {"d", "late"}});
    EXPECT_EQ(entry("bash").text, "Not installed – Software Update there says more.");
    (void)v;
}

TEST_F(RemoteUpdates, FailureTexts) {
    struct Case {
        std::optional<std::string> error;
        std::string text;
    } cases[] = {
        {"cancelled", "Cancelled at the password prompt."},
        {"credentials", "That Mac didn't take the name and password – an administrator's are needed."},
        {"busy", "Another update is being installed."},
        {"unknown", "Not in the list any more – check again."},
        {"weird", "Not installed – Software Update there says more."},
        {std::nullopt, "Not installed – Software Update there says more."},
    };
    for (const auto& c : cases) EXPECT_EQ(ViewerController::updateFailureText(c.error, false), c.text);
}

TEST_F(RemoteUpdates, ASuccessShowsTheTitleAndAsksForTheListAgain) {
    auto& v = start();
    v.installSoftwareUpdate({"bash", "Bash 5.2"}, std::nullopt, std::nullopt);
    take({{"t", "updates-installed"}, {"label", "bash"}, {"ok", true}, {"restart", true}});
    EXPECT_EQ(entry("bash").kind, Install::Kind::done);
    EXPECT_EQ(entry("bash").text, "Bash 5.2");
    EXPECT_TRUE(entry("bash").restart);
    take({{"t", "updates-installed"}, {"label", "never-asked"}, {"ok", true}});
    EXPECT_EQ(entry("never-asked").text, "never-asked");
    EXPECT_FALSE(entry("never-asked").restart);
    sent();
    clock.advance(1900ms);
    EXPECT_TRUE(sent().empty());
    clock.advance(200ms);
    auto out = sent();
    ASSERT_EQ(out.size(), 2u);  // one ask per success
    EXPECT_EQ(out[0], (Json{{"t", "updates"}}));
    EXPECT_EQ(v.features.updates.kind, Updates::Kind::checking);
}

TEST_F(RemoteUpdates, TheListAndItsTimeOut) {
    auto& v = start();
    v.requestSoftwareUpdates();
    take({{"t", "updates"}, {"state", "checking"}});
    clock.advance(9s);
    EXPECT_EQ(v.features.updates.kind, Updates::Kind::checking);  // answered: no time-out
    take({{"t", "updates"},
          {"items", Json::array({{{"label", "a"}, {"title", "A"}, {"version", "1"}, {"restart", true}},
                                 {{"label", "b"}},
                                 {{"label", "c"}, {"title", "C"}, {"recommended", true}}})}});
    ASSERT_EQ(v.features.updates.kind, Updates::Kind::found);
    ASSERT_EQ(v.features.updates.found.size(), 2u);
    EXPECT_TRUE(v.features.updates.found[0].restart);
    EXPECT_TRUE(v.features.updates.found[1].recommended);
    take({{"t", "updates"}, {"items", Json::array()}});
    EXPECT_EQ(v.features.updates.kind, Updates::Kind::found);
    take({{"t", "updates"}, {"error", "apt is busy"}});
    EXPECT_EQ(v.features.updates.failure, "The remote Mac couldn't check for updates: apt is busy");
    v.requestSoftwareUpdates();
    clock.advance(8s);
    EXPECT_EQ(v.features.updates.failure, "The remote Mac doesn't answer: it needs Kestrelon 0.20.57 or later.");
}

}  // namespace
}  // namespace kn::test
