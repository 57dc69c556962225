// The injector on a real X server: what a client receives is what the technician typed and clicked.
#include <gtest/gtest.h>

#include <cstdlib>

#include "host/input/input_injector.h"
#include "platform/display/display.h"
#include "platform/input/input.h"
#include "testing/input_client.h"
#include "testing/xvfb.h"

namespace kn {
namespace {

using namespace std::chrono_literals;

class InjectorX11Test : public ::testing::Test {
protected:
    void SetUp() override {
        if (!xvfb.ok()) GTEST_SKIP() << "no Xvfb";
        setenv("DISPLAY", xvfb.display().c_str(), 1);
        display::forgetCachedMonitors();
        client = std::make_unique<testing::InputClient>(xvfb.display(), 1280, 800);
        ASSERT_TRUE(client->ok());
        injector = InputInjector::forThisDisplay();
        ASSERT_TRUE(injector);
        clock.runUntilIdle();
    }
    void TearDown() override {
        injector.reset();
        client.reset();
        unsetenv("DISPLAY");
        display::forgetCachedMonitors();
    }

    void layout(const char* name) {
        ASSERT_EQ(xvfb.run("setxkbmap", std::string("-layout ") + name), 0);
    }
    void send(Json message) {
        injector->enqueue(std::move(message));
        clock.runUntilIdle();
    }
    bool typedBecomes(const std::string& text) {
        bool ok = client->waitFor([&] { return client->typed() == text; });
        if (!ok) ADD_FAILURE() << "typed: " << client->typed() << "\nwanted: " << text;
        client->clear();
        return ok;
    }

    testing::Xvfb xvfb{1280, 800};
    dispatch::ManualClock clock;
    std::unique_ptr<testing::InputClient> client;
    std::unique_ptr<InputInjector> injector;
};

TEST_F(InjectorX11Test, TextArrivesExactlyOnUsAndGermanKeymaps) {
    const std::string shortText = "Hello, w\xC3\xB6rld ~ \xC3\xA9";
    // 65 characters with an emoji: typed as runs of characters the layout need not have.
    std::string longText = "The quick brown fox jumps over the lazy dog \xF0\x9F\x98\x80 and runs off, 0123456";
    for (const char* name : {"us", "de"}) {
        SCOPED_TRACE(name);
        layout(name);
        send({{"t", "text"}, {"s", shortText}});
        EXPECT_TRUE(typedBecomes(shortText));
        send({{"t", "text"}, {"s", longText}});
        EXPECT_TRUE(typedBecomes(longText));
        // Paced: four characters a tick.
        send({{"t", "text"}, {"s", shortText}, {"keys", true}});
        for (int i = 0; i < 5; ++i) clock.advance(16ms);
        EXPECT_TRUE(typedBecomes(shortText));
        // A physical key with Shift: on the German keymap the key of "Z" types "Y".
        send({{"t", "key"}, {"code", "KeyZ"}, {"down", true}, {"mods", {{"shift", true}}}});
        send({{"t", "key"}, {"code", "KeyZ"}, {"down", false}});
        EXPECT_TRUE(typedBecomes(std::string(name) == "us" ? "Z" : "Y"));
    }
}

TEST_F(InjectorX11Test, SwitchedOffMidTypingNothingMoreArrives) {
    send({{"t", "text"}, {"s", std::string(40, 'x')}, {"keys", true}, {"src", "s1"}});
    clock.advance(16ms);
    ASSERT_TRUE(client->waitFor([&] { return client->typed() == std::string(8, 'x'); }));
    injector->setEnabled(false);
    clock.runUntilIdle();
    for (int i = 0; i < 20; ++i) clock.advance(16ms);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(client->typed(), std::string(8, 'x'));
}

TEST_F(InjectorX11Test, ClicksLandOnTheirPixelOnTwoMonitorsAndTheWheelClicks) {
    ASSERT_TRUE(xvfb.setMonitors("640x800+0+0", "640x800+640+0"));
    display::forgetCachedMonitors();
    auto ids = display::activeDisplayIDs();
    ASSERT_EQ(ids.size(), 2u);
    auto pressAt = [&](display::DisplayID id, double x, double y, int b) {
        client->clear();
        send({{"t", "md"}, {"b", b}, {"x", x}, {"y", y}, {"display", id}});
        send({{"t", "mu"}, {"b", b}, {"x", x}, {"y", y}, {"display", id}});
        EXPECT_TRUE(client->waitFor([&] {
            auto lines = client->lines();
            return !lines.empty() && lines.back().find("release") != std::string::npos;
        }));
        std::vector<std::string> buttons;
        for (const auto& line : client->lines())
            if (!line.starts_with("{\"t\":\"motion\"")) buttons.push_back(line);
        return buttons;
    };
    auto lines = pressAt(ids[1], 0.5, 0.25, 0);
    EXPECT_EQ(lines, (std::vector<std::string>{R"({"b":1,"t":"press","x":960,"y":200})",
                                               R"({"b":1,"t":"release","x":960,"y":200})"}));
    lines = pressAt(ids[0], 1.0, 0.0, 2);
    EXPECT_EQ(lines, (std::vector<std::string>{R"({"b":3,"t":"press","x":639,"y":0})",
                                               R"({"b":3,"t":"release","x":639,"y":0})"}));
    // Both displays as one picture.
    lines = pressAt(0, 0.75, 0.5, 1);
    EXPECT_EQ(lines, (std::vector<std::string>{R"({"b":2,"t":"press","x":960,"y":400})",
                                               R"({"b":2,"t":"release","x":960,"y":400})"}));
    // A double click: two presses at one spot arrive as two presses.
    client->clear();
    for (int i = 0; i < 2; ++i) {
        send({{"t", "md"}, {"b", 0}, {"x", 0.1}, {"y", 0.1}, {"display", ids[0]}});
        send({{"t", "mu"}, {"b", 0}, {"x", 0.1}, {"y", 0.1}, {"display", ids[0]}});
    }
    EXPECT_TRUE(client->waitFor([&] {
        int presses = 0;
        for (const auto& line : client->lines()) presses += line.starts_with(R"({"b":1,)");
        return presses == 4;  // two presses, two releases
    }));
    // 120 pixels down are three clicks of button 5; 80 left are two of button 6.
    client->clear();
    send({{"t", "wh"}, {"dy", 120}, {"dx", -80}});
    std::vector<std::string> wheel;
    client->waitFor([&] {
        wheel.clear();
        for (const auto& line : client->lines())
            if (line.starts_with(R"({"b":5,)") || line.starts_with(R"({"b":6,)")) wheel.push_back(line);
        return wheel.size() >= 10;
    });
    EXPECT_EQ(wheel.size(), 10u) << ::testing::PrintToString(wheel);
    int five = 0, six = 0;
    for (const auto& line : wheel) {
        five += line.starts_with(R"({"b":5,"t":"press")");
        six += line.starts_with(R"({"b":6,"t":"press")");
    }
    EXPECT_EQ(five, 3);
    EXPECT_EQ(six, 2);
}

}  // namespace
}  // namespace kn
