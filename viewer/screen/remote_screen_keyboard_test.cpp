#include "viewer/screen/remote_screen_keyboard.h"

#include <vector>

#include <gtest/gtest.h>

#include "platform/input/composer.h"

namespace kn {
namespace {

using namespace key_flags;

// A layout with one dead key: the quote key (39) waits, and "e" (14) after it gives "é".
class FakeComposer : public input::Composer {
public:
    Result compose(std::uint16_t code, std::uint64_t) override {
        if (code == 39 && !dead_) {
            dead_ = true;
            return {Kind::Pending, {}};
        }
        if (dead_ && code == 14) {
            dead_ = false;
            return {Kind::Text, "é"};
        }
        dead_ = false;
        return {};
    }
    void reset() override { dead_ = false; }
    bool pending() const override { return dead_; }

private:
    bool dead_ = false;
};

KeyEvent modifierKey(std::uint16_t code, std::uint64_t flags) { return KeyEvent{code, flags, false, {}}; }

Json mods(bool shift, bool control, bool alt, bool meta) {
    return Json{{"shift", shift}, {"control", control}, {"alt", alt}, {"meta", meta}};
}

Json key(const std::string& code, bool down, std::optional<Json> m = std::nullopt) {
    Json k{{"t", "key"}, {"code", code}, {"down", down}};
    if (m) k["mods"] = *m;
    return k;
}

class RemoteScreenKeyboardTest : public ::testing::Test {
protected:
    std::vector<Json> sent;
    FakeComposer composer;
    RemoteScreenKeyboard keys{[this](Json m) { sent.push_back(std::move(m)); }, &composer};
};

TEST_F(RemoteScreenKeyboardTest, TypedTextNamedKeysAndShortcuts) {
    keys.keyDown({0, 0, false, "a"});
    keys.keyUp({0, 0, false, "a"});
    keys.keyDown({0, shift, false, "A"});
    keys.keyDown({39, 0, false, "'"});  // dead key: nothing
    keys.keyDown({14, 0, false, "e"});
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0], (Json{{"t", "text"}, {"s", "a"}}));
    EXPECT_EQ(sent[1], (Json{{"t", "text"}, {"s", "A"}}));
    EXPECT_EQ(sent[2], (Json{{"t", "text"}, {"s", "é"}}));
    sent.clear();

    keys.keyDown({36, 0, false, "\r"});            // Return
    keys.keyUp({36, 0, false, "\r"});
    keys.keyDown({96, 0, true, "\xef\x9c\x88"});  // F5 (U+F708), auto-repeated
    keys.keyDown({8, control, false, "\x03"});     // Control-c
    keys.keyDown({12, command | leftCommand, false, "q"});
    keys.keyDown({200, control, false, "x"});      // no name: never sent
    keys.keyDown({49, 0, false, ""});              // no text, no shortcut: nothing
    ASSERT_EQ(sent.size(), 5u);
    EXPECT_EQ(sent[0], key("Enter", true, mods(false, false, false, false)));
    EXPECT_EQ(sent[1], key("Enter", false, mods(false, false, false, false)));
    Json f5 = key("F5", true, mods(false, false, false, false));
    f5["repeat"] = true;
    EXPECT_EQ(sent[2], f5);
    EXPECT_EQ(sent[3], key("KeyC", true, mods(false, true, false, false)));
    EXPECT_EQ(sent[4], key("KeyQ", true, mods(false, false, false, true)));
    EXPECT_EQ(keys.pressedCodes(), (std::set<std::string>{"F5", "KeyC", "KeyQ"}));
}

