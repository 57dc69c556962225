#include "host/session/route_watch.h"

#include <gtest/gtest.h>

namespace kn {
namespace {

webrtc::StatsReport pairReport(const char* localType, const char* localAddress, const char* remoteType,
                               const char* remoteAddress, std::optional<double> rtt) {
    webrtc::StatsReport r;
    r.entries.push_back({"T", "transport", 0, {{"selectedCandidatePairId", "CP"}}});
    Json pair = {{"localCandidateId", "L"}, {"remoteCandidateId", "R"}};
    if (rtt) pair["currentRoundTripTime"] = *rtt;
    r.entries.push_back({"CP", "candidate-pair", 0, pair});
    r.entries.push_back({"L", "local-candidate", 0, {{"candidateType", localType}, {"protocol", "udp"}, {"address", localAddress},
                                                     {"port", 5000}, {"url", "turn://relay.example.org:3478?transport=udp"}}});
    r.entries.push_back({"R", "remote-candidate", 0, {{"candidateType", remoteType}, {"protocol", "udp"}, {"ip", remoteAddress}, {"port", 6000}}});
    return r;
}

TEST(RouteWatch, ReadsTheSelectedPair) {
    auto lan = readRoute(pairReport("host", "192.168.1.2", "host", "10.0.0.5", 0.01), {});
    ASSERT_TRUE(lan);
    EXPECT_TRUE(lan->direct);
    EXPECT_TRUE(lan->isPrivate);
    EXPECT_EQ(lan->rtt, 0.01);
    EXPECT_EQ(lan->description, "host udp 192.168.1.2 5000 ↔ host udp 10.0.0.5 6000");
    auto remoteRelay = readRoute(pairReport("host", "192.168.1.2", "relay", "10.0.0.5", std::nullopt), {});
    ASSERT_TRUE(remoteRelay);
    EXPECT_FALSE(remoteRelay->direct);
    EXPECT_FALSE(remoteRelay->isPrivate);
    auto localRelay = readRoute(pairReport("relay", "203.0.113.9", "srflx", "198.51.100.7", 0.1), {});
    EXPECT_EQ(localRelay->description, "relay udp 203.0.113.9 5000 ↔ srflx udp 198.51.100.7 6000 via relay.example.org");
    webrtc::StatsReport none;
    EXPECT_FALSE(readRoute(none, {}));
    auto cut = pairReport("host", "1.2.3.4", "host", "5.6.7.8", 0.2);
    cut.entries.pop_back();
    std::optional<double> rtt;
    EXPECT_FALSE(readRoute(cut, {}, &rtt));
    EXPECT_EQ(rtt, 0.2);
}

TEST(RouteWatch, LooksForADirectPathOnSchedule) {
    DirectLook look;
    bool hostFirst = false;
    std::vector<double> looks;
    for (double t = 0; t <= 11000; t += 10) {
        auto step = look.look(t, true, 0, false, hostFirst, false);
        if (step.lookTry) {
            looks.push_back(t);
            EXPECT_TRUE(step.restartSession);
            EXPECT_EQ(look.directTriedAt, t);
        }
    }
    EXPECT_EQ(looks, (std::vector<double>{60, 240, 600, 1320, 3120, 6720, 10320}));
    auto step = look.look(11010, false, 0, false, hostFirst, false);
    EXPECT_TRUE(step.directAgain);
    EXPECT_EQ(look.directTries, 0);
}

TEST(RouteWatch, OnlyLanesRelayedRestartsLanesNotTheSession) {
    DirectLook look;
    bool hostFirst = false;
    look.look(0, false, 2, false, hostFirst, true);
    auto step = look.look(60, false, 2, false, hostFirst, true);
    ASSERT_TRUE(step.lookTry);
    EXPECT_FALSE(step.restartSession);
    EXPECT_TRUE(step.restartLanes);
}

TEST(RouteWatch, HostFirstBringsTheLookForward) {
    DirectLook look;
    bool hostFirst = false;
    EXPECT_FALSE(look.look(0, true, 0, true, hostFirst, false).hostFirstNow);  // relayed for less than 2 s
    auto step = look.look(10, true, 0, true, hostFirst, false);
    EXPECT_TRUE(step.hostFirstNow);
    EXPECT_TRUE(hostFirst);
    EXPECT_EQ(step.lookTry, 1);
}

TEST(RouteWatch, UnansweredLookIsOverdueAfter15Seconds) {
    DirectLook look;
    look.directTriedAt = 100;
    EXPECT_FALSE(look.answerOverdue(115));
    EXPECT_TRUE(look.answerOverdue(115.5));
    EXPECT_FALSE(look.directTriedAt);
    EXPECT_FALSE(look.answerOverdue(200));
}

TEST(RouteWatch, RestartsCollapseWithinFourSeconds) {
    RestartSpacing spacing;
    using D = RestartSpacing::Decision;
    EXPECT_EQ(spacing.request(100), D::now);
    EXPECT_EQ(spacing.request(100.2), D::deferred);
    EXPECT_EQ(spacing.request(100.5), D::dropped);
    EXPECT_EQ(spacing.request(101), D::dropped);
    EXPECT_EQ(spacing.dueAt(), 104);
    spacing.deferredRuns();
    EXPECT_EQ(spacing.request(104), D::now);
}

}  // namespace
}  // namespace kn
