#include "host/dispatch/remote_apps.h"

#include <gtest/gtest.h>

#include "host/dispatch/host_control.h"
#include "host/dispatch/sent_session.h"

namespace kn {
namespace {

std::vector<apps::RunningApp> someApps() {
    return {{1, 40, "xterm", "XTerm", ""}, {2, 7, "", "", ""}, {3, 0, "xclock", "XClock", ""},
            {4, 99, "kestrelon", "Kestrelon", ""}, {5, 41, "firefox", "", ""}, {6, 42, "a", "XTerm", ""}};
}

TEST(RemoteApps, ListAndForceQuit) {
    auto list = RemoteApps::runningAppsMessage(someApps(), 99)["list"];
    std::vector<std::string> shown;
    for (auto& item : list) shown.push_back(item["name"].get<std::string>() + "/" + std::to_string(item["pid"].get<int>()));
    // By name, equal names in their order; this program and windows without a process left out.
    EXPECT_EQ(shown, (std::vector<std::string>{"?/7", "XTerm/40", "XTerm/42", "firefox/41"}));
    EXPECT_EQ(list[0]["hidden"], false);

    std::vector<int> quit;
    auto kill = [&](const apps::RunningApp& app) { quit.push_back(app.pid); };
    for (int pid : {99, 0, -3, 1234}) EXPECT_FALSE(RemoteApps::forceQuit(pid, someApps(), 99, kill)) << pid;
    EXPECT_EQ(RemoteApps::forceQuit(41, someApps(), 99, kill), "firefox");
    EXPECT_EQ(quit, std::vector<int>{41});
}

TEST(RemoteApps, ForceQuitNotedAndListedAgainLater) {
    dispatch::ManualClock clock;
    std::vector<std::string> notes;
    std::vector<int> quit;
    HostControl::Parts parts;
    parts.addToNote = [&](const ControlledSession&, const std::string& text) { notes.push_back(text); };
    parts.runningApps = someApps;
    parts.forceQuitApp = [&](const apps::RunningApp& app) { quit.push_back(app.pid); };
    HostControl control(ControlDispatcher::Services{}, std::move(parts));
    auto session = std::make_shared<testing::SentSession>("S", TechnicianIdentity{}, ControlledSession::Mode::screen, true);
    ControlFacts facts;
    facts.allowControl = true;
    control.dispatcher.handleControlMessage({{"t", "force-quit"}, {"pid", 40}}, session, facts);
    control.dispatcher.handleControlMessage({{"t", "force-quit"}, {"pid", 5555}}, session, facts);
    control.dispatcher.handleControlMessage({{"t", "force-quit"}, {"pid", "40"}}, session, facts);  // dropped
    clock.runUntilIdle();
    EXPECT_EQ(quit, std::vector<int>{40});
    EXPECT_EQ(notes, std::vector<std::string>{"Force quit XTerm"});
    EXPECT_TRUE(session->sent.empty());
    clock.advance(std::chrono::milliseconds(600));
    EXPECT_EQ(session->types(), (std::vector<std::string>{"apps", "apps"}));  // whatever came of each
    facts.viewOnly = true;
    control.dispatcher.handleControlMessage({{"t", "apps-request"}}, session, facts);
    facts.viewOnly = false;
    control.dispatcher.handleControlMessage({{"t", "apps-request"}}, session, facts);
    clock.runUntilIdle();
    EXPECT_EQ(session->sent.size(), 3u);
}

}  // namespace
}  // namespace kn
