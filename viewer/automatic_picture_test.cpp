// The automatic picture choice replayed on exact timelines: plain numbers in, switches and lines out.
#include "viewer/automatic_picture.h"

#include <gtest/gtest.h>

#include <functional>

namespace kn {
namespace {

using Outcome = AutomaticPicture::Outcome;

// Ticks every 0.25 s from `from`, with the codec counters growing by the given amounts per second.
struct Timeline {
    AutomaticPicture choice;
    HostActivity activity;
    AutomaticPicture::Tick in;
    double now = 100;
    double ticks = 0;
    // Exact running totals, counters taken as their whole parts.
    double tiles = 0, frames = 0, bytes = 0, video = 0;

    Timeline(bool screenCodec, std::int64_t w = 1920, std::int64_t h = 1080) {
        in.screenCodec = screenCodec;
        in.width = w;
        in.height = h;
        choice.start(now, screenCodec, 0);
    }
    // Runs ticks for `seconds` at the given rates; returns the first switch.
    std::optional<Outcome> run(double seconds, double tilesPerSecond, double framesPerSecond, double kbps = 100,
                               double videoFramesPerSecond = 0, const std::function<void()>& each = {}) {
        for (double t = 0; t < seconds - 1e-9; t += 0.25) {
            now += 0.25;
            in.now = now;
            tiles += tilesPerSecond / 4;
            frames += framesPerSecond / 4;
            bytes += kbps * 1000 / 8 / 4;
            video += videoFramesPerSecond / 4;
            in.codec.changedTiles = std::int64_t(tiles + 1e-9);
            in.codec.framesShown = std::int64_t(frames + 1e-9);
            in.codec.bytesReceived = std::int64_t(bytes + 1e-9);
            in.videoFrames = std::int64_t(video + 1e-9);
            if (each) each();
            auto out = choice.tick(in, activity);
            if (out.toZovuzIrev) {
                choice.switched(now, *out.toZovuzIrev, in.codec.changedTiles);
                in.screenCodec = *out.toZovuzIrev;
                return out;
            }
        }
        return std::nullopt;
    }
    void report(double frames, double area, std::optional<double> waited, std::optional<double> busy = std::nullopt, bool login = false) {
        Json m{{"t", "activity"}, {"frames", frames}, {"area", area}, {"login", login}};
        if (waited) m["waited"] = *waited;
        if (busy) m["busy"] = *busy;
        bool l = false;
        ASSERT_TRUE(activity.note(m, now, l));
    }
};

TEST(AutomaticPicture, HoldOffsGrowWithTheSwitchesOfTheLastMinute) {
    AutomaticPicture c;
    const std::vector<double> expected{2, 2, 4, 6, 8, 10, 12, 12};
    for (std::size_t n = 0; n < expected.size(); ++n) {
        EXPECT_EQ(c.holdOff(), expected[n]) << n << " switches";
        c.switched(double(n), n % 2 == 0, 0);
    }
    // Switches older than 60 s drop out at the next tick.
    AutomaticPicture::Tick in;
    in.now = 70;
    HostActivity none;
    (void)c.tick(in, none);
    EXPECT_EQ(c.switches.size(), 0u);
    EXPECT_EQ(c.holdOff(), 2);
}

TEST(AutomaticPicture, TheFirstFullPaintIsNotChangeUntil459Of510TilesOrFiveSeconds) {
    // 1920 × 1080 is 30 × 17 = 510 tiles; 90 % is 459.
    Timeline t(true);
    // 200 tiles a second: the first paint takes until 459, at 2.25 s (after the 2-s hold-off).
    EXPECT_FALSE(t.run(2.25, 200, 1, 100));
    EXPECT_TRUE(t.choice.codecPictureFrom.has_value()) << "450 changed tiles: still the first paint";
    EXPECT_FALSE(t.run(0.25, 200, 1, 100));
    EXPECT_FALSE(t.choice.codecPictureFrom.has_value());
    EXPECT_EQ(t.choice.samples.size(), 1u) << "samples restart from the newest";

    Timeline slow(true);
    EXPECT_FALSE(slow.run(4.75, 10, 1));
    EXPECT_TRUE(slow.choice.codecPictureFrom.has_value());
    EXPECT_FALSE(slow.run(0.25, 10, 1));
    EXPECT_FALSE(slow.choice.codecPictureFrom.has_value()) << "5 s after the start";
}

TEST(AutomaticPicture, WithoutHostReportsAScreenThatKeepsChangingAndFallsBehindGoesToVideoOnTheThirdBusyTick) {
    Timeline t(true);
    t.choice.codecPictureFrom.reset();
    // Priority 2: floor max(510 / 10, 300) = 300 tiles/s; 3,000 tiles/s at 5 fps is behind (600 per frame ≥ 150).
    t.in.priority = 2;
    auto out = t.run(10, 3000, 5, 1000);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->toZovuzIrev, false);
    EXPECT_EQ(out->line, "automatic picture: video (can't keep the frame rate: 3000 changed tiles a second, 5 fps, 1000 kbit/s)");
    // The first tick past the 2-s hold-off has a full second of samples; busy counts 1, 2, 3.
    EXPECT_NEAR(t.now, 100 + 2.0 + 0.5, 1e-9);
}

TEST(AutomaticPicture, PriorityRowsDecideWhatCountsAsBehind) {
    struct Case {
        std::int64_t priority;
        double tiles, fps;
        bool switches;
    };
    // Row 0: fps floor 10, 250 tiles a frame, tile floor 500. Row 4: fps floor 30, 60 a frame, floor 150.
    for (const auto& c : std::vector<Case>{{0, 2000, 12, false},  // above the frame floor
                                           {0, 2000, 9, false},   // 222 tiles a frame < 250
                                           {0, 3000, 9, true},
                                           {4, 2000, 25, true},   // 80 a frame ≥ 60, 25 < 30
                                           {4, 400, 25, false},   // 16 a frame
                                           {4, 100, 1, false}}) {  // below the tile floor: not moving
        Timeline t(true);
        t.choice.codecPictureFrom.reset();
        t.in.priority = c.priority;
        EXPECT_EQ(t.run(6, c.tiles, c.fps).has_value(), c.switches) << c.priority << " " << c.tiles << " " << c.fps;
    }
    EXPECT_EQ(priorityRow(-3).fpsFloor, 10);
    EXPECT_EQ(priorityRow(9).calmVideoFrames, 9);
}

TEST(AutomaticPicture, ARelayedLinkCarryingMoreThanVideoGoesToVideo) {
    Timeline t(true);
    t.choice.codecPictureFrom.reset();
    t.in.relayed = true;
    t.in.videoMovingKbps = 1500;  // under 2000: the limit stays 2000
    auto out = t.run(6, 600, 30, 2500);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->line, "automatic picture: video (through a relay, more than video: 600 changed tiles a second, 30 fps, 2500 kbit/s)");

