// The address book's sidebar width: reading and storing, the room beside the list and the inspector,
// and drags measured from the width at mouse-down.

#include "addressbook/sidebar_width.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "platform/defaults/user_defaults.h"

namespace kn {
namespace {

struct Sidebar : ::testing::Test {
    std::filesystem::path home = std::filesystem::temp_directory_path() / ("kn-sidebar-" + std::to_string(::getpid()));
    UserDefaults defaults{home / "defaults.json", home / "managed"};
    ~Sidebar() override { std::filesystem::remove_all(home); }
};

TEST_F(Sidebar, StoredWidths) {
    EXPECT_EQ(storedSidebarWidth(defaults), 210);
    struct Case {
        Json stored;
        double read;
    } cases[] = {{100, 160}, {1000, 400}, {0, 210}, {-20, 210}, {250.4, 250.4}, {"wide", 210}, {Json::array(), 210}};
    for (const auto& c : cases) {
        (void)defaults.set("addressBookSidebarWidth", c.stored);
        EXPECT_EQ(storedSidebarWidth(defaults), c.read) << c.stored.dump();
    }
    for (auto [given, kept] : {std::pair{210.5, 211.0}, {399.6, 400.0}, {120.0, 160.0}}) {
        setSidebarWidth(defaults, given);
        EXPECT_EQ(defaults.doubleValue("addressBookSidebarWidth"), kept);
        EXPECT_EQ(storedSidebarWidth(defaults), kept);
    }
}

TEST_F(Sidebar, RoomBesideTheListAndTheInspector) {
    struct Case {
        double view;
        bool wants;
        double asked;
        SidebarLayout laid;
    } cases[] = {
        {1200, false, 210, {false, 831, 210}},
        {500, false, 210, {false, 131, 160}},   // no room: the minimum wins
        {829, true, 500, {false, 460, 400}},    // the inspector would leave less than 160
        {830, true, 300, {true, 160, 160}},
        {700, false, 380, {false, 331, 331}},
    };
    for (const auto& c : cases) {
        auto l = layoutSidebar(c.view, c.wants, c.asked);
        EXPECT_EQ(l.inspector, c.laid.inspector) << c.view;
        EXPECT_EQ(l.room, c.laid.room) << c.view;
        EXPECT_EQ(l.width, c.laid.width) << c.view;
    }
}

TEST_F(Sidebar, DragsAreMeasuredFromTheWidthAtMouseDown) {
    SidebarDrag drag;
    EXPECT_FALSE(drag.dragged(10, 500));
    EXPECT_FALSE(drag.mouseUp(defaults, 300));  // no mouse-down on the edge: nothing stored
    EXPECT_FALSE(defaults.object("addressBookSidebarWidth"));
    drag.mouseDown(210, 100);
    EXPECT_EQ(drag.dragged(40, 500), 160);    // proposes 150
    EXPECT_EQ(drag.dragged(340, 500), 400);   // proposes 450
    EXPECT_EQ(drag.dragged(1000, 500), 400);  // far past the maximum ...
    EXPECT_EQ(drag.dragged(289.5, 500), 400); // ... and back: still 400 (399.5 rounds to 400)
    EXPECT_EQ(drag.dragged(289, 500), 399);
    EXPECT_EQ(drag.dragged(270, 300), 300);   // proposes 380 with a room of 300
    EXPECT_TRUE(drag.mouseUp(defaults, 380.4));
    EXPECT_EQ(defaults.doubleValue("addressBookSidebarWidth"), 380);
    EXPECT_FALSE(drag.mouseUp(defaults, 200));
    EXPECT_EQ(defaults.doubleValue("addressBookSidebarWidth"), 380);
}

}  // namespace
}  // namespace kn
