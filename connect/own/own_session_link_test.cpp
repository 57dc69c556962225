#include "connect/own/own_session_link.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>

#include "connect/engine/rtc_session.h"
#include "connect/own/own_link_pair.h"
#include "connect/peer_verification.h"
#include "platform/ice/ice_agent.h"
#include "testing/main_loop.h"

namespace kn {
namespace {

using namespace std::chrono_literals;
using testing::runUntil;

struct Arrival {
    std::string label, message;
    bool binary;
    bool onMain;
    bool operator==(const Arrival&) const = default;
};

// One side as its owner would keep it; its signals reach the other side's route() on the main queue.
struct Owned {
    std::unique_ptr<PinStore> pins;
    std::unique_ptr<OwnSessionLink> session;
    std::mutex mutex;
    std::vector<Arrival> arrivals;
    std::vector<std::string> outcomes;
    std::vector<OwnSessionLink::Unacked> failures;
    int ready = 0;

    std::vector<Arrival> arrived() {
        std::lock_guard g(mutex);
        return arrivals;
    }
};

struct OwnedPair {
    Owned host, viewer;
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);

    explicit OwnedPair(const std::filesystem::path& folder) {
        std::filesystem::create_directories(folder);
        make(host, viewer, OwnConnection::Role::host, "123456789", "987654321", folder);
        make(viewer, host, OwnConnection::Role::viewer, "987654321", "123456789", folder);
    }
    ~OwnedPair() { *alive = false; }

