#include "host/input/key_tables.h"

#include <gtest/gtest.h>

#include "host/input/keyboard_layout.h"
#include "platform/input/fake_device.h"
#include "platform/input/input.h"

namespace kn {
namespace {

TEST(KeyTables, NamesCodesAndFlags) {
    EXPECT_EQ(webKeyCodes().size(), 116u);
    EXPECT_EQ(webKeyNames().size(), 114u);
    EXPECT_EQ(webKeyNames().at(55), "MetaLeft");
    EXPECT_EQ(webKeyNames().at(54), "MetaRight");
    EXPECT_EQ(flagOfKeyName("AltRight"), 0x80040u);
    EXPECT_EQ(flagOfKeyName("OSLeft"), 0x100008u);
    EXPECT_EQ(flagOfKeyName("CapsLock"), 0x100008u);
    EXPECT_EQ(flagOfKeyName("ControlRight"), 0x42000u);
    EXPECT_FALSE(modifierKeyNames().contains("CapsLock"));
    // Every named key reaches a distinct physical key here.
    std::set<std::uint8_t> x;
    for (const auto& [code, name] : webKeyNames()) {
        std::uint8_t k = input::xKeycodeOf(code);
        EXPECT_NE(k, 0) << name;
        EXPECT_TRUE(x.insert(k).second) << name;
        EXPECT_EQ(input::virtualCodeOf(k), code) << name;
    }
}

TEST(KeyTables, ModifiersReadLeniently) {
    EXPECT_EQ(Modifiers::from(Json()), Modifiers{});
    EXPECT_EQ(Modifiers::from(Json(3)), Modifiers{});
    EXPECT_EQ(Modifiers::from(Json::object()), Modifiers{});
    EXPECT_EQ(Modifiers::from(Json{{"meta", true}}), Modifiers{.meta = true});
    EXPECT_EQ(Modifiers::from(Json{{"shift", 1}, {"alt", true}}), Modifiers{.alt = true});
    EXPECT_EQ(Modifiers::from(Modifiers{.shift = true, .control = true}.json()), (Modifiers{.shift = true, .control = true}));
    EXPECT_EQ(modsFlags(Modifiers{true, true, true, true}), 0x1E002Bu);
}

TEST(KeyboardLayout, FirstKeyWinsAndDeadOrMissingLayoutsKeepTheTable) {
    KeyboardLayout layout;
    auto us = input::FakeKeymap::us();
    layout.rebuild(us.get());
    EXPECT_EQ(layout.key('a'), (KeyboardLayout::Key{0, false, false}));
    EXPECT_EQ(layout.key('A'), (KeyboardLayout::Key{0, true, false}));
    EXPECT_EQ(layout.key('1'), (KeyboardLayout::Key{18, false, false}));  // not the numeric pad's 83
    EXPECT_EQ(layout.key('~'), (KeyboardLayout::Key{50, true, false}));
    EXPECT_FALSE(layout.key(U'é'));
    // A layout where "~" needs a dead key gives none for it; one with a third level types "@" there.
    input::FakeKeymap de;
    de.keys[{12, false, false}] = U"q";
    de.keys[{12, false, true}] = U"@";
    de.keys[{50, false, false}] = U"";  // dead circumflex
    de.keys[{20, false, false}] = U"\u00AD";  // a format character types nothing visible
    de.level3 = 61;
    layout.rebuild(&de);
    EXPECT_EQ(layout.key('@'), (KeyboardLayout::Key{12, false, true}));
    EXPECT_FALSE(layout.key('~'));
    EXPECT_FALSE(layout.key(U'\u00AD'));
    EXPECT_EQ(layout.level3Key(), 61);
    layout.rebuild(nullptr);
    EXPECT_EQ(layout.key('@'), (KeyboardLayout::Key{12, false, true}));
}

TEST(WheelAccumulator, CarriesTheRemainder) {
    input::WheelAccumulator w;
    EXPECT_EQ(w.add(30), 0);
    EXPECT_EQ(w.add(30), 1);
    EXPECT_EQ(w.add(-100), -2);
    EXPECT_EQ(w.add(std::int64_t{2147483648}), 2147483648 / input::kPixelsPerWheelClick);
}

}  // namespace
}  // namespace kn
