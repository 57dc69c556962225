#include "host/permissions/privacy_curtain.h"

#include <gtest/gtest.h>

#include <set>

namespace kn {
namespace {

using namespace std::chrono_literals;

struct Screens {
    int count = 2;
    std::int64_t next = 100;
    std::vector<std::string> events;
    struct FakeWindow final : PrivacyCurtain::Window {
        Screens* screens;
        std::int64_t n;
        bool visible = true;
        FakeWindow(Screens* s, std::int64_t n) : screens(s), n(n) {}
        std::int64_t number() const override { return n; }
        bool isVisible() const override { return visible; }
        void reveal() override { screens->events.push_back("reveal " + std::to_string(n)); }
        void close() override {
            visible = false;
            screens->events.push_back("close " + std::to_string(n));
        }
    };
    PrivacyCurtain::MakeWindows maker() {
        return [this](const std::string&, const std::optional<std::string>&, std::shared_ptr<LockPrompt>) {
            std::vector<std::unique_ptr<PrivacyCurtain::Window>> out;
            for (int i = 0; i < count; ++i) out.push_back(std::make_unique<FakeWindow>(this, next++));
            return out;
        };
    }
};

TEST(PrivacyCurtain, RevealOnceWhenTheCapturesLeaveItOut) {
    struct Case {
        const char* name;
        std::optional<std::chrono::milliseconds> refreshAnswers;  // none: no refresh at all
        bool answers;
        std::chrono::milliseconds revealedAt;
    };
    for (auto c : std::vector<Case>{{"no refresh", std::nullopt, false, 0ms},
                                    {"refresh after 0.3 s", 300ms, true, 300ms},
                                    {"refresh that never answers", 0ms, false, 1000ms}}) {
        SCOPED_TRACE(c.name);
        dispatch::ManualClock clock;
        Screens screens;
        std::set<std::int64_t> hidden;
        PrivacyCurtain::Capture capture;
        capture.hide = [&](std::int64_t n) { hidden.insert(n); };
        capture.unhide = [&](std::int64_t n) { hidden.erase(n); };
        if (c.refreshAnswers)
            capture.refresh = [&, c](std::function<void()> done) {
                if (c.answers) dispatch::mainQueue().asyncAfter(*c.refreshAnswers, std::move(done));
            };
        PrivacyCurtain curtain(screens.maker(), capture);
        curtain.show("Ann", std::nullopt, nullptr);
        EXPECT_EQ(hidden, (std::set<std::int64_t>{100, 101}));
        clock.runUntilIdle();
        if (c.revealedAt > 0ms) {
            clock.advance(c.revealedAt - 1ms);
            EXPECT_TRUE(screens.events.empty());
            clock.advance(1ms);
        }
        EXPECT_EQ(screens.events, (std::vector<std::string>{"reveal 100", "reveal 101"}));
        clock.advance(2s);
        EXPECT_EQ(screens.events.size(), 2u);  // never twice
    }
}

TEST(PrivacyCurtain, ShowTwiceAndHideKeepTheOldIDsOneMoreSecond) {
    dispatch::ManualClock clock;
    Screens screens;
    std::set<std::int64_t> hidden;
    PrivacyCurtain curtain(screens.maker(), {[&](std::int64_t n) { hidden.insert(n); },
                                             [&](std::int64_t n) { hidden.erase(n); }, nullptr});
    curtain.hide();
    EXPECT_EQ(clock.pendingCount(), 0u);
    curtain.show("Ann", std::nullopt, nullptr);
    curtain.show("Ann", std::string("Back soon"), nullptr);
    EXPECT_EQ(curtain.windowCount(), 2u);
    EXPECT_EQ(hidden, (std::set<std::int64_t>{100, 101, 102, 103}));
    clock.advance(1s);
    EXPECT_EQ(hidden, (std::set<std::int64_t>{102, 103}));
    curtain.hide();
    EXPECT_EQ(hidden.size(), 2u);
    clock.advance(1s);
    EXPECT_TRUE(hidden.empty());

    screens.count = 0;
    curtain.show("Ann", std::nullopt, nullptr);
    EXPECT_EQ(curtain.windowCount(), 0u);
}

}  // namespace
}  // namespace kn
