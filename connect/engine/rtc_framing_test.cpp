#include "connect/engine/rtc_framing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

struct Queued {
    int kind;
    uint32_t tag;
    Bytes payload;
};

// Stands in for the reliable layer: ids count from 1, with a settable number of free slots.
struct FakeLayer {
    std::vector<Queued> queued;
    int free = 8190;

    rtc_frame_sink sink() {
        return {[](void* user) { return static_cast<FakeLayer*>(user)->free; },
                [](void* user, int kind, uint32_t tag, const uint8_t* bytes, size_t length, double) -> uint32_t {
                    auto* self = static_cast<FakeLayer*>(user);
                    self->queued.push_back({kind, tag, Bytes(bytes, bytes + length)});
                    self->free--;
                    return static_cast<uint32_t>(self->queued.size());
                },
                this};
    }
};

struct Message {
    int kind;
    Bytes bytes;
};

using ReassemblyPtr = std::unique_ptr<rtc_reassembly, decltype(&rtc_reassembly_free)>;

ReassemblyPtr makeReassembly() { return ReassemblyPtr(rtc_reassembly_create(), &rtc_reassembly_free); }

std::vector<Message> drain(rtc_reassembly* r) {
    std::vector<Message> out;
    rtc_reassembly_drain(
        r,
        [](void* user, int kind, const uint8_t* bytes, size_t length) {
            static_cast<std::vector<Message>*>(user)->push_back({kind, Bytes(bytes, bytes + length)});
        },
        &out);
    return out;
}

Bytes pattern(size_t length, uint32_t seed = 1) {
    Bytes out(length);
    std::mt19937 rng(seed);
    for (auto& b : out) b = static_cast<uint8_t>(rng());
    return out;
}

Bytes fragmentPayload(uint32_t number, uint16_t index, uint16_t count, size_t data) {
    Bytes p{0x01,
            uint8_t(number),
            uint8_t(number >> 8),
            uint8_t(number >> 16),
            uint8_t(number >> 24),
            uint8_t(index),
            uint8_t(index >> 8),
            uint8_t(count),
            uint8_t(count >> 8)};
    p.resize(9 + data, uint8_t(index));
    return p;
}

TEST(RtcFraming, PayloadFormsBySizeAndKind) {
    struct Case {
        int kind;
        size_t length;
        size_t payloads;  // 0: refused
        size_t lastPayload;
    };
    const Case cases[] = {
        {0, 1, 1, 1},          {0, 1024, 1, 1024},       {0, 1025, 0, 0},          {1, 0, 0, 0},
        {2, 0, 1, 1},          {2, 1023, 1, 1024},       {2, 1024, 2, 9 + 9},      {5, 1015 * 2, 2, 1024},
        {3, 1048576, 1034, 9 + 1048576 - 1033 * 1015},   {3, 1048577, 0, 0},       {6, 10, 0, 0},
        {-1, 10, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << c.kind << " length " << c.length);
        FakeLayer layer;
        auto sink = layer.sink();
        uint32_t number = 1;
        Bytes message = pattern(c.length);
        uint32_t id = rtc_frame_send(&sink, &number, c.kind, 77, message.data(), message.size(), 0);
        ASSERT_EQ(layer.queued.size(), c.payloads);
        if (!c.payloads) {
            EXPECT_EQ(id, 0u);
            continue;
        }
        EXPECT_EQ(id, 1u);
        EXPECT_EQ(layer.queued.back().payload.size(), c.lastPayload);
        for (const auto& q : layer.queued) EXPECT_EQ(q.tag, 77u);
        // Every fragment but the last is exactly 1024 bytes, and only fragmented messages use a number.
        for (size_t i = 0; i + 1 < layer.queued.size(); i++) EXPECT_EQ(layer.queued[i].payload.size(), 1024u);
        EXPECT_EQ(number, c.payloads > 1 ? 2u : 1u);
    }
}

TEST(RtcFraming, FragmentHeaderIsLittleEndian) {
    FakeLayer layer;
    auto sink = layer.sink();
    uint32_t number = 0x01020304;
    Bytes message = pattern(1024);
    ASSERT_NE(rtc_frame_send(&sink, &number, 4, 0, message.data(), message.size(), 0), 0u);
    ASSERT_EQ(layer.queued.size(), 2u);
    Bytes second = layer.queued[1].payload;
    EXPECT_EQ(Bytes(second.begin(), second.begin() + 9), (Bytes{0x01, 4, 3, 2, 1, 1, 0, 2, 0}));
    EXPECT_EQ(Bytes(second.begin() + 9, second.end()), Bytes(message.begin() + 1015, message.end()));
}

