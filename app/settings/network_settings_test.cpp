#include "app/settings/network_settings.h"

#include <gtest/gtest.h>

namespace kn {
namespace {

using namespace NetworkSettings;
using P = RelayState::Phase;

TEST(RelayStatus, LineAndColourTable) {
    auto running = [](std::optional<RelayState::ServerView> server, std::optional<std::string> mode = {}, bool mapError = false) {
        RelayState s;
        s.phase = P::running;
        s.server = server;
        s.mode = std::move(mode);
        s.mapError = mapError;
        return s;
    };
    struct Case {
        RelayState state;
        std::optional<std::string> address;
        std::string text;
        bool warning;
    };
    RelayState failed;
    failed.phase = P::failed;
    failed.failure = "The relay program is missing.";
    RelayState preparing;
    preparing.phase = P::preparing;
    std::vector<Case> cases{
        {RelayState{}, std::nullopt, "", false},
        {preparing, std::nullopt, "Getting the relay ready…", false},
        {failed, std::nullopt, "The relay program is missing.", true},
        {running(std::nullopt), std::nullopt, "Running – checking whether it can be reached from outside…", false},
        {running(RelayState::ServerView{false, false, 0}), std::nullopt,
         "Running – checking whether it can be reached from outside…", false},
        {running(RelayState::ServerView{true, true, 0}, "mapped"), std::nullopt,
         "Ready – reachable from outside (the router forwards its ports).", false},
        {running(RelayState::ServerView{true, true, 2}), std::nullopt,
         "Relaying 2 sessions – reachable from outside (its ports are forwarded).", false},
        {running(RelayState::ServerView{false, true, 0}), std::string("192.168.1.20"),
         "Not reachable from outside. On your router, forward UDP and TCP port 3479 and UDP ports 50000–50063 to "
         "192.168.1.20.",
         true},
        {running(RelayState::ServerView{false, true, 0}, "direct", true), std::nullopt,
         "Not reachable from outside. On your router, forward UDP and TCP port 3479 and UDP ports 50000–50063 to "
         "this computer. On a FRITZ!Box you can instead turn on “Permit independent port sharing for this device” for "
         "this computer (Internet › Permit Access).",
         true},
    };
    for (auto& c : cases) {
        EXPECT_EQ(relayStatusText(c.state, c.address), c.text);
        EXPECT_EQ(relayStatusIsWarning(c.state), c.warning) << c.text;
    }
    EXPECT_EQ(relayMostStart(0), 3);
    EXPECT_EQ(relayMostStart(25), 20);
    EXPECT_EQ(relayMostStart(7), 7);
    EXPECT_EQ(relayMostStored(0), 1);
    EXPECT_EQ(relayMostStored(21), 20);
}

}  // namespace
}  // namespace kn
