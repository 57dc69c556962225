#include "app/ui/dock_menu.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>

using namespace kn::ui;

namespace {
DockEntry entry(std::string id, std::string remoteID, std::string title, std::optional<double> at) {
    return DockEntry{std::move(id), std::move(remoteID), std::move(title), "", at};
}
std::vector<std::string> titles(const std::vector<DockMenuItem>& items) {
    std::vector<std::string> out;
    for (const auto& i : items) out.push_back(i.title);
    return out;
}
}  // namespace

TEST(DockMenu, RecentComputersNewestFirstOnePerIDAtMostEight) {
    EXPECT_EQ(titles(dockMenuItems({entry("a", "111", "Never", std::nullopt)}, {})),
              (std::vector<std::string>{"New Connection\u2026"}));

    std::vector<DockEntry> twelve;
    for (int i = 0; i < 12; ++i) twelve.push_back(entry("e" + std::to_string(i), std::to_string(100 + i),
                                                        "C" + std::to_string(i), 1000.0 + i));
    auto items = dockMenuItems(twelve, {});
    ASSERT_EQ(items.size(), 11u);  // heading, eight computers, separator, new connection
    EXPECT_EQ(items[0].title, "Recent Computers");
    EXPECT_FALSE(items[0].enabled);
    EXPECT_EQ(items[1].title, "C11");
    EXPECT_EQ(items[8].title, "C4");
    EXPECT_EQ(items[9].kind, DockMenuItem::Kind::separator);

    // The same computer saved twice lists once, as the more recently connected entry; equal times keep
    // the book's order.
    auto dupes = dockMenuItems({entry("old", "123", "Office (old)", 10), entry("new", "123", "Office", 20),
                                entry("x", "555", "First", 5), entry("y", "666", "Second", 5)},
                               [](const std::string& id) { return id == "123"; });
    EXPECT_EQ(titles(dupes), (std::vector<std::string>{"Recent Computers", "Office", "First", "Second", "",
                                                       "New Connection\u2026"}));
    EXPECT_TRUE(dupes[1].checked);
    EXPECT_FALSE(dupes[2].checked);
}

TEST(DockMenu, OpeningUsesThePasswordOfTheListedEntry) {
    std::vector<std::string> calls;
    DockMenuSources sources;
    sources.entries = [] {
        return std::vector<DockEntry>{{"first", "123456789", "Office (old)", "p1", 10.0},
                                      {"second", "123456789", "Office", "p2", 20.0}};
    };
    sources.savedPassword = [](const std::string& entryID) -> std::optional<std::string> {
        return entryID == "second" ? "pw-second" : "pw-first";
    };
    sources.connect = [&](const std::string& remote, const std::string& profile, std::optional<std::string> pw) {
        calls.push_back(remote + "|" + profile + "|" + pw.value_or("none"));
    };
    sources.showMain = [&] { calls.push_back("main"); };
    QMenu menu;
    fillDockMenu(&menu, sources);
    auto actions = menu.actions();
    ASSERT_EQ(actions.size(), 4);
    EXPECT_FALSE(actions[0]->isEnabled());
    EXPECT_EQ(actions[1]->text(), "Office");
    actions[1]->trigger();
    actions[3]->trigger();
    EXPECT_EQ(calls, (std::vector<std::string>{"123456789|p2|pw-second", "main"}));
}
