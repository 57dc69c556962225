#include "host/input/input_injector.h"

#include <gtest/gtest.h>

#include <atomic>

#include "platform/input/fake_device.h"
#include "platform/log/log.h"

namespace kn {
namespace {

using Lines = std::vector<std::string>;
using namespace std::chrono_literals;

class InjectorTest : public ::testing::Test {
protected:
    InjectorTest() {
        log::setObserver([this](std::string_view line) {
            std::lock_guard guard(logMutex);
            logged.emplace_back(line);
        });
        InputInjector::Displays displays;
        displays.activeDisplayIDs = [this] { return active; };
        displays.displayBounds = [](display::DisplayID id) {
            return id == 2 ? display::Rect{1000, 0, 500, 400} : display::Rect{0, 0, 1000, 800};
        };
        displays.displayPoint = [](display::DisplayID id, double x, double y) {
            display::Rect r = id == 2 ? display::Rect{1000, 0, 500, 400} : display::Rect{0, 0, 1000, 800};
            return display::Point{r.x + x * r.width, r.y + y * r.height};
        };
        InputInjector::Options options;
        options.mainDisplay = 1;
        options.sessionOnConsole = [this] {
            ++consoleAsks;
            return false;
        };
        injector = std::make_unique<InputInjector>(device, displays, options);
        clock.runUntilIdle();
    }
    ~InjectorTest() override {
        injector.reset();
        log::setObserver(nullptr);
    }

    Lines send(Json message) {
        injector->enqueue(std::move(message));
        clock.runUntilIdle();
        return device->take();
    }
    Lines notes() {
        std::lock_guard guard(logMutex);
        return std::exchange(logged, {});
    }

