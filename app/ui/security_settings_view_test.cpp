// The Security pane offscreen with a real defaults file and managed folder.

#include "app/ui/security_settings_view.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTimeEdit>

#include <filesystem>
#include <fstream>

namespace kn::ui {
namespace {

struct Pane {
    dispatch::ManualClock clock;
    std::filesystem::path dir;
    std::unique_ptr<UserDefaults> defaults;
    explicit Pane(const std::string& managed = "") {
        dir = std::filesystem::temp_directory_path() / ("kn-security-" + std::to_string(::getpid()));
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir / "managed");
        if (!managed.empty()) std::ofstream(dir / "managed" / "org.json") << managed;
        defaults = std::make_unique<UserDefaults>(dir / "defaults.json", dir / "managed");
    }
    ~Pane() { std::filesystem::remove_all(dir); }
};

bool topNote(QWidget& pane) {
    return pane.findChild<QWidget*>("managedNote") != nullptr;
}

TEST(SecurityPane, DaysTimesAndTexts) {
    using namespace SecurityPane;
    EXPECT_EQ(selectedDays(std::string("7, 1,1, 9")), (std::vector<int>{1, 7}));
    EXPECT_EQ(toggledDays(std::string("7, 1,1, 9"), 5), "1,5,7");
    EXPECT_EQ(toggledDays(std::string("abc"), 6), "1,2,3,4,5,6");
    EXPECT_EQ(toggledDays(std::string("0,8"), 1), "2,3,4,5");
    EXPECT_EQ(toggledDays(std::string("3"), 3), "");  // no day, not the default
    EXPECT_TRUE(selectedDays(std::string("")).empty());
    EXPECT_EQ(timeText(shownMinutes(std::string("7:5"), 420)), "07:05");
    for (const char* bad : {"25:00", "7", "7:30:00"}) EXPECT_EQ(shownMinutes(std::string(bad), 420), 420) << bad;
    EXPECT_EQ(timeText(0), "00:00");
    EXPECT_EQ(printGrantsText(1), "1 computer prints here without asking");
    EXPECT_EQ(printGrantsText(3), "3 computers print here without asking");
    EXPECT_EQ(knownKeysText(2, 1), "Known computers: 2 · known technicians: 1");
}

TEST(SecurityPane, LocksFollowTheManagedFolder) {
    {
        Pane p(R"({"clearClipboardAtEnd": false})");
        SecuritySettingsView view(*p.defaults, {});
        EXPECT_FALSE(topNote(view));
        EXPECT_FALSE(view.findChild<QCheckBox*>("clearClipboardAtEnd")->isEnabled());
        EXPECT_FALSE(view.findChild<QCheckBox*>("clearClipboardAtEnd")->isChecked());
        EXPECT_TRUE(view.findChild<QComboBox*>("tunnelScope")->isEnabled());
    }
    {
        Pane p(R"({"tunnelScope": "mac"})");
        SecuritySettingsView view(*p.defaults, {});
        EXPECT_TRUE(topNote(view));
        EXPECT_FALSE(view.findChild<QComboBox*>("tunnelScope")->isEnabled());
        EXPECT_EQ(view.findChild<QComboBox*>("tunnelScope")->currentData().toString(), "mac");
    }
    {
        Pane p(R"({"allowUnattendedAccess": false})");
        (void)p.defaults->set("unattendedHoursOn", true);
        (void)p.defaults->set("unattendedDays", "6");
        SecuritySettingsView view(*p.defaults, {});
        EXPECT_FALSE(view.findChild<QCheckBox*>("unattendedHoursOn")->isEnabled());
        EXPECT_FALSE(view.findChild<QPushButton*>("day6")->isEnabled());
        EXPECT_TRUE(view.findChild<QPushButton*>("day6")->isChecked());
        EXPECT_FALSE(view.findChild<QTimeEdit*>("unattendedFrom")->isEnabled());
    }
}

TEST(SecurityPane, DefaultsDaysAndTimesWriteAtOnce) {
    Pane p;
    auto& d = *p.defaults;
    (void)d.set("unattendedHoursOn", true);
    (void)d.set("unattendedDays", "7, 1,1, 9");
    (void)d.set("unattendedFrom", "7:5");
    (void)d.set("unattendedTo", "x");
    SecuritySettingsView view(d, {});
    EXPECT_EQ(view.findChild<QComboBox*>("lockOnSessionEnd")->currentData().toString(), "locked");
    EXPECT_TRUE(view.findChild<QCheckBox*>("clearClipboardAtEnd")->isChecked());
    EXPECT_TRUE(view.findChild<QPushButton*>("day1")->isChecked());
    EXPECT_TRUE(view.findChild<QPushButton*>("day7")->isChecked());
    EXPECT_FALSE(view.findChild<QPushButton*>("day5")->isChecked());
    view.findChild<QPushButton*>("day5")->click();
    EXPECT_EQ(d.string("unattendedDays"), "1,5,7");
    EXPECT_TRUE(view.findChild<QPushButton*>("day5")->isChecked());
    auto* from = view.findChild<QTimeEdit*>("unattendedFrom");
    EXPECT_EQ(from->time(), QTime(7, 5));
    EXPECT_EQ(view.findChild<QTimeEdit*>("unattendedTo")->time(), QTime(19, 0));
    view.findChild<QTimeEdit*>("unattendedTo")->setTime(QTime(0, 0));
    EXPECT_EQ(d.string("unattendedTo"), "00:00");
    from->setTime(QTime(7, 6));
    EXPECT_EQ(d.string("unattendedFrom"), "07:06");
}

TEST(SecurityPane, HideScreenPrintGrantsAndForgetAll) {
    Pane p;
    auto& d = *p.defaults;
    (void)d.set("printJobsWithoutAsking", true);
    (void)d.set("printJobsWithoutAskingFrom", Json{{"a", "P1"}, {"b", "P2"}, {"c", "P3"}});
    bool sessions = false, hidden = false;
    std::size_t pinned = 2;
    int forgets = 0;
    SecurityPaneServices s;
    s.hasSessions = [&] { return sessions; };
    s.screenHidden = [&] { return hidden; };
    s.setScreenHidden = [&](bool on) { hidden = on && sessions; };
    s.pinnedCount = [&](const std::string& role) { return role == "host" ? pinned : 0; };
    s.forgetAllKeys = [&] { ++forgets, pinned = 0; };
    s.confirmForget = [](QWidget*) { return true; };
    SecuritySettingsView view(d, s);

    auto* hide = view.findChild<QCheckBox*>("hideScreen");
    EXPECT_FALSE(hide->isEnabled());
    sessions = true;
    p.clock.advance(std::chrono::seconds(1));
    EXPECT_TRUE(hide->isEnabled());
    hide->click();
    EXPECT_TRUE(hidden);
    hidden = false;  // shown again from the session banner
    p.clock.advance(std::chrono::seconds(1));
    EXPECT_FALSE(hide->isChecked());

    auto* grants = view.findChild<QWidget*>("printGrants");
    ASSERT_NE(grants, nullptr);
    EXPECT_NE(grants->findChild<QLabel*>()->text().indexOf("3 computers print here without asking"), -1);
    grants->findChild<QPushButton*>("askAgain")->click();
    EXPECT_FALSE(d.dictionary("printJobsWithoutAskingFrom"));
    EXPECT_TRUE(d.boolean("printJobsWithoutAsking"));
    EXPECT_TRUE(grants->isHidden());

    auto* forget = view.findChild<QPushButton*>("forgetAll");
    EXPECT_EQ(forget->text(), "Forget All…");
    EXPECT_TRUE(forget->isEnabled());
    forget->click();
    EXPECT_EQ(forgets, 1);
    EXPECT_EQ(view.findChild<QLabel*>("knownKeys")->text(), "Known computers: 0 · known technicians: 0");
    EXPECT_FALSE(forget->isEnabled());
}

}  // namespace
}  // namespace kn::ui
