#include "app/settings/key_macros.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "platform/defaults/user_defaults.h"
#include "platform/dispatch/dispatch.h"
#include "testing/log_capture.h"

namespace kn {
namespace {

struct MacroTest : ::testing::Test {
    dispatch::ManualClock clock;
    std::filesystem::path dir = std::filesystem::temp_directory_path() / ("kn-macros-" + std::to_string(::getpid()));
    UserDefaults defaults{dir / "defaults.json", dir / "managed"};
    void TearDown() override { std::filesystem::remove_all(dir); }
};

KeyMacro keys(std::string code, bool shift, bool control, bool alt, bool meta) {
    KeyMacro m = KeyMacro::make(KeyMacro::Kind::keys);
    m.code = std::move(code);
    m.shift = shift, m.control = control, m.alt = alt, m.meta = meta;
    return m;
}

TEST(KeyMacroLabel, Table) {
    EXPECT_EQ(keys("Delete", false, true, true, true).label(), "⌃⌥⌘⌦");
    EXPECT_EQ(keys("KeyT", true, false, false, false).label(), "⇧T");
    EXPECT_EQ(keys("F5", false, false, false, true).label(), "⌘F5");
    EXPECT_EQ(keys("Escape", false, false, true, true).label(), "⌥⌘Esc");
    EXPECT_EQ(keys("Digit1", false, false, false, false).label(), "1");
    EXPECT_EQ(keys("PageUp", false, false, false, false).label(), "PageUp");
    EXPECT_EQ(keys("", true, true, true, true).label(), "");
    auto text = KeyMacro::make(KeyMacro::Kind::text);
    text.code = "KeyA";
    EXPECT_EQ(text.label(), "");
}

TEST_F(MacroTest, StoredListRoundTripAndInPlaceEdits) {
    EXPECT_TRUE(MacroStore(defaults).macros().empty());
    MacroStore store(defaults);
    auto quit = keys("Escape", false, false, true, true);
    quit.name = "Force Quit";
    auto user = KeyMacro::make(KeyMacro::Kind::text);
    user.name = "Admin";
    user.text = "administrator";
    store.put(quit);
    store.put(user);
    quit.name = "Force Quit Apps";
    store.put(quit);  // same id: replaced in place
    MacroStore again(defaults);
    ASSERT_EQ(again.macros().size(), 2u);
    EXPECT_EQ(again.macros()[0], quit);
    EXPECT_EQ(again.macros()[1], user);
    again.remove(quit.id);
    EXPECT_EQ(MacroStore(defaults).macros(), std::vector<KeyMacro>{user});
}

// One element without "meta" (or of another kind) costs only itself.
TEST_F(MacroTest, UnreadableElementsAreSkippedNotTheList) {
    auto good = keys("KeyT", true, false, false, false);
    Json bad = good.json();
    bad.erase("meta");
    Json odd = good.json();
    odd["kind"] = "mouse";
    (void)defaults.set("keyMacros", Json::array({bad, good.json(), odd, 5, Json::object()}));
    kn::testing::LogCapture log;
    MacroStore store(defaults);
    EXPECT_EQ(store.macros(), std::vector<KeyMacro>{good});
    auto lines = log.lines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](auto& l) { return l.find("key macro") != std::string::npos; }), 1);
    (void)defaults.set("keyMacros", "not a list");
    EXPECT_TRUE(MacroStore(defaults).macros().empty());
}

}  // namespace
}  // namespace kn
