#include "app/mainwindow/connect_model.h"

#include <gtest/gtest.h>

#include "app/mainwindow/fake_session_starter.h"

using namespace kn;
using namespace std::chrono_literals;

TEST(ConnectModel, IDsConnectWithTheSavedPasswordAndTheOwnIDIsRefused) {
    dispatch::ManualClock clock;
    FakeSessionStarter starter;
    starter.ownID = "111222333";
    starter.passwords["987654321"] = "saved";
    ConnectModel model(starter);
    model.setRemoteID("1234");
    model.submit();  // incomplete: nothing, and no message
    EXPECT_TRUE(starter.starts.empty());
    EXPECT_EQ(model.error(), "");
    model.connect(ConnectMode::screen);  // only reachable around the disabled button
    EXPECT_EQ(model.error(), "The ID has 9 digits.");

    model.setRemoteID("111 222 333");
    model.connect(ConnectMode::screen);
    EXPECT_EQ(model.error(), "That's this computer's own ID – it can't connect to itself.");
    EXPECT_TRUE(starter.starts.empty());

    model.setRemoteID("987-654-321");
    model.profileID = "p1";
    model.connect(ConnectMode::files, true, true);
    EXPECT_EQ(model.error(), "");
    ASSERT_EQ(starter.starts.size(), 1u);
    EXPECT_EQ(starter.starts[0].id, "987654321");
    EXPECT_EQ(starter.starts[0].password, "saved");
    EXPECT_EQ(starter.starts[0].mode, ConnectMode::files);
    EXPECT_TRUE(starter.starts[0].call && starter.starts[0].video);
    EXPECT_EQ(starter.starts[0].profileID, "p1");
    EXPECT_EQ(model.remoteID(), "987 654 321");  // the field keeps its text
}

TEST(ConnectModel, AddressProbeBlocksConnectForOneAndAHalfSeconds) {
    dispatch::ManualClock clock;
    FakeSessionStarter starter;
    ConnectModel model(starter);
    model.setRemoteID("10.0.0.7");
    model.submit();
    ASSERT_EQ(starter.probes.size(), 1u);
    EXPECT_TRUE(model.probing());
    EXPECT_FALSE(model.canConnect());
    model.submit();  // ignored while probing
    EXPECT_EQ(starter.probes.size(), 1u);
    clock.advance(1499ms);
    EXPECT_FALSE(model.canConnect());
    clock.advance(1ms);
    EXPECT_TRUE(model.canConnect());  // even though the probe has not answered

    starter.probes[0].done(SessionStarter::Probed{"555666777", "studio"});
    ASSERT_EQ(starter.lanStarts.size(), 1u);
    EXPECT_EQ(starter.lanStarts[0].endpoint, "10.0.0.7");
    EXPECT_EQ(starter.lanStarts[0].id, "555666777");

    model.submit();
    starter.probes[1].done(std::unexpected(std::string("No Kestrelon answered at this address.")));
    EXPECT_EQ(model.error(), "No Kestrelon answered at this address.");
    EXPECT_EQ(starter.lanStarts.size(), 1u);
}

TEST(ConnectModel, OnlyAPastedLinkOpensAndARequestFillsTheField) {
    dispatch::ManualClock clock;
    FakeSessionStarter starter;
    ConnectModel model(starter);
    std::optional<std::string> clipboard;
    std::vector<std::string> opened;
    int warmed = 0;
    model.clipboardText = [&] { return clipboard; };
    model.isLink = [](const std::string& u) { return u.starts_with("kestrelon://connect"); };
    model.handleLink = [&](const std::string& u) { opened.push_back(u); };
    model.warmUp = [&] { ++warmed; };

    const std::string link = "kestrelon://connect?id=123456789";
    model.setRemoteID(link);  // typed: stays as typed, not regrouped
    EXPECT_EQ(model.remoteID(), link);
    EXPECT_TRUE(opened.empty());
    clipboard = " " + link + "\n";
    model.setRemoteID(link);  // pasted
    EXPECT_EQ(model.remoteID(), "");
    EXPECT_EQ(opened, std::vector<std::string>{link});
    model.setRemoteID("kestrelon://nonsense");
    EXPECT_EQ(model.remoteID(), "kestrelon://nonsense");
    EXPECT_EQ(warmed, 3);

    model.setRemoteID("1");
    model.connect(ConnectMode::screen);
    ASSERT_FALSE(model.error().empty());
    model.takeRequest("444555666", std::string("p2"));
    EXPECT_EQ(model.remoteID(), "444 555 666");
    EXPECT_EQ(model.error(), "");
    EXPECT_EQ(model.profileID, "p2");
    EXPECT_TRUE(starter.starts.empty());  // filling the field connects nothing
}