TEST(RtcFraming, NoRoomForAllFragmentsQueuesNothing) {
    FakeLayer layer;
    layer.free = 2;
    auto sink = layer.sink();
    uint32_t number = 1;
    Bytes message = pattern(1015 * 2 + 1);
    EXPECT_EQ(rtc_frame_send(&sink, &number, 5, 0, message.data(), message.size(), 0), 0u);
    EXPECT_TRUE(layer.queued.empty());
    EXPECT_EQ(number, 1u);
    layer.free = 3;
    EXPECT_EQ(rtc_frame_send(&sink, &number, 5, 0, message.data(), message.size(), 0), 1u);
}

TEST(RtcFraming, FragmentsInAnyOrderWithDuplicatesRebuildOnce) {
    for (size_t length : {size_t(1024), size_t(5000), size_t(1048576)}) {
        SCOPED_TRACE(length);
        FakeLayer layer;
        auto sink = layer.sink();
        uint32_t number = 1;
        Bytes message = pattern(length, uint32_t(length));
        ASSERT_NE(rtc_frame_send(&sink, &number, 3, 9, message.data(), message.size(), 0), 0u);
        std::vector<Queued> arrivals = layer.queued;
        arrivals.insert(arrivals.end(), layer.queued.begin(), layer.queued.end());
        std::shuffle(arrivals.begin(), arrivals.end(), std::mt19937(7));
        auto r = makeReassembly();
        for (const auto& q : arrivals) rtc_reassembly_deliver(r.get(), q.kind, q.payload.data(), q.payload.size(), 1);
        auto got = drain(r.get());
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].kind, 3);
        EXPECT_TRUE(got[0].bytes == message);
        // Copies arriving after completion open a fresh partial message (the reliable layer never
        // delivers twice, so only a hostile peer gets here); it goes after 20 s without completing.
        rtc_reassembly_deliver(r.get(), 2, fragmentPayload(99, 0, 2, 1015).data(), 1024, 22);
        EXPECT_EQ(rtc_reassembly_partial(r.get()), 1u);
        EXPECT_EQ(rtc_reassembly_buffer_bytes(r.get()), 2030u);
        EXPECT_TRUE(drain(r.get()).empty());
    }
}

TEST(RtcFraming, WholeAndRawPayloadsDeliverInArrivalOrder) {
    auto r = makeReassembly();
    const Bytes raw{0x01, 0x02};  // kinds 0 and 1 carry no frame byte, whatever the first byte is
    const Bytes whole{0x00, 'h', 'i'};
    const Bytes empty{0x00};
    const Bytes unknown{0x02, 'x'};
    rtc_reassembly_deliver(r.get(), 0, raw.data(), raw.size(), 0);
    rtc_reassembly_deliver(r.get(), 2, whole.data(), whole.size(), 0);
    rtc_reassembly_deliver(r.get(), 5, empty.data(), empty.size(), 0);
    rtc_reassembly_deliver(r.get(), 4, unknown.data(), unknown.size(), 0);
    rtc_reassembly_deliver(r.get(), 3, nullptr, 0, 0);
    rtc_reassembly_deliver(r.get(), 6, whole.data(), whole.size(), 0);
    auto got = drain(r.get());
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].kind, 0);
    EXPECT_EQ(got[0].bytes, raw);
    EXPECT_EQ(got[1].kind, 2);
    EXPECT_EQ(got[1].bytes, (Bytes{'h', 'i'}));
    EXPECT_EQ(got[2].kind, 5);
    EXPECT_TRUE(got[2].bytes.empty());
}

