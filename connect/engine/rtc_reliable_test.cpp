#include "connect/engine/rtc_reliable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include "connect/engine/rtc_framing.h"
#include "connect/engine/reliable_test_support.h"

namespace {

using namespace kn::engine_sim;

Bytes dataPacket(int kind, uint16_t tx, uint32_t number, uint32_t sequence, const Bytes& payload, uint16_t behindTail) {
    Bytes p(15 + payload.size());
    p[0] = uint8_t(kind * 4 + 1);
    p[1] = uint8_t(tx);
    p[2] = uint8_t(tx >> 8);
    for (int i = 0; i < 4; i++) p[3 + i] = uint8_t(number >> (8 * i));
    for (int i = 0; i < 4; i++) p[7 + i] = uint8_t(sequence >> (8 * i));
    p[11] = uint8_t(payload.size());
    p[12] = uint8_t(payload.size() >> 8);
    p[13] = uint8_t(behindTail);
    p[14] = uint8_t(behindTail >> 8);
    std::copy(payload.begin(), payload.end(), p.begin() + 15);
    return p;
}

TEST(RtcReliable, NumbersAndTheOutstandingLimit) {
    Side a;
    EXPECT_EQ(rtc_reliable_free_slots(a.r), 8190);
    EXPECT_EQ(a.queue(5, 0, Bytes(1025, 1), 0), 0u);
    EXPECT_EQ(a.queue(6, 0, Bytes(10, 1), 0), 0u);
    for (uint32_t i = 1; i <= 8190; i++) ASSERT_EQ(a.queue(5, 0, Bytes(1, 1), 0), i);
    EXPECT_EQ(rtc_reliable_free_slots(a.r), 0);
    EXPECT_EQ(a.queue(0, 0, Bytes(1, 1), 0), 0u);
    EXPECT_EQ(rtc_reliable_waiting(a.r), 8190u);
    EXPECT_EQ(rtc_reliable_queued_file_bytes(a.r), 8190u);
}

TEST(RtcReliable, NewerPointerReplacesTheQueuedOne) {
    Side a, b;
    uint32_t first = a.queue(1, 0, Bytes{1}, 0);
    uint32_t second = a.queue(1, 0, Bytes{2}, 0);
    EXPECT_EQ(a.dropped, std::vector<uint32_t>{first});
    EXPECT_EQ(rtc_reliable_waiting(a.r), 1u);
    uint8_t buf[1100];
    size_t n = rtc_reliable_next_urgent(a.r, buf, sizeof buf, 0);
    ASSERT_EQ(n, 16u);
    EXPECT_EQ(buf[0], 5);
    EXPECT_EQ(buf[15], 2);
    EXPECT_EQ(rtc_reliable_next_urgent(a.r, buf, sizeof buf, 0), 0u);
    rtc_reliable_receive(b.r, buf, n, 0);
    ASSERT_EQ(b.delivered.size(), 1u);
    (void)second;
}

TEST(RtcReliable, OrderedKindDeliversInSequenceAndHoldsFarGaps) {
    Side b;
    // Kind 0, numbers 1..3 with sequences 1..3, arriving 3, 1, 2.
    for (uint32_t n : {3u, 1u, 2u}) {
        Bytes p = dataPacket(0, uint16_t(n), n, n, Bytes{uint8_t(n)}, uint16_t(n - 1));
        rtc_reliable_receive(b.r, p.data(), p.size(), 0);
    }
    ASSERT_EQ(b.delivered.size(), 3u);
    for (int i = 0; i < 3; i++) EXPECT_EQ(b.delivered[i].bytes, Bytes{uint8_t(i + 1)});
    // Sequence 4 is missing; one 256 ahead of it is not taken (nor marked), one 255 ahead is held.
    Bytes far = dataPacket(0, 10, 10, 4 + 256, Bytes{9}, 9);
    Bytes near = dataPacket(0, 11, 11, 4 + 255, Bytes{8}, 10);
    rtc_reliable_receive(b.r, far.data(), far.size(), 0);
    rtc_reliable_receive(b.r, near.data(), near.size(), 0);
    uint32_t cumulative = 0, highest = 0;
    rtc_reliable_receive_state(b.r, &cumulative, &highest);
    EXPECT_EQ(cumulative, 4u);
    EXPECT_EQ(highest, 11u);
    EXPECT_EQ(b.delivered.size(), 3u);
}

TEST(RtcReliable, AcknowledgementTiming) {
    Side a, b;
    uint8_t buf[1100];
    a.queue(2, 0, Bytes(10, 1), 0);
    size_t n = rtc_reliable_next_urgent(a.r, buf, sizeof buf, 0);
    rtc_reliable_receive(b.r, buf, n, 0);
    EXPECT_EQ(rtc_reliable_next_paced(b.r, buf, sizeof buf, 0.004), 0u);
    EXPECT_DOUBLE_EQ(rtc_reliable_next_time(b.r, 0.004), 0.005);
    n = rtc_reliable_next_paced(b.r, buf, sizeof buf, 0.005);
    ASSERT_EQ(n, 12u);
    EXPECT_EQ(buf[0], 10);  // acknowledgement, reports reordering, none seen

    for (int i = 0; i < 4; i++) a.queue(2, 0, Bytes(10, 1), 0.01);
    for (int i = 0; i < 4; i++) {
        n = rtc_reliable_next_urgent(a.r, buf, sizeof buf, 0.01);
        rtc_reliable_receive(b.r, buf, n, 0.01);
    }
    EXPECT_EQ(rtc_reliable_next_paced(b.r, buf, sizeof buf, 0.01), 12u);
}

// An acknowledgement taken early (to ride beside a data packet) is the one the deadline would have
// sent: nothing is left for the deadline, and one that would not fit the room given waits for it.
TEST(RtcReliable, AcknowledgementTakenBeforeItsDeadline) {
    Side a, b;
    uint8_t buf[1100];
    EXPECT_EQ(rtc_reliable_take_ack(b.r, buf, sizeof buf, 0), 0u);  // nothing arrived
    a.queue(2, 0, Bytes(10, 1), 0);
    size_t n = rtc_reliable_next_urgent(a.r, buf, sizeof buf, 0);
    rtc_reliable_receive(b.r, buf, n, 0);
    EXPECT_TRUE(rtc_reliable_urgent_unacked(b.r));
    EXPECT_EQ(rtc_reliable_take_ack(b.r, buf, 11, 0.001), 0u);  // 12 bytes do not fit in 11
    n = rtc_reliable_take_ack(b.r, buf, 12, 0.001);
    ASSERT_EQ(n, 12u);
    EXPECT_EQ(buf[0], 10);
    EXPECT_FALSE(rtc_reliable_urgent_unacked(b.r));
    EXPECT_EQ(rtc_reliable_next_paced(b.r, buf, sizeof buf, 0.005), 0u);
    EXPECT_EQ(rtc_reliable_next_time(b.r, 0.005), 0.0);
    EXPECT_EQ(rtc_reliable_take_ack(b.r, buf, sizeof buf, 0.006), 0u);

    // An early acknowledgement with a gap acknowledges what the timely one would on the sending side.
    a.queue(2, 0, Bytes(10, 2), 0.01);
    a.queue(2, 0, Bytes(10, 3), 0.01);
    uint8_t packet[1100];
    rtc_reliable_next_urgent(a.r, packet, sizeof packet, 0.01);  // lost on the way
    n = rtc_reliable_next_urgent(a.r, packet, sizeof packet, 0.01);
    rtc_reliable_receive(b.r, packet, n, 0.011);
    EXPECT_TRUE(rtc_reliable_urgent_unacked(b.r));
    n = rtc_reliable_take_ack(b.r, buf, sizeof buf, 0.012);
    ASSERT_EQ(n, 20u);  // one range above the gap
    rtc_reliable_receive(a.r, buf, n, 0.013);
    EXPECT_EQ(a.acked, (std::vector<uint32_t>{1, 3}));

    // Only bulk waiting: no urgent packet among what the acknowledgement would cover.
    while ((n = rtc_reliable_next_paced(a.r, packet, sizeof packet, 0.02)) > 0)  // the resend of 2
        rtc_reliable_receive(b.r, packet, n, 0.02);
    EXPECT_GT(rtc_reliable_take_ack(b.r, buf, sizeof buf, 0.02), 0u);
    a.queue(5, 0, Bytes(10, 4), 0.03);
    n = rtc_reliable_next_paced(a.r, packet, sizeof packet, 0.03);
    ASSERT_GT(n, 0u);
    EXPECT_EQ(packet[0], 21);
    rtc_reliable_receive(b.r, packet, n, 0.031);
    EXPECT_FALSE(rtc_reliable_urgent_unacked(b.r));
    EXPECT_GT(rtc_reliable_take_ack(b.r, buf, sizeof buf, 0.032), 0u);
}

TEST(RtcReliable, AcknowledgementsReachOnlyWhatWasSent) {
    Side a;
    uint8_t buf[1100];
    a.queue(2, 0, Bytes(10, 1), 0);
    rtc_reliable_next_urgent(a.r, buf, sizeof buf, 0);
    // Highest number 5 was never sent: ignored whole.
    Bytes ack{10, 1, 1, 0, 5, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 5, 0, 0, 0};
    rtc_reliable_receive(a.r, ack.data(), ack.size(), 0.01);
    EXPECT_TRUE(a.acked.empty());
    // Range counts above 16 or longer than the packet are refused before anything is read.
    Bytes tooMany{10, 17, 1, 0, 1, 0, 0, 0, 2, 0, 0, 0};
    rtc_reliable_receive(a.r, tooMany.data(), tooMany.size(), 0.01);
    Bytes shortRanges{10, 1, 1, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    rtc_reliable_receive(a.r, shortRanges.data(), shortRanges.size(), 0.01);
    EXPECT_TRUE(a.acked.empty());
    Bytes good{10, 1, 1, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    rtc_reliable_receive(a.r, good.data(), good.size(), 0.01);
    EXPECT_EQ(a.acked, std::vector<uint32_t>{1});
    EXPECT_NEAR(a.stats().smoothed_rtt, 0.01, 1e-9);
}

Bytes ack(uint16_t echo, uint32_t highest, uint32_t cumulative, std::vector<std::pair<uint32_t, uint32_t>> ranges) {
    Bytes p{10, uint8_t(ranges.size()), uint8_t(echo), uint8_t(echo >> 8)};
    for (uint32_t v : {highest, cumulative})
        for (int i = 0; i < 4; i++) p.push_back(uint8_t(v >> (8 * i)));
    for (auto [first, last] : ranges)
        for (uint32_t v : {first, last})
            for (int i = 0; i < 4; i++) p.push_back(uint8_t(v >> (8 * i)));
    return p;
}

// A file frame overtaken by a later acknowledged packet is declared lost once the reordering allowance
// passes; while the window holds its resend back, its own acknowledgement turns it into a false loss.
TEST(RtcReliable, OvertakenMessageIsLostThenFalselyLost) {
    Side a;
    uint8_t buf[1100];
    a.queue(5, 0, Bytes(1024, 5), 0);
    ASSERT_EQ(rtc_reliable_next_paced(a.r, buf, sizeof buf, 0), 1039u);
    for (int i = 0; i < 80; i++) a.queue(2, 0, Bytes(1024, 2), 0);  // urgent: past the window
    while (rtc_reliable_next_urgent(a.r, buf, sizeof buf, 0)) {
    }
    Bytes second = ack(2, 2, 1, {{2, 2}});
    rtc_reliable_receive(a.r, second.data(), second.size(), 0.01);
    EXPECT_EQ(a.acked, std::vector<uint32_t>{2});
    EXPECT_EQ(rtc_reliable_next_paced(a.r, buf, sizeof buf, 0.014), 0u);
    EXPECT_EQ(a.stats().losses, 0u);  // within 0.005 + the 0.01 RTT
    EXPECT_EQ(rtc_reliable_next_paced(a.r, buf, sizeof buf, 0.016), 0u);
    EXPECT_EQ(a.stats().losses, 1u);
    EXPECT_EQ(rtc_reliable_queued_file_bytes(a.r), 1024u);
    Bytes first = ack(1, 2, 3, {});
    rtc_reliable_receive(a.r, first.data(), first.size(), 0.02);
    auto s = a.stats();
    EXPECT_EQ(s.false_losses, 1u);
    EXPECT_EQ(s.retransmissions, 0u);
    EXPECT_EQ(rtc_reliable_queued_file_bytes(a.r), 0u);
    EXPECT_EQ(a.acked, (std::vector<uint32_t>{2, 1}));
    rtc_reliable_oldest_info oldest{};
    rtc_reliable_oldest(a.r, 0.02, &oldest);
    EXPECT_EQ(oldest.tail, 3u);
    EXPECT_EQ(oldest.kind, 2);
    EXPECT_EQ(oldest.state, 2);
}

TEST(RtcReliable, NewerPictureTagsSupersedeOlderOnes) {
    Side a;
    uint32_t ordered = a.queue(3, 0, Bytes(10, 0), 0);
    uint32_t t1 = a.queue(3, 1, Bytes(10, 1), 0);
    uint32_t t2 = a.queue(3, 2, Bytes(10, 2), 0);
    EXPECT_EQ(a.dropped, std::vector<uint32_t>{t1});
    uint32_t t3 = a.queue(3, 3, Bytes(10, 3), 0);
    EXPECT_EQ(a.dropped, (std::vector<uint32_t>{t1, t2}));
    EXPECT_EQ(rtc_reliable_waiting(a.r), 2u);  // the tag-0 picture keeps its place in the sequence
    (void)ordered;
    (void)t3;
}

TEST(RtcReliable, RetransmissionTimerBacksOff) {
    Side a, b;
    Link ab, ba;
    ab.silenced = true;
    a.queue(2, 0, Bytes(100, 1), 0);
    std::vector<double> sends;
    uint64_t seen = 0;
    run(a, b, ab, ba, 0, 12, [&](double now) {
        if (ab.sent != seen) {
            seen = ab.sent;
            sends.push_back(now);
        }
    });
    ASSERT_GE(sends.size(), 6u);
    // RTO before any sample: 0.01 + 0.1 + 0.005; each expiry doubles it, up to 16 times.
    std::vector<double> gaps;
    for (size_t i = 1; i < sends.size(); i++) gaps.push_back(sends[i] - sends[i - 1]);
    const double factors[] = {1, 2, 4, 8, 16, 16};
    for (size_t i = 0; i < std::size(factors) && i < gaps.size(); i++) EXPECT_NEAR(gaps[i], 0.115 * factors[i], 0.002);
    EXPECT_EQ(a.stats().retransmissions, sends.size() - 1);
}

// Lossy paths: every message arrives exactly once, ordered kinds in order; framed messages rebuild.
TEST(RtcReliable, LossyPathDeliversEverythingOnce) {
    struct Case {
        double loss, duplicate, reorder;
    };
    for (Case c : {Case{0.01, 0.01, 0.05}, Case{0.05, 0.02, 0.1}}) {
        SCOPED_TRACE(c.loss);
        Side a;
        Side b(true);
        Link ab, ba;
        ab.loss = ba.loss = c.loss;
        ab.duplicate = c.duplicate;
        ab.reorder = c.reorder;
        ab.rate = ba.rate = 5e6;
        ab.rng.seed(11);
        ba.rng.seed(12);
        uint32_t messageNumber = 1;
        rtc_frame_sink sink{[](void* u) { return rtc_reliable_free_slots(static_cast<rtc_reliable*>(u)); },
                            [](void* u, int kind, uint32_t tag, const uint8_t* bytes, size_t length, double now) {
                                return rtc_reliable_queue(static_cast<rtc_reliable*>(u), kind, tag, bytes, length, now);
                            },
                            a.r};
        int queued0 = 0, queuedFiles = 0, queued3 = 0;
        std::vector<Bytes> files;
        run(a, b, ab, ba, 0, 4, [&](double now) {
            if (queued0 < 400) {
                Bytes m{uint8_t(queued0), uint8_t(queued0 >> 8)};
                if (rtc_frame_send(&sink, &messageNumber, 0, 0, m.data(), m.size(), now)) queued0++;
            }
            if (queued3 < 200 && int(now * 1000) % 5 == 0) {
                Bytes m{uint8_t(queued3), uint8_t(queued3 >> 8)};
                if (rtc_frame_send(&sink, &messageNumber, 3, 0, m.data(), m.size(), now)) queued3++;
            }
            if (queuedFiles < 30 && int(now * 1000) % 50 == 0) {
                Bytes f(20000 + queuedFiles * 1000, uint8_t(queuedFiles));
                if (rtc_frame_send(&sink, &messageNumber, 5, 0, f.data(), f.size(), now)) {
                    files.push_back(f);
                    queuedFiles++;
                }
            }
        });
        ab.loss = ba.loss = 0;
        run(a, b, ab, ba, 4, 10, [](double) {});
        std::vector<Bytes> got[6];
        rtc_reassembly_drain(
            b.reassembly,
            [](void* u, int kind, const uint8_t* bytes, size_t length) {
                static_cast<std::vector<Bytes>*>(u)[kind].push_back(Bytes(bytes, bytes + length));
            },
            got);
        ASSERT_EQ(got[0].size(), 400u);
        for (int i = 0; i < 400; i++) ASSERT_EQ(got[0][i], (Bytes{uint8_t(i), uint8_t(i >> 8)}));
        ASSERT_EQ(got[3].size(), size_t(queued3));
        for (int i = 0; i < queued3; i++) ASSERT_EQ(got[3][i], (Bytes{uint8_t(i), uint8_t(i >> 8)}));
        // File frames are reliable but not ordered: each arrives once.
        ASSERT_EQ(got[5].size(), files.size());
        auto sorted = got[5];
        std::sort(sorted.begin(), sorted.end(), [](const Bytes& x, const Bytes& y) { return x.size() < y.size(); });
        EXPECT_TRUE(sorted == files);
        auto s = a.stats();
        EXPECT_GT(s.losses, 0u);
        EXPECT_EQ(rtc_reliable_free_slots(a.r), 8190);
    }
}

}  // namespace