    dispatch::ManualClock clock;
    std::shared_ptr<input::FakeDevice> device = std::make_shared<input::FakeDevice>();
    std::vector<display::DisplayID> active{1};
    std::atomic<int> consoleAsks{0};
    std::unique_ptr<InputInjector> injector;
    std::mutex logMutex;
    Lines logged;
};

TEST_F(InjectorTest, KeysModifierOrderRepeatsAndStaleMods) {
    struct Step {
        Json message;
        Lines posted;
    };
    const Step steps[] = {
        // Shift pressed before the key; the release of the next message without "mods" first.
        {{{"t", "key"}, {"code", "KeyA"}, {"down", true}, {"mods", {{"shift", true}}}},
         {"key 56 down 0x20002", "key 0 down 0x20002"}},
        {{{"t", "key"}, {"code", "KeyA"}, {"down", false}}, {"key 56 up 0x0", "key 0 up 0x0"}},
        // A press whose release never came is released first, unless it is a repeat.
        {{{"t", "key"}, {"code", "KeyA"}, {"down", true}}, {"key 0 down 0x0"}},
        {{{"t", "key"}, {"code", "KeyA"}, {"down", true}}, {"key 0 up 0x0", "key 0 down 0x0"}},
        {{{"t", "key"}, {"code", "KeyA"}, {"down", true}, {"repeat", true}}, {"key 0 down 0x0"}},
        // Unknown names and a missing code are dropped.
        {{{"t", "key"}, {"code", "F21"}, {"down", true}}, {}},
        {{{"t", "key"}, {"code", 4}, {"down", true}}, {}},
        // A modifier key carries its own flag and leaves the held set alone.
        {{{"t", "key"}, {"code", "ShiftLeft"}, {"down", true}}, {"key 56 down 0x20002"}},
        {{{"t", "mods"}, {"mods", {{"control", true}, {"meta", true}}}}, {"key 59 down 0x40001", "key 55 down 0x140009"}},
        {{{"t", "mods"}, {"mods", "nonsense"}}, {"key 59 up 0x100008", "key 55 up 0x0"}},
        // The switcher holds Alt here; a second step keeps it; "mods" {} lets go.
        {{{"t", "app-switch"}, {"mods", {{"meta", true}}}}, {"key 58 down 0x80020", "key 48 down 0x80020", "key 48 up 0x80020"}},
        {{{"t", "app-switch"}, {"shift", true}, {"mods", {{"meta", true}}}},
         {"key 56 down 0xa0022", "key 48 down 0xa0022", "key 48 up 0xa0022", "key 56 up 0x80020"}},
        {{{"t", "mods"}, {"mods", Json::object()}}, {"key 58 up 0x0"}},
    };
    int i = 0;
    for (const auto& step : steps) EXPECT_EQ(send(step.message), step.posted) << "step " << i++;
}

TEST_F(InjectorTest, TextThroughTheLayoutAndLongTextInRuns) {
    EXPECT_EQ(send({{"t", "text"}, {"s", "Hé"}}),
              (Lines{"key 56 down 0x20002", "key 4 down 0x20002", "key 4 up 0x20002", "text 'é'", "key 56 up 0x0"}));
    // 65 characters: runs of 20 UTF-16 units; the emoji straddling a boundary goes whole into the next run.
    std::string s = std::string(19, 'a') + "\xF0\x9F\x98\x80" + std::string(45, 'b');
    Lines posted = send({{"t", "text"}, {"s", s}});
    ASSERT_EQ(posted.size(), 4u);
    EXPECT_EQ(posted[0], "text '" + std::string(19, 'a') + "'");
    EXPECT_EQ(posted[1], "text '\xF0\x9F\x98\x80" + std::string(18, 'b') + "'");
    EXPECT_EQ(posted[3], "text '" + std::string(7, 'b') + "'");
    EXPECT_EQ(send({{"t", "text"}, {"s", ""}}), Lines{});
    EXPECT_EQ(send({{"t", "text"}, {"s", 5}}), Lines{});
    // A letter with its mark and a family joined by ZWJ are one character each: typed whole as text.
    const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467";
    EXPECT_EQ(send({{"t", "text"}, {"s", "e\u0301" + family}}), (Lines{"text 'e\u0301'", "text '" + family + "'"}));
    // 12,000 characters type only the first 10,000.
    posted = send({{"t", "text"}, {"s", std::string(12000, 'c')}});
    EXPECT_EQ(posted.size(), 500u);
}

TEST_F(InjectorTest, PacedTextFourPerTickStopsWhenControlEnds) {
    // Paced text counts user-visible characters: "a", "é" as e with its mark, "b" in one tick.
    injector->enqueue({{"t", "text"}, {"s", "ae\u0301b"}, {"keys", true}, {"src", "s1"}});
    clock.runUntilIdle();
    EXPECT_EQ(device->take(), (Lines{"key 0 down 0x0", "key 0 up 0x0", "text 'e\u0301'", "key 11 down 0x0", "key 11 up 0x0"}));
    clock.advance(16ms);
    EXPECT_EQ(device->take(), Lines{});
    injector->enqueue({{"t", "text"}, {"s", "ab\r\ncdefgh"}, {"keys", true}, {"src", "s1"}});
    clock.runUntilIdle();
    EXPECT_EQ(device->take(), (Lines{"key 0 down 0x0", "key 0 up 0x0", "key 11 down 0x0", "key 11 up 0x0",
                                     "key 36 down 0x0", "key 36 up 0x0", "key 8 down 0x0", "key 8 up 0x0"}));
    clock.advance(16ms);
    EXPECT_EQ(device->take().size(), 8u);  // d e f g
    // View-only in the middle: what waits is dropped, not typed later.
    injector->releaseAll();
    clock.runUntilIdle();
    device->take();
    clock.advance(100ms);
    EXPECT_EQ(device->take(), Lines{});
    // A session's end drops only what that session queued.
    injector->enqueue({{"t", "text"}, {"s", "aaaaaaaa"}, {"keys", true}, {"src", "s1"}});
    injector->enqueue({{"t", "text"}, {"s", "bbbbbbbb"}, {"keys", true}, {"src", "s2"}});
    clock.runUntilIdle();
    EXPECT_EQ(device->take().size(), 8u);
    injector->sessionEnded("s1");
    clock.advance(200ms);
    Lines rest = device->take();
    EXPECT_EQ(rest.size(), 16u);
    for (const auto& line : rest) EXPECT_TRUE(line.starts_with("key 11 ")) << line;
    // The queue is capped: a text beyond it is dropped with a note.
    injector->enqueue({{"t", "text"}, {"s", std::string(10000, 'a')}, {"keys", true}});
    injector->enqueue({{"t", "text"}, {"s", std::string(10000, 'a')}, {"keys", true}});
    notes();
    injector->enqueue({{"t", "text"}, {"s", std::string(10, 'b')}, {"keys", true}});
    clock.runUntilIdle();
    EXPECT_EQ(notes(), Lines{"Kestrelon input: a text beyond the typing queue's limit: dropped"});
    injector->setEnabled(false);
    clock.advance(1s);
}

TEST_F(InjectorTest, ConsoleIsAskedAtMostEveryTwoSeconds) {
    clock.advance(3s);
    for (int i = 0; i < 5; ++i) send({{"t", "mm"}, {"x", 0.1 * i}, {"y", 0.5}});
    EXPECT_EQ(consoleAsks.load(), 1);
    clock.advance(1s);
    send({{"t", "key"}, {"code", "KeyA"}, {"down", true}});
    EXPECT_EQ(consoleAsks.load(), 1);
    clock.advance(1500ms);
    send({{"t", "key"}, {"code", "KeyA"}, {"down", false}});
    EXPECT_EQ(consoleAsks.load(), 2);
    // Events still go out while the session is not the console's: there is one way to post here.
    EXPECT_EQ(send({{"t", "key"}, {"code", "KeyB"}, {"down", true}}), Lines{"key 11 down 0x0"});
}

TEST_F(InjectorTest, ClicksDragsDoubleClicksAndPlacement) {
    EXPECT_EQ(send({{"t", "md"}, {"b", 0}, {"x", 0.5}, {"y", 0.5}, {"n", 1}}), Lines{"press 0 at 500,400 click 1 0x0"});
    EXPECT_EQ(send({{"t", "mm"}, {"x", 0.5}, {"y", 1.0}, {"n", 2}}), Lines{"drag 0 at 500,799.92 click 1 0x0 +0,+4"});
    EXPECT_EQ(send({{"t", "mu"}, {"b", 0}, {"x", 0.5}, {"y", 0.5}, {"n", 3}}), Lines{"release 0 at 500,400 click 1 0x0"});
    clock.advance(100ms);
    EXPECT_EQ(send({{"t", "md"}, {"b", 0}, {"x", 0.503}, {"y", 0.5}, {"n", 4}}), Lines{"press 0 at 503,400 click 2 0x0"});
    EXPECT_EQ(send({{"t", "mu"}, {"b", 0}, {"x", 0.503}, {"y", 0.5}, {"n", 5}}), Lines{"release 0 at 503,400 click 2 0x0"});
    EXPECT_EQ(send({{"t", "md"}, {"b", 0}, {"x", 0.51}, {"y", 0.5}, {"n", 6}}), Lines{"press 0 at 510,400 click 1 0x0"});
    EXPECT_EQ(send({{"t", "md"}, {"b", 2}, {"x", 0.51}, {"y", 0.5}, {"n", 7}}), Lines{"press 2 at 510,400 click 1 0x0"});
    EXPECT_EQ(send({{"t", "mm"}, {"x", -3}, {"y", "x"}}), Lines{});
    EXPECT_EQ(send({{"t", "mm"}, {"x", -3}, {"y", 0.25}}), Lines{"drag 0 at 0,200 click 1 0x0 -4,+0"});
    EXPECT_EQ(send({{"t", "mu"}, {"b", 0}, {"n", 8}}), Lines{"release 0 at 0,200 click 1 0x0"});
    EXPECT_EQ(send({{"t", "mm"}, {"x", 0.1}, {"y", 0.1}}), Lines{"drag 2 at 100,80 click 1 0x0"});
    EXPECT_EQ(send({{"t", "mu"}, {"b", 2}, {"n", 9}}), Lines{"release 2 at 100,80 click 1 0x0"});
    EXPECT_EQ(send({{"t", "md"}, {"b", 3}, {"x", 0.1}, {"y", 0.1}}), Lines{});
    // A named display is used while active; display 0 needs two displays.
    active = {1, 2};
    EXPECT_EQ(send({{"t", "mm"}, {"x", 0.5}, {"y", 0.5}, {"display", 2}}), Lines{"move 0 at 1250,200 click 1 0x0"});
    active = {1};
    EXPECT_EQ(send({{"t", "mm"}, {"x", 0.5}, {"y", 0.5}, {"display", 2}}), Lines{"move 0 at 1250,200 click 1 0x0"});
    clock.advance(600ms);
    EXPECT_EQ(send({{"t", "mm"}, {"x", 0.5}, {"y", 0.5}, {"display", 2}}), Lines{"move 0 at 500,400 click 1 0x0"});
    // Wheel: negated; all zero is dropped; a phase alone passes.
    EXPECT_EQ(send({{"t", "wh"}, {"dy", 120}, {"dx", -2147483648LL}}), Lines{"scroll -120 2147483648 0x0"});
    EXPECT_EQ(send({{"t", "wh"}}), Lines{});
    EXPECT_EQ(send({{"t", "wh"}, {"ph", 1}}), Lines{"scroll 0 0 0x0"});
}

TEST_F(InjectorTest, StaleButtonsReleaseByMovesAndALateRelease) {
    EXPECT_EQ(send({{"t", "md"}, {"b", 0}, {"x", 0.5}, {"y", 0.5}, {"n", 10}}).size(), 1u);
    EXPECT_EQ(send({{"t", "mu"}, {"b", 0}, {"x", 0.5}, {"y", 0.5}, {"n", 9}}), Lines{});
    EXPECT_EQ(notes(), Lines{"Kestrelon input: a release older than the newest of its button came late: dropped"});
    // Moves that say the button is up, but older than the press: no release.
    EXPECT_EQ(send({{"t", "mm"}, {"x", 0.5}, {"y", 0.5}, {"bm", 0}, {"n", 9}}), Lines{"drag 0 at 500,400 click 1 0x0"});
    clock.advance(100ms);
    EXPECT_EQ(send({{"t", "mm"}, {"x", 0.6}, {"y", 0.5}, {"bm", 0}, {"n", 20}}),
              (Lines{"release 0 at 500,400 click 1 0x0", "move 0 at 600,400 click 1 0x0"}));
    notes();
    clock.advance(60ms);
    EXPECT_EQ(send({{"t", "mu"}, {"b", 0}, {"n", 15}, {"held", 50}}), Lines{});
    EXPECT_EQ(notes(), (Lines{"Kestrelon input: a release came 60 ms after the technician's moves said the button was up (let go then)"}));
    EXPECT_EQ(send({{"t", "md"}, {"b", 0}, {"x", 0.6}, {"y", 0.5}, {"n", 21}}), Lines{"press 0 at 600,400 click 1 0x0"});
    // A press of a button already held posts its release first.
    EXPECT_EQ(send({{"t", "md"}, {"b", 0}, {"x", 0.6}, {"y", 0.5}, {"n", 22}}),
              (Lines{"release 0 at 600,400 click 1 0x0", "press 0 at 600,400 click 2 0x0"}));
    // A release of a button not held is dropped; a press not above its number is stale.
    EXPECT_EQ(send({{"t", "mu"}, {"b", 2}, {"n", 30}}), Lines{});
    EXPECT_EQ(send({{"t", "md"}, {"b", 2}, {"n", 30}, {"x", 0.1}, {"y", 0.1}}), Lines{});
}

TEST_F(InjectorTest, PointerHolderBetweenTwoSourcesAndSwitchingOff) {
    EXPECT_EQ(send({{"t", "md"}, {"b", 0}, {"x", 0.5}, {"y", 0.5}, {"src", "A"}}).size(), 1u);
    notes();
    EXPECT_EQ(send({{"t", "mm"}, {"x", 0.1}, {"y", 0.1}, {"src", "B"}}), Lines{});
    EXPECT_EQ(send({{"t", "md"}, {"b", 2}, {"x", 0.1}, {"y", 0.1}, {"src", "B"}}), Lines{});
    EXPECT_EQ(send({{"t", "md"}, {"b", 2}, {"x", 0.1}, {"y", 0.1}, {"src", "B"}}), Lines{});
    EXPECT_EQ(send({{"t", "wh"}, {"dy", 3}, {"src", "B"}}), Lines{});
    EXPECT_EQ(notes(), Lines{"Kestrelon input (B): a press of another session held back while one holds the pointer"});
    // Without "src" nothing is held back; keys are not pointer input.
    EXPECT_EQ(send({{"t", "mm"}, {"x", 0.1}, {"y", 0.1}}).size(), 1u);
    EXPECT_EQ(send({{"t", "key"}, {"code", "KeyA"}, {"down", true}, {"src", "B"}}).size(), 1u);
    // The end of a session that does not hold the pointer releases nothing; the holder's end does.
    injector->sessionEnded("B");
    clock.runUntilIdle();
    EXPECT_EQ(device->take(), Lines{});
    injector->sessionEnded("A");
    clock.runUntilIdle();
    EXPECT_EQ(device->take(), Lines{"release 0 at 100,80 click 1 0x0"});
    EXPECT_EQ(send({{"t", "md"}, {"b", 2}, {"x", 0.1}, {"y", 0.1}, {"src", "B"}}).size(), 1u);
    // Switched off: buttons, keys and modifiers let go, later input dropped until switched on.
    send({{"t", "mods"}, {"mods", {{"alt", true}}}});
    injector->setEnabled(false);
    clock.runUntilIdle();
    EXPECT_EQ(device->take(), (Lines{"release 2 at 100,80 click 1 0x80020", "key 0 up 0x0", "key 58 up 0x0"}));
    EXPECT_EQ(send({{"t", "md"}, {"b", 0}, {"x", 0.5}, {"y", 0.5}}), Lines{});
    injector->setEnabled(true);
    EXPECT_EQ(send({{"t", "md"}, {"b", 0}, {"x", 0.5}, {"y", 0.5}}).size(), 1u);
}

TEST_F(InjectorTest, PressKeyRestoresTheHeldModifiers) {
    send({{"t", "mods"}, {"mods", {{"shift", true}}}});
    injector->pressKey(123, 0x40000 | 0x800000);
    clock.runUntilIdle();
    EXPECT_EQ(device->take(), (Lines{"key 56 up 0x0", "key 59 down 0x40001", "key 123 down 0x840001",
                                     "key 123 up 0x840001", "key 56 down 0x60003", "key 59 up 0x20002"}));
}

}  // namespace
}  // namespace kn