TEST(RtcFraming, MalformedFragmentsAreIgnored) {
    const Bytes bad[] = {
        fragmentPayload(1, 0, 1, 1015),     // count 1
        fragmentPayload(1, 0, 1035, 1015),  // count above 1034
        fragmentPayload(1, 0, 2, 1014),     // a non-last fragment must be 1024 bytes
        fragmentPayload(1, 2, 2, 10),       // index at the count
        fragmentPayload(1, 1, 2, 1016),     // more data than a fragment holds
        Bytes{0x01, 1, 0, 0, 0, 0, 0, 2},   // shorter than a header and one byte
    };
    auto r = makeReassembly();
    for (const auto& p : bad) rtc_reassembly_deliver(r.get(), 2, p.data(), p.size(), 0);
    EXPECT_EQ(rtc_reassembly_partial(r.get()), 0u);
    EXPECT_EQ(rtc_reassembly_pending(r.get()), 0u);

    // A fragment whose count disagrees with its open message is ignored too.
    Bytes first = fragmentPayload(1, 0, 3, 1015);
    Bytes other = fragmentPayload(1, 1, 2, 1015);
    rtc_reassembly_deliver(r.get(), 2, first.data(), first.size(), 0);
    rtc_reassembly_deliver(r.get(), 2, other.data(), other.size(), 0);
    EXPECT_EQ(rtc_reassembly_partial(r.get()), 1u);
    EXPECT_EQ(rtc_reassembly_pending(r.get()), 0u);
}

TEST(RtcFraming, SameNumberOfTwoKindsIsKeptApart) {
    auto r = makeReassembly();
    for (int kind : {2, 5}) {
        Bytes p = fragmentPayload(42, 0, 2, 1015);
        rtc_reassembly_deliver(r.get(), kind, p.data(), p.size(), 0);
    }
    EXPECT_EQ(rtc_reassembly_partial(r.get()), 2u);
    Bytes last = fragmentPayload(42, 1, 2, 3);
    rtc_reassembly_deliver(r.get(), 5, last.data(), last.size(), 0);
    auto got = drain(r.get());
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].kind, 5);
    EXPECT_EQ(got[0].bytes.size(), 1018u);
    EXPECT_EQ(rtc_reassembly_partial(r.get()), 1u);
}

TEST(RtcFraming, PartialMessagesGiveWay) {
    auto r = makeReassembly();
    // Idle for more than 20 s: dropped at the next fragment.
    Bytes stale = fragmentPayload(1, 0, 2, 1015);
    rtc_reassembly_deliver(r.get(), 2, stale.data(), stale.size(), 0);
    Bytes fresh = fragmentPayload(2, 0, 2, 1015);
    rtc_reassembly_deliver(r.get(), 2, fresh.data(), fresh.size(), 20.5);
    EXPECT_EQ(rtc_reassembly_partial(r.get()), 1u);
    Bytes staleLast = fragmentPayload(1, 1, 2, 5);
    rtc_reassembly_deliver(r.get(), 2, staleLast.data(), staleLast.size(), 20.6);
    EXPECT_EQ(rtc_reassembly_pending(r.get()), 0u);  // its first half is gone: a new partial message
    EXPECT_EQ(rtc_reassembly_partial(r.get()), 2u);

    // 16 MiB of buffers hold 15 messages of 1034 fragments; the 16th pushes out the oldest.
    auto big = makeReassembly();
    for (uint32_t n = 1; n <= 16; n++) {
        Bytes p = fragmentPayload(n, 0, 1034, 1015);
        rtc_reassembly_deliver(big.get(), 3, p.data(), p.size(), n);
        EXPECT_LE(rtc_reassembly_buffer_bytes(big.get()), size_t(RTC_REASSEMBLY_MAX_BUFFER_BYTES));
    }
    EXPECT_EQ(rtc_reassembly_partial(big.get()), 15u);

    // 1024 slots: the 1025th message pushes out the oldest, whose remaining fragment then starts afresh.
    auto many = makeReassembly();
    for (uint32_t n = 1; n <= 1025; n++) {
        Bytes p = fragmentPayload(n, 0, 2, 1015);
        rtc_reassembly_deliver(many.get(), 4, p.data(), p.size(), n * 0.001);
    }
    EXPECT_EQ(rtc_reassembly_partial(many.get()), 1024u);
    Bytes oldestLast = fragmentPayload(1, 1, 2, 1);
    rtc_reassembly_deliver(many.get(), 4, oldestLast.data(), oldestLast.size(), 2);
    EXPECT_EQ(rtc_reassembly_pending(many.get()), 0u);
    Bytes newestLast = fragmentPayload(1025, 1, 2, 1);
    rtc_reassembly_deliver(many.get(), 4, newestLast.data(), newestLast.size(), 2);
    EXPECT_EQ(rtc_reassembly_pending(many.get()), 1u);
}

}  // namespace