    Timeline direct(true);
    direct.choice.codecPictureFrom.reset();
    EXPECT_FALSE(direct.run(6, 600, 30, 2500)) << "not relayed: keeping the frame rate is enough";
}

TEST(AutomaticPicture, HostReportsDecideMovingAndReportsWithoutWaitedUseTheQuarterRule) {
    // Reports every half second: a quarter of the screen changes, 30 frames a second on the host.
    auto feed = [](Timeline& t, std::optional<double> waited, std::optional<double> busy) {
        return [&t, waited, busy] {
            if (std::fmod(t.now * 4, 2) == 0) t.report(15, 0.125, waited, busy);
        };
    };
    {
        Timeline t(true);
        t.choice.codecPictureFrom.reset();
        // No "waited": strained at tileRate ≥ 0.25 × 510/10; 100 tiles/s and 5 fps < min(24, 20).
        auto out = t.run(6, 100, 5, 100, 0, feed(t, std::nullopt, std::nullopt));
        ASSERT_TRUE(out);
        EXPECT_EQ(out->line.substr(0, 48), "automatic picture: video (can't keep the frame r");
    }
    {
        Timeline t(true);
        t.choice.codecPictureFrom.reset();
        EXPECT_FALSE(t.run(6, 100, 5, 100, 0, feed(t, 0.0, 0.2))) << "calm host figures: not strained";
    }
    {
        Timeline t(true);
        t.choice.codecPictureFrom.reset();
        EXPECT_TRUE(t.run(6, 100, 5, 100, 0, feed(t, 0.0, 0.7))) << "busy above 0.6";
    }
}