    void make(Owned& side, Owned& peer, OwnConnection::Role role, const char* me, const char* other,
              const std::filesystem::path& folder) {
        side.pins = std::make_unique<PinStore>(folder / (std::string(me) + "-known-keys.json"));
        OwnSessionLink::Owner o;
        o.role = role;
        o.myID = me;
        o.peerID = other;
        o.signal = [p = &peer, alive = alive](Json message) {
            dispatch::mainQueue().async([p, alive, message = std::move(message)] {
                if (*alive) p->session->route(message);
            });
        };
        o.channelMessage = [s = &side](const std::string& label, std::string message, bool binary) {
            std::lock_guard g(s->mutex);
            s->arrivals.push_back({label, std::move(message), binary, dispatch::mainQueue().isCurrent()});
        };
        o.hasPointerChannel = [] { return true; };
        o.ready = [s = &side] { ++s->ready; };
        o.outcome = [s = &side](const std::string& text) { s->outcomes.push_back(text); };
        o.failed = [s = &side](OwnSessionLink::Unacked unacked) { s->failures.push_back(std::move(unacked)); };
        o.options.deviceKey = crypto::P256PrivateKey::generate().value();
        o.options.pins = side.pins.get();
        o.options.bindAddress = "127.0.0.1";
        o.serverURL = "http://127.0.0.1:1";
        side.session = std::make_unique<OwnSessionLink>(std::move(o));
    }
};

crypto::Bytes bytesOf(std::string_view text) { return crypto::Bytes(text.begin(), text.end()); }

TEST(OwnSessionLink, EarlySignalsWaitForTheStartAndEachKindReachesItsChannel) {
    OwnedPair pair(own_test::tempFolder("session-link"));
    ASSERT_TRUE(pair.host.session->start({}, false, false, false));
    // The host's description comes before the viewer has a link: it waits in the early list.
    ASSERT_TRUE(runUntil([&] { return pair.viewer.session->earlyCount() >= 1; }));
    ASSERT_TRUE(pair.viewer.session->start({}, false, false, false));
    EXPECT_EQ(pair.viewer.session->earlyCount(), 0u);
    EXPECT_FALSE(pair.viewer.session->start({}, false, false, false));  // one link per side
    ASSERT_TRUE(runUntil([&] { return pair.host.ready == 1 && pair.viewer.ready == 1; }, 15s));
    EXPECT_EQ(pair.host.outcomes, (std::vector<std::string>{"trying", "direct"}));
    EXPECT_EQ(pair.viewer.session->bestOutcome(), "direct");

    auto& v = *pair.viewer.session->link();
    auto& h = *pair.host.session->link();
    ASSERT_TRUE(v.sendInput(crypto::Bytes{}, false, 0, false));  // one flag byte alone: handed to no channel
    ASSERT_TRUE(v.sendInput(bytesOf("{\"t\":\"key\"}"), false, 0, true));
    ASSERT_TRUE(v.sendInput(bytesOf("mm"), true, 1, false));
    ASSERT_TRUE(v.sendInput(bytesOf("sc"), true, 2, false));
    ASSERT_TRUE(h.sendInput(bytesOf("probe"), true, 4, false));
    ASSERT_TRUE(h.sendInput(bytesOf("cpos"), true, 1, false));
    ASSERT_TRUE(runUntil([&] { return pair.host.arrived().size() == 3 && pair.viewer.arrived().size() == 2; }));
    // Kinds are streams of their own: their order among each other is not kept.
    auto byLabel = [](std::vector<Arrival> all) {
        std::sort(all.begin(), all.end(), [](const Arrival& x, const Arrival& y) { return x.label < y.label; });
        return all;
    };
    EXPECT_EQ(byLabel(pair.host.arrived()), (std::vector<Arrival>{{"input", "{\"t\":\"key\"}", false, false},
                                                                  {"pointer", "mm", true, false},
                                                                  {"screen", "sc", true, false}}));
    EXPECT_EQ(byLabel(pair.viewer.arrived()),
              (std::vector<Arrival>{{"input", "cpos", true, false}, {"pointer", "probe", true, false}}));
    EXPECT_EQ(OwnSessionLink::channelFor(OwnConnection::Role::viewer, 2, false), "input");
}

TEST(OwnSessionLink, EarlyListKeepsThirtyTwoOwnMessagesAndNothingElse) {
    OwnSessionLink side(OwnSessionLink::Owner{});
    for (int i = 0; i < 40; ++i) side.route({{"t", "own-cand"}, {"cand", "a=candidate:" + std::to_string(i)}});
    side.route({{"t", "own-ready"}});
    side.route({{"t", "own-carry"}});
    side.route({{"t", "key"}});
    side.route(Json::array());
    EXPECT_EQ(side.earlyCount(), 32u);
    side.stop();
    EXPECT_EQ(side.earlyCount(), 0u);
}

TEST(OwnSessionLink, OutcomesKeepTheBest) {
    struct Case {
        std::vector<std::string> seen;
        std::vector<std::string> reported;
    };
    const Case cases[] = {
        {{"trying", "failed-ice", "failed", "trying"}, {"trying", "failed-ice"}},
        {{"trying", "tunnel", "relay", "direct", "failed"}, {"trying", "tunnel", "relay", "direct"}},
        {{"direct", "trying"}, {"direct"}},
        {{"failed", "failed-auth"}, {"failed", "failed-auth"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> reported;
        OwnSessionLink::Owner owner;
        owner.outcome = [&](const std::string& text) { reported.push_back(text); };
        OwnSessionLink side(std::move(owner));
        for (auto& text : c.seen) side.noteOutcome(text);
        EXPECT_EQ(reported, c.reported);
    }
}

TEST(OwnSessionLink, AFailedLinkHandsBackWhatWasNotAcknowledgedInOrder) {
    OwnedPair pair(own_test::tempFolder("session-link-failed"));
    ASSERT_TRUE(pair.host.session->start({}, false, false, false));
    ASSERT_TRUE(pair.viewer.session->start({}, false, false, false));
    ASSERT_TRUE(runUntil([&] { return pair.host.ready == 1 && pair.viewer.ready == 1; }, 15s));
    ice_agent_shim silent{};
    silent.silent = 1;
    pair.viewer.session->link()->connection().withSession([&](rtc_session* s) { rtc_session_set_ice_shim(s, &silent); });
    for (auto text : {"one", "two", "three"})
        ASSERT_TRUE(pair.viewer.session->link()->sendInput(bytesOf(text), false, 0, true));
    ASSERT_TRUE(pair.viewer.session->link()->sendInput(bytesOf("not kept"), false, 0, false));
    pair.viewer.session->route({{"t", "own-cand"}, {"cand", "a=candidate:1"}});  // goes to the link, not the list

    pair.viewer.session->linkFailed();
    EXPECT_EQ(pair.viewer.session->link(), nullptr);
    EXPECT_EQ(pair.viewer.session->earlyCount(), 0u);
    ASSERT_EQ(pair.viewer.failures.size(), 1u);
    EXPECT_EQ(pair.viewer.failures[0], (OwnSessionLink::Unacked{{bytesOf("one"), false},
                                                                {bytesOf("two"), false},
                                                                {bytesOf("three"), false}}));
    EXPECT_EQ(pair.viewer.session->bestOutcome(), "direct");  // a reached path outranks the failure
    // A later attempt makes a new link.
    EXPECT_TRUE(pair.viewer.session->start({}, false, false, false));
}

}  // namespace
}  // namespace kn
