#include "picture/codec/encoder/load_meter.h"

#include <gtest/gtest.h>

namespace kn {
namespace {

using Change = LoadMeter::Change;

// Feeds whole windows of 3 s with the given load, starting at `t`; returns the changes.
std::vector<Change> windows(LoadMeter& meter, double& t, double load, int count) {
    std::vector<Change> changes;
    for (int i = 0; i < count; ++i) {
        meter.reportWork(load * 1.5, t + 1.5);  // half way: the window is still open
        t += 3;
        changes.push_back(meter.reportWork(load * 1.5, t));
    }
    return changes;
}

TEST(LoadMeter, BusyAfterTwoWindowsCalmAfterEnoughAndTheCalmNeededDoubles) {
    LoadMeter meter;
    double t = 0;
    EXPECT_EQ(windows(meter, t, 0.9, 2), (std::vector<Change>{Change::none, Change::busy}));
    EXPECT_EQ(meter.calmNeeded, 2);  // the first overload: 6 s of calm
    EXPECT_EQ(windows(meter, t, 0.5, 3), std::vector<Change>(3, Change::none));  // neither busy nor calm
    EXPECT_EQ(windows(meter, t, 0.1, 2), (std::vector<Change>{Change::none, Change::calm}));
    // Overloaded again within a minute: 12 s of calm now, then 24.
    EXPECT_EQ(windows(meter, t, 0.95, 2).back(), Change::busy);
    EXPECT_EQ(meter.calmNeeded, 4);
    EXPECT_EQ(windows(meter, t, 0.1, 4).back(), Change::calm);
    EXPECT_EQ(windows(meter, t, 0.95, 2).back(), Change::busy);
    EXPECT_EQ(meter.calmNeeded, 8);
    EXPECT_EQ(windows(meter, t, 0.1, 8).back(), Change::calm);
    // A minute and more of no overload: back to 6 s.
    windows(meter, t, 0.5, 21);
    EXPECT_EQ(windows(meter, t, 0.95, 2).back(), Change::busy);
    EXPECT_EQ(meter.calmNeeded, 2);
}

TEST(LoadMeter, TheCalmNeededStopsAt32Windows) {
    LoadMeter meter;
    double t = 0;
    for (int round = 0; round < 7; ++round) {
        windows(meter, t, 0.95, 2);
        windows(meter, t, 0.1, static_cast<int>(meter.calmNeeded));
    }
    EXPECT_EQ(meter.calmNeeded, 32);
}

}  // namespace
}  // namespace kn
