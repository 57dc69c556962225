#include "host/permissions/local_input_blocker.h"

#include <gtest/gtest.h>

namespace kn {
namespace {

using namespace std::chrono_literals;

class FakeGrab final : public input::LocalInputGrab {
public:
    bool refuse = false;
    int starts = 0, stops = 0;
    bool start() override {
        ++starts;
        return !refuse;
    }
    void stop() override { ++stops; }
};

struct BlockerFixture {
    dispatch::ManualClock clock;
    FakeGrab* grab = new FakeGrab;
    LocalInputBlocker blocker{std::unique_ptr<input::LocalInputGrab>(grab)};
    int escapes = 0;
    BlockerFixture() { blocker.onEscape = [this] { ++escapes; }; }
    void press(std::uint32_t keysym = 0xff1b, bool repeat = false) { grab->onKeyPress({keysym, "", repeat}); }
};

TEST(LocalInputBlocker, EscapeTriplesWithinTwoSeconds) {
    struct Case {
        const char* name;
        std::vector<std::chrono::milliseconds> at;
        int calls;
    };
    for (auto& c : std::vector<Case>{{"0, 0.9, 1.8", {0ms, 900ms, 1800ms}, 1},
                                     {"0, 1.5, 2.1", {0ms, 1500ms, 2100ms}, 0},
                                     {"0, 1.5, 2.1, 2.2", {0ms, 1500ms, 2100ms, 2200ms}, 1},
                                     {"exactly 2 s apart", {0ms, 1000ms, 2000ms}, 0},
                                     {"four quick: the fourth starts anew", {0ms, 100ms, 200ms, 300ms}, 1},
                                     {"six quick", {0ms, 100ms, 200ms, 300ms, 400ms, 500ms}, 2}}) {
        SCOPED_TRACE(c.name);
        BlockerFixture f;
        ASSERT_TRUE(f.blocker.start());
        auto last = 0ms;
        for (auto t : c.at) {
            f.clock.advance(t - last);
            last = t;
            f.press();
        }
        f.clock.runUntilIdle();
        EXPECT_EQ(f.escapes, c.calls);
    }
}

TEST(LocalInputBlocker, RepeatsOnKeyAndStartStop) {
    BlockerFixture f;
    EXPECT_TRUE(f.blocker.start());
    EXPECT_TRUE(f.blocker.start());
    EXPECT_EQ(f.grab->starts, 1);
    // A held Escape counts once.
    f.press();
    f.press(0xff1b, true);
    f.press(0xff1b, true);
    f.clock.runUntilIdle();
    EXPECT_EQ(f.escapes, 0);
    // onKey answering true keeps a press from counting; false lets it count.
    bool handled = true;
    f.blocker.onKey = [&](const input::GrabbedKey&) { return handled; };
    f.press();
    f.press();
    f.clock.runUntilIdle();
    EXPECT_EQ(f.escapes, 0);
    handled = false;
    f.press();
    f.press();
    f.clock.runUntilIdle();
    EXPECT_EQ(f.escapes, 1);
    // stop forgets the presses; stop when stopped changes nothing.
    f.press();
    f.press();
    f.blocker.stop();
    f.blocker.stop();
    EXPECT_EQ(f.grab->stops, 1);
    ASSERT_TRUE(f.blocker.start());
    f.press();
    f.clock.runUntilIdle();
    EXPECT_EQ(f.escapes, 1);
}

TEST(LocalInputBlocker, ARefusedGrabIsReported) {
    BlockerFixture f;
    f.grab->refuse = true;
    EXPECT_FALSE(f.blocker.start());
    EXPECT_FALSE(f.blocker.isActive());
    f.grab->refuse = false;
    EXPECT_TRUE(f.blocker.start());
}

}  // namespace
}  // namespace kn
