#include "connect/engine/rtc_congestion.h"

#include <gtest/gtest.h>

#include "connect/engine/reliable_test_support.h"

using namespace kn::engine_sim;

namespace {

// Keeps `kind` queued on side a so that the paced sender is never short of data.
auto keepQueued(Side& a, int kind, size_t depth = 400) {
    return [&a, kind, depth](double now) {
        while (rtc_reliable_waiting(a.r) < depth) a.queue(kind, 0, Bytes(1024, 7), now);
    };
}

TEST(RtcCongestion, WindowBeforeAnyEstimate) {
    rtc_congestion cc;
    rtc_cc_init(&cc, 0);
    rtc_cc_inputs in{0, 0, 0};
    EXPECT_DOUBLE_EQ(rtc_cc_window(&cc), 375000 * 0.1 * 2.885);
    EXPECT_DOUBLE_EQ(rtc_cc_pacing_rate(&cc, &in, 0), 375000 * 2.885);
    rtc_cc_update(&cc, &in, 0.099);
    EXPECT_EQ(cc.period_start, 0);  // before a sample a period lasts 0.1 s
    rtc_cc_update(&cc, &in, 0.1);
    EXPECT_EQ(cc.period_start, 0.1);
}

TEST(RtcCongestion, FindsTheBottleneckThroughStartUpDrainAndProbing) {
    for (double bottleneck : {1e6, 4e6, 12e6}) {
        SCOPED_TRACE(bottleneck);
        Side a, b;
        b.record = false;
        Link ab, ba;
        ab.rate = bottleneck;
        ab.delay = ba.delay = 0.02;
        auto fill = keepQueued(a, 5);
        std::vector<int> states;
        run(a, b, ab, ba, 0, 4, [&](double now) {
            fill(now);
            int state = a.stats().congestion_state;
            if (states.empty() || states.back() != state) states.push_back(state);
        });
        EXPECT_EQ(states, (std::vector<int>{0, 1, 2}));
        uint64_t before = b.deliveredBytes;
        run(a, b, ab, ba, 4, 8, fill);
        double rate = double(b.deliveredBytes - before) / 4;
        double payloadShare = 1024.0 / 1039.0;
        EXPECT_NEAR(rate, bottleneck * payloadShare, 0.2 * bottleneck);
        EXPECT_NEAR(a.stats().bandwidth, bottleneck, 0.2 * bottleneck);
        EXPECT_NEAR(a.stats().min_rtt, 0.04, 0.005);
        EXPECT_NEAR(rtc_reliable_bdp_rtt(a.r), 0.04, 0.01);
    }
}

TEST(RtcCongestion, FloorIsWithdrawnOnQueueingDelay) {
    Side a, b;
    b.record = false;
    Link ab, ba;
    ab.rate = 1e6;
    ab.queueLimit = 1e9;  // the queue grows rather than drops
    auto fill = keepQueued(a, 5);
    run(a, b, ab, ba, 0, 3, fill);
    rtc_reliable_set_send_rate(a.r, 5e6);
    EXPECT_DOUBLE_EQ(a.stats().bandwidth, 5e6);
    run(a, b, ab, ba, 3, 5, fill);
    EXPECT_NEAR(a.stats().bandwidth, 1e6, 2e5);
    rtc_reliable_set_send_rate(a.r, 5e6);  // at the remembered ceiling: ignored
    EXPECT_NEAR(a.stats().bandwidth, 1e6, 2e5);
    rtc_reliable_set_send_rate(a.r, 4e6);
    EXPECT_DOUBLE_EQ(a.stats().bandwidth, 4e6);
    rtc_reliable_set_send_rate(a.r, 0);
    EXPECT_NEAR(a.stats().bandwidth, 1e6, 2e5);
}

TEST(RtcCongestion, FileFramesAndPicturesShareSixtyFiveToThirtyFive) {
    Side a, b;
    b.record = false;
    Link ab, ba;
    ab.rate = 2e6;
    run(a, b, ab, ba, 0, 3, [&](double now) {
        // Both kinds always wait, so every paced packet is a choice between them.
        while (rtc_reliable_queued_file_bytes(a.r) < 200 * 1024) a.queue(5, 0, Bytes(1024, 5), now);
        while (rtc_reliable_queued_bytes(a.r) - rtc_reliable_queued_file_bytes(a.r) < 200 * 1024)
            a.queue(4, 0, Bytes(1024, 4), now);
    });
    double files = double(ab.dataBytesByKind[5]), pictures = double(ab.dataBytesByKind[4]);
    EXPECT_NEAR(files / (files + pictures), 0.65, 0.02);
}

// While input flows the controller probes more gently and paces in smaller bursts: a shorter queue at the
// same throughput.
TEST(RtcCongestion, InputTrafficKeepsTheQueueShort) {
    double rtt[2], rate[2];
    for (int input = 0; input < 2; input++) {
        Side a, b;
        b.record = false;
        Link ab, ba;
        ab.rate = 2e6;
        ab.queueLimit = 1e9;
        double last = -1;
        run(a, b, ab, ba, 0, 10, [&](double now) {
            while (rtc_reliable_queued_file_bytes(a.r) < 300 * 1024) a.queue(5, 0, Bytes(1024, 5), now);
            if (input && now - last >= 0.02) {
                a.queue(0, 0, Bytes(20, 0), now);
                last = now;
            }
        });
        rtt[input] = a.stats().smoothed_rtt;
        rate[input] = double(b.deliveredBytes) / 10;
    }
    EXPECT_LT(rtt[1], rtt[0] * 0.85);
    EXPECT_NEAR(rate[1], rate[0], 0.05 * rate[0]);
}

TEST(RtcCongestion, HeavyLossBelowTheEstimateResetsTheBandwidth) {
    Side a, b;
    b.record = false;
    Link ab, ba;
    ab.rate = 8e6;
    ab.queueLimit = 30000;
    auto fill = keepQueued(a, 5, 2000);
    run(a, b, ab, ba, 0, 3, fill);
    EXPECT_NEAR(a.stats().bandwidth, 8e6, 1.6e6);
    ab.rate = 1e6;
    run(a, b, ab, ba, 3, 4.5, fill);
    // Without the reset the old rate would stay in the rings for 128 periods.
    EXPECT_LT(a.stats().bandwidth, 3e6);
}

}  // namespace
