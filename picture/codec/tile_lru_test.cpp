#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "picture/codec/tile_lru.h"

namespace kn {
namespace {

using Keys = std::vector<std::uint64_t>;
constexpr std::uint64_t A = 0xA, B = 0xB, C = 0xC, D = 0xD;

TEST(TileLRUTest, EvictionFollowsRecencyAndPeekLeavesIt) {
    TileLRU<int> touched(3);
    EXPECT_FALSE(touched.insert(A, 1));
    EXPECT_FALSE(touched.insert(B, 2));
    EXPECT_FALSE(touched.insert(C, 3));
    EXPECT_EQ(touched.get(A), 1);
    EXPECT_EQ(touched.insert(D, 4), B);
    EXPECT_EQ(touched.keysInOrder(), (Keys{D, A, C}));

    TileLRU<int> peeked(3);
    peeked.insert(A, 1);
    peeked.insert(B, 2);
    peeked.insert(C, 3);
    EXPECT_EQ(peeked.peek(A), 1);
    EXPECT_EQ(peeked.insert(D, 4), A);

    TileLRU<int> two(2);  // insert A, B, get A, insert C evicts B
    two.insert(A, 1);
    two.insert(B, 2);
    two.get(A);
    EXPECT_EQ(two.insert(C, 3), B);

    TileLRU<int> one(1);
    one.insert(A, 1);
    EXPECT_EQ(one.insert(B, 2), A);
    EXPECT_EQ(one.insert(C, 3), B);

    // get of the head, and of an absent key, change nothing.
    TileLRU<int> same(3);
    same.insert(A, 1);
    same.insert(B, 2);
    EXPECT_EQ(same.get(B), 2);
    EXPECT_FALSE(same.get(C));
    EXPECT_EQ(same.keysInOrder(), (Keys{B, A}));
}

TEST(TileLRUTest, SetUpdateAndCounters) {
    TileLRU<int> lru(3);
    lru.insert(A, 1);
    lru.insert(B, 2);
    lru.insert(C, 3);
    lru.set(A, 10);  // present: to the front, value replaced, no insert counted
    EXPECT_EQ(lru.keysInOrder(), (Keys{A, C, B}));
    EXPECT_EQ(lru.used(), 3);
    EXPECT_EQ(lru.inserts(), 3);
    lru.update(B, 20);  // present: value replaced, order kept
    lru.update(D, 40);  // absent: nothing
    EXPECT_EQ(lru.keysInOrder(), (Keys{A, C, B}));
    EXPECT_EQ(lru.peek(B), 20);
    EXPECT_FALSE(lru.peek(D));
    lru.set(D, 4);  // absent: inserted, evicting B
    EXPECT_EQ(lru.inserts(), 4);
    EXPECT_EQ(lru.keysInOrder(), (Keys{D, A, C}));
    EXPECT_EQ(lru.peek(A), 10);
}

TEST(TileLRUTest, SecondInsertOfAPresentKeyKeepsTheOlderSlot) {
    TileLRU<int> lru(2);
    EXPECT_FALSE(lru.insert(A, 1));
    EXPECT_FALSE(lru.insert(A, 2));  // free slot: nothing evicted, used grows
    EXPECT_EQ(lru.used(), 2);
    EXPECT_EQ(lru.peek(A), 2);
    EXPECT_EQ(lru.insert(B, 3), A);  // the first A's slot goes and takes the key out of the map
    EXPECT_FALSE(lru.get(A));
    EXPECT_EQ(lru.insert(C, 4), A);  // the second A's slot is evicted next
    EXPECT_EQ(lru.keysInOrder(), (Keys{C, B}));
}

TEST(TileLRUTest, ViewerCacheSize) {
    for (auto [announced, slots] : {std::pair<std::uint32_t, std::int64_t>{0, 16}, {3, 16}, {5, 16}, {16, 16},
                                    {20'000, 16'384}, {100'000, 16'384}, {16'384, 16'384}, {500, 500}}) {
        EXPECT_EQ(viewerCacheSlots(announced), slots) << announced;
    }
}

// The host keeps keys with quality bytes, the viewer keeps contents; one random sequence of the
// order-changing operations, as each end performs them, must leave both in the same order.
TEST(TileLRUTest, HostAndViewerStayInStepThroughEvictions) {
    struct Content {
        std::string pixels;
    };
    TileLRU<std::uint8_t> host(64);
    TileLRU<Content> viewer(64);
    std::mt19937_64 random(23);
    int evictions = 0;
    for (int i = 0; i < 20'000; ++i) {
        const std::uint64_t key = random() % 160;  // more keys than slots: plenty of evictions
        switch (random() % 5) {
            case 0:
            case 1: {  // a cached record: both look the key up
                const bool hostHas = host.get(key).has_value();
                EXPECT_EQ(hostHas, viewer.get(key).has_value());
                break;
            }
            case 2: {  // a new tile: the host checks first, both insert
                if (host.get(key)) {
                    viewer.get(key);
                    break;
                }
                auto h = host.insert(key, 0);
                auto v = viewer.insert(key, Content{std::to_string(key)});
                EXPECT_EQ(h, v);
                evictions += h.has_value();
                host.update(key, static_cast<std::uint8_t>(random() % 3));  // host only
                break;
            }
            case 3:  // a refinement
                host.set(key, 0);
                viewer.set(key, Content{"refined"});
                break;
            default:  // one-sided looks change nothing
                host.peek(key);
                viewer.peek(random() % 160);
                break;
        }
    }
    EXPECT_GT(evictions, 1000);
    EXPECT_EQ(host.keysInOrder(), viewer.keysInOrder());
    EXPECT_EQ(host.inserts(), viewer.inserts());
}

}  // namespace
}  // namespace kn
