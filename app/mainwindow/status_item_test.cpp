#include "app/mainwindow/status_item.h"

#include <gtest/gtest.h>

using namespace kn;
using namespace std::chrono_literals;

namespace {
std::vector<std::string> titles(const std::vector<MenuRow>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r.separator ? "-" : r.title);
    return out;
}
const MenuRow* find(const std::vector<MenuRow>& rows, const std::string& title) {
    for (const auto& r : rows)
        if (r.title == title) return &r;
    return nullptr;
}
}  // namespace

TEST(StatusItem, DurationText) {
    EXPECT_EQ(durationText(false, 3725), "1:02");
    EXPECT_EQ(durationText(true, 3725), "1:02:05");
    EXPECT_EQ(durationText(false, 90000), "25:00");
    EXPECT_EQ(durationText(true, -4), "0:00:00");
}

TEST(StatusItem, LookFollowsSessionsVPNAndTheClockSetting) {
    StatusFacts f;
    f.status = StatusFacts::Status::online;
    f.unattendedEnabled = true;
    auto look = statusLook(f);
    EXPECT_EQ(look.symbol, "display");
    EXPECT_EQ(look.title, "");
    EXPECT_EQ(look.tooltip, "Kestrelon");
    EXPECT_FALSE(look.clockRuns);
    EXPECT_EQ(statusMenuLine(f), "Ready · unattended access on");

    f.viewers.push_back({"123 456 789", "123456789", false, 0, false});  // still connecting
    look = statusLook(f);
    EXPECT_EQ(look.symbol, "display.and.arrow.down");
    EXPECT_EQ(look.title, "");
    EXPECT_EQ(titles(statusMenu(f, {}))[3], "123 456 789");

    f.viewers[0] = {"Studio", "111", true, 65, false};
    f.viewers.push_back({"Office", "222", true, 3725, false});
    look = statusLook(f);
    EXPECT_EQ(look.title, "1:02");  // the last with time
    EXPECT_EQ(look.clockInterval, 10s);
    f.viewers[0].front = true;
    f.showsSeconds = true;
    look = statusLook(f);
    EXPECT_EQ(look.title, "0:01:05");
    EXPECT_EQ(look.clockInterval, 1s);
    f.showsTime = false;
    EXPECT_FALSE(statusLook(f).clockRuns);
    EXPECT_EQ(titles(statusMenu(f, {}))[3], "Studio — 0:01:05");  // the menu keeps its times

    f.noticed = {{"Ada (Example IT)", true, 120.0, {}, {}}, {"Bob", false, std::nullopt, {}, {}}};
    look = statusLook(f);
    EXPECT_EQ(look.badge, 2);
    EXPECT_EQ(look.tooltip, "Kestrelon – 2 technicians are connected to this computer");
    EXPECT_EQ(statusMenuLine(f), "2 sessions active");
    f.vpnOn = true;
    f.showsTime = true;
    look = statusLook(f);
    EXPECT_EQ(look.title, "VPN · 0:01:05");
    EXPECT_EQ(look.tooltip, "Kestrelon – a private network (VPN) with this computer is on\nVPN · 0:01:05");
}

TEST(StatusItem, MenuRowsAndTheirActions) {
    StatusFacts f;
    std::vector<std::string> done;
    StatusActions a;
    a.showMain = [&] { done.push_back("main"); };
    a.copyID = [&](const std::string& id) { done.push_back("copy " + id); };
    a.openConnectLink = [&](const std::string& l) { done.push_back(l); };
    a.endHostSession = [&](std::size_t i) { done.push_back("end " + std::to_string(i)); };
    a.setScreenHidden = [&](bool h) { done.push_back(h ? "hide" : "show"); };
    auto rows = statusMenu(f, a);
    EXPECT_EQ(rows[0].title, "Kestrelon");
    EXPECT_FALSE(find(rows, "Copy ID")->enabled);
    EXPECT_EQ(find(rows, "Recent Computers"), nullptr);

    f.hostID = "123456789";
    auto t0 = std::chrono::system_clock::time_point{} + 1000h;
    for (int i = 0; i < 12; ++i) f.saved.push_back({"pc" + std::to_string(i), std::to_string(100 + i), t0 + std::chrono::hours(i % 6)});
    f.saved.push_back({"never", "999", std::nullopt});
    f.noticed = {{"Ada", true, 61.0, std::string("10.9.0.1"), std::string("10.9.0.2")}};
    rows = statusMenu(f, a);
    EXPECT_EQ(rows[0].title, "ID 123 456 789");
    const MenuRow* recent = find(rows, "Recent Computers");
    ASSERT_NE(recent, nullptr);
    // Newest first, equal dates in address-book order; eight of twelve; never the undated one.
    EXPECT_EQ(titles(recent->submenu), (std::vector<std::string>{"pc5", "pc11", "pc4", "pc10", "pc3", "pc9", "pc2", "pc8"}));
    recent->submenu[0].action();
    EXPECT_TRUE(find(rows, "Ada — connected for 0:01") != nullptr);
    EXPECT_TRUE(find(rows, "Private network: this computer 10.9.0.1 · 10.9.0.2") != nullptr);
    find(rows, "Hide My Screen")->action();
    find(rows, "End session with Ada")->action();
    find(rows, "Copy ID")->action();
    find(rows, "New Connection…")->action();
    EXPECT_FALSE(find(rows, "Quit Kestrelon")->enabled);  // no action given
    EXPECT_EQ(done, (std::vector<std::string>{"kestrelon://connect/105", "hide", "end 0", "copy 123456789", "main"}));
}
