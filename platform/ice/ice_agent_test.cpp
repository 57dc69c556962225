#include "platform/ice/ice_agent.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Peer {
    std::mutex lock;
    std::vector<std::string> candidates;
    std::vector<std::string> datagrams;
    std::atomic<int> state{0};
    std::atomic<bool> gathered{false};
    ice_agent* agent = nullptr;

    explicit Peer(bool controlling) {
        ice_agent_config c{};
        c.bind_address = "127.0.0.1";
        c.on_state = [](ice_agent*, ice_agent_state s, void* u) { static_cast<Peer*>(u)->state = s; };
        c.on_candidate = [](ice_agent*, const char* line, void* u) {
            auto* p = static_cast<Peer*>(u);
            std::lock_guard g(p->lock);
            p->candidates.emplace_back(line);
        };
        c.on_gathering_done = [](ice_agent*, void* u) { static_cast<Peer*>(u)->gathered = true; };
        c.on_datagram = [](ice_agent*, const uint8_t* b, size_t n, void* u) {
            auto* p = static_cast<Peer*>(u);
            std::lock_guard g(p->lock);
            p->datagrams.emplace_back(reinterpret_cast<const char*>(b), n);
        };
        c.user = this;
        agent = ice_agent_create(&c);
        EXPECT_NE(agent, nullptr);
        EXPECT_EQ(ice_agent_set_controlling(agent, controlling), 0);
        EXPECT_EQ(ice_agent_set_controlling(agent, controlling), -1);  // once only
    }
    ~Peer() { ice_agent_destroy(agent); }
    size_t received() {
        std::lock_guard g(lock);
        return datagrams.size();
    }
};

template <class F>
bool waitFor(F f, double seconds = 10) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!f()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

bool connected(Peer& p) { return p.state == ICE_AGENT_CONNECTED || p.state == ICE_AGENT_COMPLETED; }

TEST(IceAgent, TwoAgentsOnLoopbackCarryDatagramsBothWaysAndTheShimDrops) {
    Peer a(true), b(false);
    ASSERT_EQ(ice_agent_gather(a.agent), 0);
    EXPECT_EQ(ice_agent_set_controlling(a.agent, 0), -1);  // gathering began
    ASSERT_EQ(ice_agent_gather(b.agent), 0);
    ASSERT_TRUE(waitFor([&] { return a.gathered && b.gathered; }));

    char da[4096], db[4096];
    ASSERT_GT(ice_agent_local_description(a.agent, da, sizeof da), 0);
    ASSERT_GT(ice_agent_local_description(b.agent, db, sizeof db), 0);
    std::string sa(da);
    EXPECT_NE(sa.find("a=ice-ufrag:"), std::string::npos);
    EXPECT_NE(sa.find("a=candidate:"), std::string::npos);
    EXPECT_NE(sa.find("127.0.0.1"), std::string::npos);
    EXPECT_NE(sa.find("a=end-of-candidates\r\n"), std::string::npos);
    char tiny[16];
    EXPECT_EQ(ice_agent_local_description(a.agent, tiny, sizeof tiny), -1);
    EXPECT_EQ(ice_agent_set_remote_description(a.agent, "a=candidate:1 1 UDP 1 127.0.0.1 9 typ host\r\n"), -1);

    ASSERT_EQ(ice_agent_set_remote_description(a.agent, db), 0);
    ASSERT_EQ(ice_agent_set_remote_description(b.agent, da), 0);
    ASSERT_TRUE(waitFor([&] { return connected(a) && connected(b); }));

    const uint8_t ping[] = "ping";
    ASSERT_TRUE(waitFor([&] {
        ice_agent_send(a.agent, ping, 4);
        ice_agent_send(b.agent, ping, 4);
        return a.received() > 0 && b.received() > 0;
    }));
    char local[512], remote[512];
    ASSERT_EQ(ice_agent_selected_pair(a.agent, local, sizeof local, remote, sizeof remote), 0);
    EXPECT_NE(std::string(local).find(" typ host"), std::string::npos);
    EXPECT_NE(std::string(remote).find(" typ host"), std::string::npos);

    ice_agent_shim silent{};
    silent.silent = 1;
    ice_agent_set_shim(a.agent, &silent);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the pings still on their way
    size_t before = b.received();
    for (int i = 0; i < 20; i++) EXPECT_EQ(ice_agent_send(a.agent, ping, 4), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(b.received(), before);
    EXPECT_EQ(ice_agent_shim_drops(a.agent), 20u);

    ice_agent_shim delayedDuplicates{};
    delayedDuplicates.duplicate = 1;
    delayedDuplicates.delay = 0.02;
    ice_agent_set_shim(a.agent, &delayedDuplicates);
    ASSERT_EQ(ice_agent_send(a.agent, ping, 4), 0);
    EXPECT_TRUE(waitFor([&] { return b.received() == before + 2; }));
}

TEST(IceAgent, RefusesBadConfigurationAndCandidates) {
    ice_agent_config c{};
    c.bind_address = "not an address";
    EXPECT_EQ(ice_agent_create(&c), nullptr);
    Peer a(true);
    EXPECT_EQ(ice_agent_add_remote_candidate(a.agent, "a=candidate:garbage"), -1);
    EXPECT_EQ(ice_agent_add_remote_candidate(a.agent, "x=candidate:1 1 UDP 1 127.0.0.1 9 typ host"), -1);
    EXPECT_EQ(ice_agent_send(a.agent, reinterpret_cast<const uint8_t*>("x"), 1), -1);  // no pair yet
}

}  // namespace