TEST_F(RemoteScreenKeyboardTest, LoneModifiersTapOnOtherComputersAndModsGoToMacs) {
    keys.flagsChanged(modifierKey(55, command | leftCommand));  // MetaLeft down: held back
    EXPECT_TRUE(sent.empty());
    keys.flagsChanged(modifierKey(55, 0));
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0], key("MetaLeft", true));
    EXPECT_EQ(sent[1], key("MetaLeft", false));
    EXPECT_EQ(sent[2], (Json{{"t", "mods"}, {"mods", mods(false, false, false, false)}}));
    sent.clear();
    // Super-C: the key-down clears the held-back tap.
    keys.flagsChanged(modifierKey(55, command | leftCommand));
    keys.keyDown({8, command | leftCommand, false, "c"});
    keys.flagsChanged(modifierKey(55, 0));
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0]["code"], "KeyC");
    EXPECT_EQ(sent[1], key("KeyC", false));  // Super's release lets every pressed key go
    EXPECT_EQ(sent[2]["t"], "mods");
    sent.clear();

    keys.remoteIsMac = true;
    keys.flagsChanged(modifierKey(56, shift));
    keys.flagsChanged(modifierKey(54, command | rightCommand));  // the local shortcut key: ignored
    keys.flagsChanged(modifierKey(56, 0));
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0], (Json{{"t", "mods"}, {"mods", mods(true, false, false, false)}}));
    EXPECT_EQ(sent[1], (Json{{"t", "mods"}, {"mods", mods(false, false, false, false)}}));
}

TEST_F(RemoteScreenKeyboardTest, ModifierMapLeavesOutTheLocalSuperKey) {
    struct Case {
        std::uint64_t flags;
        LocalShortcutKey local;
        bool meta;
    } cases[] = {{command | leftCommand, LocalShortcutKey::right, true},
                 {command | rightCommand, LocalShortcutKey::right, false},
                 {command, LocalShortcutKey::right, true},
                 {command | leftCommand, LocalShortcutKey::left, false},
                 {command | rightCommand, LocalShortcutKey::left, true},
                 {command | rightCommand, LocalShortcutKey::none, true}};
    for (const auto& c : cases) EXPECT_EQ(keyboardModifierMap(c.flags, c.local).meta, c.meta) << c.flags;
}

TEST_F(RemoteScreenKeyboardTest, QuickSuperTabIsOneAppSwitchAndHeldSuperStreamsTabs) {
    keys.appSwitchGranted = true;
    const auto id = keys.appSwitchKey(48, true, command | leftCommand | shift, false);
    ASSERT_TRUE(id);
    keys.appSwitchKey(48, false, command | leftCommand, false);
    keys.flagsChanged(modifierKey(55, 0));  // Super released within the hold
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0], (Json{{"t", "app-switch"}, {"shift", true}, {"mods", mods(false, false, false, false)}}));
    EXPECT_EQ(sent[1]["t"], "mods");
    keys.switchHoldEnded(*id);  // the timer finds nothing
    EXPECT_EQ(sent.size(), 2u);
    sent.clear();

    // Held longer: the Tab goes after the hold, and the next one at once.
    const auto second = keys.appSwitchKey(48, true, command | leftCommand, false);
    keys.switchHoldEnded(*second);
    EXPECT_FALSE(keys.appSwitchKey(48, false, command | leftCommand, false));
    EXPECT_FALSE(keys.appSwitchKey(48, true, command | leftCommand, false));
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0], key("Tab", true, mods(false, false, false, true)));
    EXPECT_EQ(sent[1], key("Tab", false, mods(false, false, false, true)));
    EXPECT_EQ(sent[2], key("Tab", true, mods(false, false, false, true)));
    keys.releaseHeldInput();
    EXPECT_EQ(sent.back(), key("Tab", false));
    EXPECT_TRUE(keys.pressedCodes().empty());

    // Without the remote's permission Super-Tab goes as plain keys.
    sent.clear();
    keys.appSwitchGranted = false;
    EXPECT_FALSE(keys.appSwitchKey(48, true, command, false));
    EXPECT_EQ(sent.at(0), key("Tab", true, mods(false, false, false, true)));
}

TEST_F(RemoteScreenKeyboardTest, LocalKeysStayHere) {
    struct Case {
        KeyEvent event;
        LocalKeyAction action;
    } cases[] = {{{24, control | command, false, "="}, LocalKeyAction::zoomIn},
                 {{27, control | command, false, "-"}, LocalKeyAction::zoomOut},
                 {{29, control | command, false, "0"}, LocalKeyAction::fit},
                 {{3, control | command, false, "f"}, LocalKeyAction::toggleFullScreen},
                 {{3, control | command, true, "f"}, LocalKeyAction::none},
                 {{24, command, false, "="}, LocalKeyAction::none}};
    for (const auto& c : cases) EXPECT_EQ(localKeyAction(c.event), c.action) << c.event.code;
}

}  // namespace
}  // namespace kn