TEST(AutomaticPicture, TheLoginWindowMovingForEightTicksLeavesAChosenCodecAndItComesBack) {
    Timeline t(true);
    t.choice.codecPictureFrom.reset();
    t.in.zovuzIrevChosen = true;
    t.in.loginWindow = true;
    int ticks = 0;
    auto out = t.run(10, 600, 30, 100, 0, [&] { ++ticks; });
    ASSERT_TRUE(out);
    EXPECT_EQ(out->line.substr(0, 54), "automatic picture: video (the login window moves: 600 ");
    // Moving counts from the first tick with a second of samples (2 s), eight of them.
    EXPECT_EQ(ticks, 8 + 7);
    auto again = t.run(1, 0, 0);
    EXPECT_FALSE(again) << "the login window still shows";
    t.in.loginWindow = false;
    again = t.run(0.25, 0, 0);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->toZovuzIrev, true);
    EXPECT_EQ(again->line, "picture: Zovuz Irev again (the login window is gone)");
}

TEST(AutomaticPicture, VideoReturnsToTheCodecAfterACalmWindow) {
    // Priority 0: calm window 1 s, 3 frames allowed. The hold-off of one switch is 2 s.
    Timeline t(false);
    EXPECT_FALSE(t.run(4, 0, 0, 0, 20)) << "20 frames a second is not calm";
    auto out = t.run(2, 0, 0, 0, 2);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->line, "automatic picture: Zovuz Irev (2 video frames in 1 s)");

    // Under 400 kbit/s in two measurements counts as calm whatever the frames.
    Timeline quiet(false);
    quiet.in.priority = 4;  // calm window 3 s, 9 frames
    quiet.choice.noteVideoKbps(quiet.now + 1, 300);
    quiet.choice.noteVideoKbps(quiet.now + 2, 350);
    out = quiet.run(4, 0, 0, 0, 30);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->line, "automatic picture: Zovuz Irev (90 video frames in 3 s, under 400 kbit/s)");

    // With host reports: the changed share of the screen decides.
    Timeline reported(false);
    out = reported.run(4, 0, 0, 0, 30, [&] {
        if (std::fmod(reported.now * 4, 2) == 0) reported.report(30, 0.02, 0.0);
    });
    ASSERT_TRUE(out);
    EXPECT_EQ(out->line, "automatic picture: Zovuz Irev (4.0 % of the screen a second changed for 1 s)");
}

TEST(HostActivity, ReportsWithWrongTypesAreRefusedWholeAndOldOnesAgeOut) {
    HostActivity a;
    bool login = true;
    EXPECT_FALSE(a.note(Json{{"frames", "3"}}, 1, login));
    EXPECT_FALSE(a.note(Json{{"area", true}}, 1, login));
    EXPECT_FALSE(a.note(Json{{"login", 1}}, 1, login));
    EXPECT_FALSE(a.note(Json::array(), 1, login));
    EXPECT_TRUE(login) << "a refused report leaves the flag";
    EXPECT_TRUE(a.entries().empty());
    EXPECT_TRUE(a.note(Json{{"frames", 7.9}, {"area", 0.5}}, 1, login));
    EXPECT_FALSE(login);
    EXPECT_EQ(a.entries().back().frames, 7);
    EXPECT_FALSE(a.entries().back().waited.has_value());
    EXPECT_TRUE(a.note(Json{{"frames", 1e300}, {"waited", -1e300}}, 5.5, login));
    EXPECT_EQ(a.entries().size(), 1u) << "4.5 s old: gone";
    EXPECT_EQ(a.summary(1, 6.8).state, HostActivity::State::none) << "the host stopped reporting";
}

}  // namespace
}  // namespace kn
