#include "connect/rtc/host_first.h"

#include <gtest/gtest.h>

#include "connect/rtc/host_first_owners.h"
#include "platform/defaults/user_defaults.h"
#include "testing/log_capture.h"

namespace kn {
namespace {

using namespace std::chrono_literals;
using webrtc::IceCandidate;
using webrtc::StatsEntry;
using webrtc::StatsReport;

StatsEntry entry(std::string id, std::string type, Json values) { return StatsEntry{std::move(id), std::move(type), 0, std::move(values)}; }

StatsEntry candidate(std::string id, const char* type, const char* address, int port, const char* candidateType,
                     const char* protocol = "udp") {
    return entry(std::move(id), type, {{"address", address}, {"port", port}, {"candidateType", candidateType}, {"protocol", protocol}});
}

StatsEntry pair(std::string id, std::string local, std::string remote, int requests = 1) {
    return entry(std::move(id), "candidate-pair", {{"localCandidateId", local}, {"remoteCandidateId", remote}, {"requestsSent", requests}});
}

std::string line(const char* address, int port, const char* type, const char* ufrag, const char* protocol = "udp") {
    std::string text = std::string("candidate:1 1 ") + protocol + " 1686052607 " + address + " " + std::to_string(port) + " typ " + type;
    if (std::string(type) != "host") text += " raddr 192.168.1.20 rport 50000";
    if (ufrag) text += std::string(" generation 0 ufrag ") + ufrag;
    return text;
}

TEST(HostFirst, AllChecked) {
    // Two mapped sockets (with their bases) and two targets of the technician.
    const std::map<std::string, std::string> bases = {{"203.0.113.5:50001", "192.168.1.20:50000"},
                                                      {"203.0.113.5:50003", "192.168.1.21:50002"}};
    const std::set<std::string> targets = {"198.51.100.1:40000", "198.51.100.2:40002"};
    const std::vector<StatsEntry> candidates = {
        candidate("Lm1", "local-candidate", "203.0.113.5", 50001, "srflx"), candidate("Lb2", "local-candidate", "192.168.1.21", 50002, "host"),
        candidate("Lr", "local-candidate", "203.0.113.9", 3478, "relay"),   candidate("Lt", "local-candidate", "192.168.1.20", 9, "host", "tcp"),
        candidate("Lh", "local-candidate", "192.168.1.22", 50004, "host"),  candidate("R1", "remote-candidate", "198.51.100.1", 40000, "srflx"),
        candidate("R2", "remote-candidate", "198.51.100.2", 40002, "srflx"), candidate("Rx", "remote-candidate", "198.51.100.3", 1, "srflx"),
    };
    auto report = [&](std::vector<StatsEntry> pairs) {
        StatsReport r{candidates};
        r.entries.insert(r.entries.end(), pairs.begin(), pairs.end());
        return r;
    };
    const std::vector<StatsEntry> allFour = {pair("P1", "Lm1", "R1"), pair("P2", "Lm1", "R2"), pair("P3", "Lb2", "R1"), pair("P4", "Lb2", "R2")};
    struct Case {
        const char* name;
        std::vector<StatsEntry> pairs;
        std::map<std::string, std::string> bases;
        std::set<std::string> targets;
        bool expected;
    };
    const std::vector<Case> cases = {
        {"each socket to each target, mapped or base", allFour, bases, targets, true},
        {"one combination missing", {allFour[0], allFour[1], allFour[2]}, bases, targets, false},
        {"a pair without requests", {allFour[0], allFour[1], allFour[2], pair("P4", "Lb2", "R2", 0)}, bases, targets, false},
        {"through a relay does not count", {allFour[0], allFour[1], allFour[2], pair("P4", "Lr", "R2")}, {{"203.0.113.5:50003", "203.0.113.9:3478"}, {"203.0.113.5:50001", "x"}}, {"198.51.100.2:40002"}, false},
        {"over tcp does not count", {pair("P", "Lt", "R1")}, {}, {"198.51.100.1:40000"}, false},
        {"no mapped sockets: any udp check per target", {pair("P1", "Lh", "R1"), pair("P2", "Lm1", "R2")}, {}, targets, true},
        {"no mapped sockets, one target unchecked", {pair("P1", "Lh", "R1"), pair("P2", "Lh", "Rx")}, {}, targets, false},
        {"no targets", allFour, bases, {}, false},
        {"pair naming a missing entry", {pair("P1", "nothing", "R1")}, {}, {"198.51.100.1:40000"}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(HostFirstGate::allChecked(report(c.pairs), c.targets, c.bases), c.expected) << c.name;
}

TEST(HostFirst, TakenMappedPort) {
    const std::set<std::string> mapped = {"203.0.113.5:50001", "10.0.0.1:50001", "nocolon"};
    struct Case {
        const char* name;
        std::vector<StatsEntry> entries;
        std::set<std::string> mapped;
        std::optional<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"prflx on the mapped address, another port", {candidate("L", "local-candidate", "203.0.113.5", 50999, "prflx")}, mapped, "203.0.113.5:50999"},
        {"the mapped candidate itself", {candidate("L", "local-candidate", "203.0.113.5", 50001, "prflx")}, mapped, std::nullopt},
        {"another address", {candidate("L", "local-candidate", "203.0.113.6", 50999, "prflx")}, mapped, std::nullopt},
        {"private mapped address never counts", {candidate("L", "local-candidate", "10.0.0.1", 50999, "prflx")}, mapped, std::nullopt},
        {"not prflx", {candidate("L", "local-candidate", "203.0.113.5", 50999, "srflx")}, mapped, std::nullopt},
        {"a remote entry", {candidate("R", "remote-candidate", "203.0.113.5", 50999, "prflx")}, mapped, std::nullopt},
        {"no usable mapped candidates", {candidate("L", "local-candidate", "203.0.113.5", 50999, "prflx")}, {"10.0.0.1:1"}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(takenMappedPort(StatsReport{c.entries}, c.mapped), c.expected) << c.name;
}

// A gate whose statistics the test answers, on the manual clock.
struct GateRun {
    dispatch::ManualClock clock;
    std::vector<std::move_only_function<void(StatsReport)>> asked;
    std::vector<std::string> goes;
    bool connectionGone = false;
    std::shared_ptr<HostFirstGate> gate = HostFirstGate::create(
        [this](std::move_only_function<void(StatsReport)> done) {
            if (connectionGone) return false;
            asked.push_back(std::move(done));
            return true;
        },
        "v=0\r\na=ice-ufrag:HOST\r\n", [this](const std::string& ufrag) { goes.push_back(ufrag); });

    // Answers the latest request with the report and lets the main queue run.
    void answer(const StatsReport& report) {
        ASSERT_FALSE(asked.empty());
        auto done = std::move(asked.back());
        asked.clear();
        done(report);
        clock.runUntilIdle();
    }
};

TEST(HostFirst, GateOpensWhenEveryTargetIsChecked) {
    kn::testing::LogCapture log;
    GateRun run;
    ASSERT_TRUE(run.gate);
    EXPECT_FALSE(HostFirstGate::create([](auto) { return true; }, "v=0\r\n", nullptr)) << "a description without a ufrag";
    run.gate->noteRemoteCandidate(line("198.51.100.7", 40000, "srflx", "VIEW"));  // before the answer: never counted
    run.gate->setViewerUfrag("VIEW");
    run.gate->noteLocalCandidate(line("203.0.113.5", 50001, "srflx", "HOST"));
    run.gate->noteLocalCandidate(line("203.0.113.5", 50003, "srflx", "OLD"));  // another description's
    run.gate->noteRemoteCandidate(line("192.168.5.5", 40000, "host", "VIEW"));  // private: no target
    run.gate->noteRemoteCandidate(line("198.51.100.1", 40000, "srflx", "OTHER"));
    run.clock.runUntilIdle();
    EXPECT_TRUE(run.asked.empty()) << "no target yet, no clock";
    run.gate->noteRemoteCandidate(line("198.51.100.1", 40000, "srflx", nullptr));
    run.clock.runUntilIdle();
    ASSERT_EQ(run.asked.size(), 1u);
    StatsReport report{{candidate("L", "local-candidate", "192.168.1.20", 50000, "host"),
                        candidate("R", "remote-candidate", "198.51.100.1", 40000, "srflx"), pair("P", "L", "R", 0)}};
    run.answer(report);
    run.clock.advance(50ms);
    report.entries[2] = pair("P", "L", "R", 3);  // now checked from the base of the one mapped socket
    run.answer(report);
    EXPECT_EQ(run.goes, std::vector<std::string>{"HOST"});
    EXPECT_TRUE(log.contains("Kestrelon host: go for HOST 50 ms after the technician's first candidate (1 address(es), from 1 socket(s), checked)"));
    run.clock.advance(5s);
    EXPECT_TRUE(run.asked.empty());
    EXPECT_EQ(run.goes.size(), 1u);
}

TEST(HostFirst, GateGivesUpWaitingAfterTwoSeconds) {
    kn::testing::LogCapture log;
    GateRun run;
    run.gate->setViewerUfrag("VIEW");
    run.gate->noteRemoteCandidate(line("198.51.100.1", 40000, "srflx", "VIEW"));
    run.clock.runUntilIdle();
    int looks = 0;
    while (!run.asked.empty() && looks < 100) {
        ++looks;
        run.answer({});
        if (run.goes.empty()) run.clock.advance(50ms);
    }
    EXPECT_EQ(looks, 41) << "one look at once, then every 50 ms up to 2.0 s";
    EXPECT_EQ(run.goes, std::vector<std::string>{"HOST"});
    EXPECT_TRUE(log.contains("(1 address(es), from 0 socket(s), not all checked yet)"));
}

TEST(HostFirst, ClosedOrDroppedGatesStayShut) {
    {
        GateRun run;
        run.gate->setViewerUfrag("VIEW");
        run.gate->noteRemoteCandidate(line("198.51.100.1", 40000, "srflx", "VIEW"));
        run.clock.runUntilIdle();
        run.gate->close();
        run.answer({});
        run.clock.advance(3s);
        EXPECT_TRUE(run.goes.empty());
        EXPECT_TRUE(run.asked.empty());
    }
    {
        GateRun run;
        run.gate->setViewerUfrag("VIEW");
        run.gate->noteRemoteCandidate(line("198.51.100.1", 40000, "srflx", "VIEW"));
        run.clock.runUntilIdle();
        run.gate.reset();  // the owner dropped it: the pending look finds nothing
        run.answer({});
        run.clock.advance(3s);
        EXPECT_TRUE(run.goes.empty());
    }
    {
        GateRun run;
        run.connectionGone = true;
        run.gate->setViewerUfrag("VIEW");
        run.gate->noteRemoteCandidate(line("198.51.100.1", 40000, "srflx", "VIEW"));
        run.clock.advance(3s);
        EXPECT_TRUE(run.goes.empty());
    }
}

// A hold and what its release delivered, on the manual clock.
struct HoldRun {
    dispatch::ManualClock clock;
    std::vector<std::vector<std::string>> released;
    std::shared_ptr<CandidateHold> hold = CandidateHold::create("session", [this](std::vector<IceCandidate> list) {
        std::vector<std::string> lines;
        for (auto& c : list) lines.push_back(c.candidate);
        released.push_back(std::move(lines));
    });
    static IceCandidate c(const std::string& text) { return {text, "0", 0}; }
};

const std::string offerOne = "v=0\r\na=ice-ufrag:ONE\r\n";
const std::string offerTwo = "v=0\r\na=ice-ufrag:TWO\r\n";

TEST(HostFirst, HoldKeepsMappedCandidatesUntilGo) {
    kn::testing::LogCapture log;
    HoldRun run;
    const auto srflx = line("203.0.113.5", 50001, "srflx", "ONE"), host = line("192.168.1.20", 50000, "host", "ONE");
    EXPECT_FALSE(run.hold->hold(HoldRun::c(srflx))) << "idle: everything is added";
    run.hold->begin(offerOne, true);
    EXPECT_TRUE(run.hold->hold(HoldRun::c(srflx)));
    EXPECT_FALSE(run.hold->hold(HoldRun::c(host)));
    EXPECT_FALSE(run.hold->hold(HoldRun::c("not a candidate")));
    run.clock.advance(1s);
    run.hold->go("TWO");  // another description's go
    run.hold->begin(offerOne, true);  // the same description again changes nothing
    run.clock.runUntilIdle();
    EXPECT_TRUE(run.released.empty());
    run.hold->go("ONE");
    run.clock.runUntilIdle();
    EXPECT_EQ(run.released, (std::vector<std::vector<std::string>>{{srflx}}));
    EXPECT_TRUE(log.contains("Kestrelon viewer: session: the remote Mac checks first – 1 mapped candidate(s) in after 1000 ms (go)"));
    EXPECT_FALSE(run.hold->hold(HoldRun::c(srflx))) << "after the go, added at once";
    run.clock.advance(10s);
    EXPECT_EQ(run.released.size(), 1u) << "the timer of a released attempt does nothing";
}

TEST(HostFirst, HoldReleasesAfterFiveSecondsWithoutGo) {
    kn::testing::LogCapture log;
    HoldRun run;
    run.hold->begin(offerOne, true);
    run.clock.advance(3s);
    run.hold->begin(offerOne, true);  // not a restart of the timer
    EXPECT_TRUE(run.hold->hold(HoldRun::c(line("203.0.113.5", 50001, "srflx", nullptr))));
    run.clock.advance(1999ms);
    EXPECT_TRUE(run.released.empty());
    run.clock.advance(1ms);
    EXPECT_EQ(run.released.size(), 1u);
    EXPECT_TRUE(log.contains("1 mapped candidate(s) in after 5000 ms (no go from the remote Mac)"));

    // A description without hostFirst holds nothing, and the older attempt's timer stays quiet.
    run.hold->begin(offerTwo, false);
    EXPECT_FALSE(run.hold->hold(HoldRun::c(line("203.0.113.5", 50001, "srflx", "TWO"))));
    run.clock.advance(10s);
    EXPECT_EQ(run.released.size(), 1u);
}

TEST(HostFirst, CandidatesAheadOfTheirDescription) {
    HoldRun run;
    run.hold->begin(offerOne, true);
    const auto twoSrflx = line("203.0.113.5", 50001, "srflx", "TWO"), twoHost = line("192.168.1.20", 50000, "host", "TWO");
    const auto three = line("192.168.1.20", 50000, "host", "THREE");
    EXPECT_TRUE(run.hold->hold(HoldRun::c(twoSrflx)));
    EXPECT_TRUE(run.hold->hold(HoldRun::c(twoHost)));
    EXPECT_TRUE(run.hold->hold(HoldRun::c(three)));
    run.hold->begin(offerTwo, true);
    run.clock.runUntilIdle();
    // The two's host candidate goes in at once, its srflx waits for the go, the three's is dropped.
    ASSERT_EQ(run.released.size(), 1u);
    EXPECT_EQ(run.released[0], std::vector<std::string>{twoHost});
    run.hold->go("TWO");
    run.clock.runUntilIdle();
    EXPECT_EQ(run.released.back(), std::vector<std::string>{twoSrflx});
}

TEST(HostFirst, CandidatesAheadAreBounded) {
    HoldRun run;
    run.hold->begin(offerOne, false);
    const int sent = 1000;
    for (int i = 0; i < sent; ++i) EXPECT_TRUE(run.hold->hold(HoldRun::c(line("192.168.1.20", 1000 + i, "host", "TWO"))));
    run.hold->begin(offerTwo, false);
    run.clock.runUntilIdle();
    ASSERT_EQ(run.released.size(), 1u);
    ASSERT_EQ(run.released[0].size(), CandidateHold::aheadLimit);
    EXPECT_EQ(run.released[0].front(), line("192.168.1.20", 1000 + sent - static_cast<int>(CandidateHold::aheadLimit), "host", "TWO"));
    EXPECT_EQ(run.released[0].back(), line("192.168.1.20", 1000 + sent - 1, "host", "TWO"));
}

TEST(HostFirst, NetworkMemory) {
    kn::testing::LogCapture log;
    EXPECT_FALSE(hostFirstAddress()) << "the test's defaults start empty";
    EXPECT_FALSE(checksFirstHere());
    markHostFirstNetwork(std::nullopt);
    EXPECT_TRUE(checksFirstHere());
    EXPECT_FALSE(hostFirstAddress());
    markHostFirstNetwork("203.0.113.5");
    EXPECT_EQ(hostFirstAddress(), "203.0.113.5");
    EXPECT_EQ(UserDefaults::standard().string("hostFirstAddress"), "203.0.113.5");
    EXPECT_TRUE(log.contains("Kestrelon host: this network (203.0.113.5) takes the mapped port – sessions check first from the start from now on"));
    setChecksFirstHere(false);
    kn::testing::LogCapture again;
    markHostFirstNetwork("203.0.113.5");
    EXPECT_TRUE(checksFirstHere());
    EXPECT_FALSE(again.contains("takes the mapped port"));

    // The host's half: a public srflx candidate on the stored address keeps the flag, another clears it.
    auto host = std::make_shared<HostFirstHost>();
    std::vector<std::string> sent;
    host->sendCandidate = [&](const std::string& l) { sent.push_back(l); };
    host->candidateGathered(line("198.51.100.9", 50001, "srflx", nullptr));
    EXPECT_FALSE(checksFirstHere());
    host->candidateGathered(line("203.0.113.5", 50001, "srflx", nullptr));
    EXPECT_TRUE(checksFirstHere());
    host->candidateGathered(line("10.1.1.1", 50001, "srflx", nullptr));
    EXPECT_EQ(host->mappedCandidates, (std::set<std::string>{"198.51.100.9:50001", "203.0.113.5:50001"}));
    EXPECT_EQ(sent.size(), 3u);
    host->prepare();
    EXPECT_TRUE(host->hostFirst);
    UserDefaults::standard().remove("hostFirstAddress");
}

TEST(HostFirst, HostOwnerSendsOnlyTheCurrentGatesGo) {
    dispatch::ManualClock clock;
    auto host = std::make_shared<HostFirstHost>();
    host->hostFirst = true;
    std::vector<std::pair<std::string, bool>> descriptions;
    std::vector<std::string> goes;
    host->sendDescription = [&](const std::string& sdp, bool hostFirst) { descriptions.emplace_back(sdp, hostFirst); };
    host->sendGo = [&](const std::string& ufrag) { goes.push_back(ufrag); };
    host->localDescriptionSet(offerOne);
    ASSERT_TRUE(host->gate);
    auto first = host->gate;
    host->localDescriptionSet(offerOne);  // same ufrag: the gate stays, no hostFirst
    EXPECT_EQ(host->gate, first);
    host->localDescriptionSet(offerTwo);
    EXPECT_TRUE(first->isDone());
    EXPECT_EQ(descriptions, (std::vector<std::pair<std::string, bool>>{{offerOne, true}, {offerOne, false}, {offerTwo, true}}));
    host->goForUfrag("ONE");
    EXPECT_TRUE(goes.empty());
    host->goForUfrag("TWO");
    EXPECT_EQ(goes, std::vector<std::string>{"TWO"});
    EXPECT_FALSE(host->gate);
}

}  // namespace
}  // namespace kn
