#include "connect/session/connect_link_open.h"

#include <gtest/gtest.h>

#include "connect/session/connect_request.h"
#include "testing/log_capture.h"
#include "viewer/viewer_test_fixture.h"

namespace kn::ConnectLink {
namespace {

struct LinkOpenTest : ::testing::Test {
    test::ViewerParts parts;
    dispatch::ManualClock clock;
    std::vector<std::shared_ptr<ViewerController>> viewers;
    std::unique_ptr<SessionManager> manager;
    std::vector<AddressBookEntry> book = {{"E1", "111222333", "Desk", std::nullopt, std::nullopt},
                                          {"E2", "111222333", "Desk (saved)", std::nullopt, std::nullopt}};
    std::vector<std::pair<std::string, std::string>> confirms;
    std::function<void()> pendingConnect;
    std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> fromLink;
    std::vector<std::string> invites;
    int mainShown = 0;
    std::unique_ptr<Opener> opener;

    void SetUp() override {
        SessionManagerServices s;
        s.makeViewer = [this](const std::string& id, const TechnicianProfile& p, ViewerController::Mode m,
                              std::optional<AccessKey> k) {
            viewers.push_back(ViewerController::make(id, p, m, std::move(k), parts.fx.services(), parts.defaults));
            return viewers.back();
        };
        manager = std::make_unique<SessionManager>(std::move(s));
        OpenServices o;
        o.manager = manager.get();
        o.webBase = "https://web.example.org";
        o.entries = [this] { return book; };
        o.entryPassword = [](const AddressBookEntry& e) -> std::optional<AccessKey> {
            if (e.uuid == "E2") return AccessKey{7};
            return std::nullopt;
        };
        o.openFromLink = [this](const std::shared_ptr<ViewerController>&, const std::optional<std::string>& m,
                                const std::optional<std::string>& a) { fromLink.emplace_back(m, a); };
        o.confirm = [this](const std::string& m, const std::string& i, std::function<void()> c) {
            confirms.emplace_back(m, i);
            pendingConnect = std::move(c);
        };
        o.showMain = [this] { ++mainShown; };
        o.joinCallInvite = [this](const std::string& url) { invites.push_back(url); };
        opener = std::make_unique<Opener>(std::move(o));
    }
};

TEST_F(LinkOpenTest, ThreeDirectOpensIn30SecondsThenAsk) {
    testing::LogCapture log;
    for (int i = 0; i < 3; ++i) opener->open("kestrelon://connect/111222333");
    EXPECT_EQ(viewers.size(), 3u);
    EXPECT_EQ(viewers[0]->session.accessKey, AccessKey{7});  // the entry with a saved password wins
    EXPECT_TRUE(log.contains("Kestrelon link: 1 computer(s), screen"));
    opener->open("kestrelon://connect/111222333");
    EXPECT_EQ(viewers.size(), 3u);
    ASSERT_EQ(confirms.size(), 1u);
    EXPECT_EQ(confirms[0].first, "Open a session from a link?");
    EXPECT_EQ(confirms[0].second, "• Desk (saved) (111 222 333)\n\nOpens: the screen");
    clock.advance(std::chrono::seconds(31));
    opener->open("kestrelon://connect/111222333");
    EXPECT_EQ(viewers.size(), 4u);
}

TEST_F(LinkOpenTest, UnsavedComputerWaitsInTheConnectFieldOrAsksWithAMonitor) {
    opener->open("kestrelon://connect/999888777?profile=0f8fad5b-d9cb-469f-a165-70867728950e");
    EXPECT_TRUE(viewers.empty());
    EXPECT_EQ(mainShown, 1);
    ASSERT_TRUE(ConnectRequest::shared().pending());
    EXPECT_EQ(ConnectRequest::shared().pending()->id, "999888777");
    EXPECT_FALSE(ConnectRequest::shared().pending()->profileID);  // unknown profile: ignored
    EXPECT_TRUE(ConnectSection::shared().opened());

    opener->open("kestrelon://connect/999888777?monitor=2");
    ASSERT_EQ(confirms.size(), 1u);
    EXPECT_NE(confirms[0].second.find("Computers without a saved password ask their user first."), std::string::npos);
    pendingConnect();
    ASSERT_EQ(viewers.size(), 1u);
    EXPECT_FALSE(viewers[0]->session.accessKey);
    EXPECT_EQ(fromLink.back(), (std::pair<std::optional<std::string>, std::optional<std::string>>{"2", std::nullopt}));
}

TEST_F(LinkOpenTest, BrowserElevenComputersAndInvitations) {
    opener->open("kestrelon://connect/111222333,999888777?mode=browser");
    ASSERT_EQ(confirms.size(), 1u);
    EXPECT_EQ(confirms[0].first, "Open 2 sessions from a link?");
    pendingConnect();
    EXPECT_EQ(fromLink.back(), (std::pair<std::optional<std::string>, std::optional<std::string>>{std::nullopt, ""}));
    EXPECT_EQ(viewers.back()->mode(), ViewerController::Mode::screen);

    std::string eleven = "kestrelon://connect/";
    for (int i = 0; i < 11; ++i) eleven += std::to_string(200000000 + i) + ",";
    opener->open(eleven);
    auto& info = confirms.back().second;
    EXPECT_TRUE(info.ends_with("The link names more than 10 computers: only the first 10 open.")) << info;

    opener->open("kestrelon://join?hub=123456789&invite=t");
    EXPECT_EQ(invites.size(), 1u);
    opener->open("kestrelon://connect/12345678");  // nothing usable: nothing at all
    EXPECT_EQ(confirms.size(), 2u);
}

TEST(ConfirmationLines, OneLinePerComputerWithItsOwnID) {
    AddressBookEntry saved{"E1", "999888777", "Front desk", std::nullopt, std::nullopt};
    EXPECT_TRUE(confirmationLines({}).empty());
    std::vector<Computer> computers{{"", std::nullopt, false},
                                    {"12345", std::nullopt, false},
                                    {"123456789", saved, true},
                                    {"123456789", saved, true},
                                    {"111222333", std::nullopt, false}};
    EXPECT_EQ(confirmationLines(computers),
              (std::vector<std::string>{"• ", "• 123 45", "• Front desk (123 456 789)", "• Front desk (123 456 789)",
                                        "• 111 222 333"}));
}

}  // namespace
}  // namespace kn::ConnectLink
