#include "app/ui/settings_window.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <filesystem>
#include <fstream>

#include "app/foundation/feature_usage.h"
#include "app/ui/form_helpers.h"
#include "app/ui/general_settings.h"
#include "testing/main_loop.h"

using namespace kn::ui;

namespace {

struct WindowTemp {
    std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                ("kn-settings-window-" + std::to_string(::getpid()));
    explicit WindowTemp(const std::string& managed = "") {
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir / "managed");
        if (!managed.empty()) std::ofstream(dir / "managed" / "profile.json") << managed;
        defaults = std::make_unique<kn::UserDefaults>(dir / "defaults.json", dir / "managed");
        usage = std::make_unique<kn::FeatureUsage>(
            kn::FeatureUsage::Options{.file = dir / "usage.json", .defaults = defaults.get()});
    }
    ~WindowTemp() {
        usage.reset();
        std::filesystem::remove_all(dir);
    }
    std::unique_ptr<kn::UserDefaults> defaults;
    std::unique_ptr<kn::FeatureUsage> usage;
};

class FakeUpdater : public AppUpdater {
public:
    bool check = true, install = true;
    int backgroundChecks = 0;
    bool automaticallyChecksForUpdates() const override { return check; }
    void setAutomaticallyChecksForUpdates(bool on) override { check = on; }
    bool automaticallyDownloadsUpdates() const override { return install; }
    void setAutomaticallyDownloadsUpdates(bool on) override { install = on; }
    bool canCheckForUpdates() const override { return true; }
    void checkForUpdatesInBackground() override { ++backgroundChecks; }
    std::string automaticCheckKey() const override { return "UpdaterAutomaticChecks"; }
    std::string automaticInstallKey() const override { return "UpdaterAutomaticInstalls"; }
};

template <class T>
T* named(QWidget* root, const QString& text) {
    for (T* w : root->findChildren<T*>())
        if (w->text() == text) return w;
    return nullptr;
}

}  // namespace

TEST(SettingsWindow, RemembersTheTabAndFollowsTheAdministratorAndOpenSettings) {
    WindowTemp temp;
    SettingsWindow settings(*temp.defaults);
    for (const char* pane : {"access", "account", "team", "ai"}) settings.addPane(pane, [] { return new QWidget; });
    settings.show();
    SettingsTabs* tabs = settings.tabs();
    ASSERT_NE(tabs, nullptr);
    EXPECT_EQ(tabs->tabNames(), (std::vector<std::string>{"general", "access", "account", "ai"}));
    EXPECT_EQ(tabs->currentTab(), "general");
    EXPECT_EQ(settings.window()->windowTitle(), "General");

    tabs->tabWidget()->setCurrentIndex(2);
    EXPECT_EQ(*temp.defaults->string("settingsTab"), "account");

    settings.setAdminSignedIn(true);
    EXPECT_EQ(tabs->tabNames(), (std::vector<std::string>{"general", "access", "account", "team", "ai"}));
    EXPECT_EQ(tabs->currentTab(), "account");

    temp.defaults->set("settingsTab", "ai");  // as opening the settings at a tab does
    EXPECT_TRUE(kn::testing::runUntil([&] { return tabs->currentTab() == "ai"; }));

    settings.window()->close();  // closing discards the panes; opening again shows the same tab
    EXPECT_TRUE(kn::testing::runUntil([&] { return settings.window() == nullptr; }));
    settings.show();
    EXPECT_EQ(settings.tabs()->currentTab(), "ai");
}

TEST(GeneralPane, FreshUserShowsTheDefaultsAndCaptionsFollowTheChoices) {
    WindowTemp temp;
    int appearanceApplied = 0;
    SettingsServices services;
    services.defaults = temp.defaults.get();
    services.usage = temp.usage.get();
    services.applyAppearance = [&] { ++appearanceApplied; };
    SettingsView pane(services);
    for (const char* text : {"Remember where the session banner is",
                             "Keep running in the tray when the window is closed", "Show notifications",
                             "Share anonymous usage counts", "Receive beta versions", "Start Kestrelon at login"})
        EXPECT_NE(named<QCheckBox>(&pane, text), nullptr) << text;
    EXPECT_TRUE(named<QCheckBox>(&pane, "Keep running in the tray when the window is closed")->isChecked());
    EXPECT_TRUE(named<QCheckBox>(&pane, "Show notifications")->isChecked());
    EXPECT_FALSE(named<QCheckBox>(&pane, "Remember where the session banner is")->isChecked());
    // No update framework: its toggles and status row are left out; no login item: its toggle is off.
    EXPECT_EQ(named<QCheckBox>(&pane, "Check for updates automatically"), nullptr);
    EXPECT_FALSE(named<QCheckBox>(&pane, "Start Kestrelon at login")->isEnabled());

    auto combos = pane.findChildren<QComboBox*>();
    ASSERT_EQ(combos.size(), 3);
    EXPECT_EQ(combos[0]->currentText(), "System");
    EXPECT_EQ(combos[1]->currentText(), "After 10 seconds");
    EXPECT_EQ(combos[2]->currentText(), "A circle on the screen");

    combos[0]->setCurrentIndex(2);
    EXPECT_EQ(*temp.defaults->string("appearance"), "dark");
    EXPECT_EQ(appearanceApplied, 1);
    combos[1]->setCurrentIndex(0);
    EXPECT_EQ(temp.defaults->integer("bannerShrinkAfter"), -1);
    combos[2]->setCurrentIndex(1);
    EXPECT_EQ(*temp.defaults->string("bannerWhenSmall"), "menubar");
    EXPECT_NE(named<QLabel>(&pane, QString::fromStdString(smallBannerCaption("menubar"))), nullptr);

    auto* keep = named<QCheckBox>(&pane, "Keep running in the tray when the window is closed");
    keep->setChecked(false);
    EXPECT_FALSE(temp.defaults->boolean("showMenuBarItem"));
    EXPECT_NE(named<QLabel>(&pane, QString::fromStdString(autostartCaption(false))), nullptr);
    EXPECT_EQ(pane.findChildren<SettingsForm*>().front()->size(), QSize(settingsPaneWidth, settingsPaneHeight));
}

TEST(GeneralPane, ForcedKeysAreDisabledShowingTheForcedValue) {
    WindowTemp temp(R"({"showMenuBarItem": false, "shareUsageCounts": false, "UpdaterAutomaticChecks": true,
                  "UpdaterAutomaticInstalls": true})");
    FakeUpdater updater;
    SettingsServices services;
    services.defaults = temp.defaults.get();
    services.usage = temp.usage.get();
    services.updater = &updater;
    SettingsView pane(services);
    auto* keep = named<QCheckBox>(&pane, "Keep running in the tray when the window is closed");
    EXPECT_FALSE(keep->isEnabled());
    EXPECT_FALSE(keep->isChecked());
    EXPECT_FALSE(named<QCheckBox>(&pane, "Share anonymous usage counts")->isEnabled());
    EXPECT_FALSE(named<QCheckBox>(&pane, "Check for updates automatically")->isEnabled());
    EXPECT_FALSE(named<QCheckBox>(&pane, "Download and install updates automatically")->isEnabled());
}

TEST(UpdateSection, SwitchesCaptionAndTheOwnConnectionFollowingBeta) {
    WindowTemp temp;
    FakeUpdater updater;
    int checks = 0;
    UpdateSettings section(*temp.defaults, &updater, [&] { ++checks; }, false);
    auto* check = named<QCheckBox>(&section, "Check for updates automatically");
    auto* install = named<QCheckBox>(&section, "Download and install updates automatically");
    auto* own = named<QCheckBox>(&section, "Use the new connection (beta)");
    EXPECT_NE(named<QLabel>(&section, QString::fromStdString(updateStatusCaption(true, true))), nullptr);

    check->setChecked(false);
    EXPECT_FALSE(updater.check);
    EXPECT_FALSE(install->isEnabled());
    EXPECT_TRUE(install->isChecked());  // disabled, its value unchanged
    EXPECT_NE(named<QLabel>(&section, "Use Kestrelon \u2192 Check for Updates\u2026 to update."), nullptr);

    EXPECT_FALSE(own->isChecked());
    named<QCheckBox>(&section, "Receive beta versions")->setChecked(true);
    EXPECT_TRUE(own->isChecked());
    EXPECT_EQ(updater.backgroundChecks, 1);
    EXPECT_FALSE(temp.defaults->object("ownTransportSwitch").has_value());
    own->setChecked(false);
    EXPECT_EQ(temp.defaults->object("ownTransportSwitch"), kn::Json(false));

    named<QPushButton>(&section, "Check Now")->click();
    EXPECT_EQ(checks, 1);

    UpdateSettings offByServer(*temp.defaults, nullptr, {}, true);
    EXPECT_FALSE(named<QCheckBox>(&offByServer, "Use the new connection (beta)")->isEnabled());
    EXPECT_NE(named<QLabel>(&offByServer, "Switched off by the Kestrelon server for now."), nullptr);
}

TEST(ServerSectionView, RefusesPlainHttpElsewhereAndAppliesTrimmedAddresses) {
    WindowTemp temp;
    int restarts = 0;
    ServerSection section(*temp.defaults, [] { return std::string("https://api.kestrelon.app"); },
                          [&] { ++restarts; });
    EXPECT_EQ(section.field()->placeholderText(), "https://api.kestrelon.app");
    section.field()->setText("http://support.example.com");
    section.apply();
    EXPECT_EQ(restarts, 0);
    EXPECT_FALSE(temp.defaults->object("serverURL").has_value());
    EXPECT_EQ(section.field()->text(), "http://support.example.com");  // kept as typed
    section.field()->setText("  https://support.example.com ");
    section.apply();
    EXPECT_EQ(restarts, 1);
    EXPECT_EQ(*temp.defaults->string("serverURL"), "https://support.example.com");
}

TEST(AutostartSection, LoginItemStateAndItsFailure) {
    WindowTemp temp;
    bool enabled = false;
    LoginItemControl control{
        .setLoginItem = [&](bool on) -> std::optional<std::string> {
            if (on) return std::string("The autostart folder cannot be written.");
            enabled = false;
            return std::nullopt;
        },
        .isLoginItemEnabled = [&] { return enabled; },
        .refreshLoginItemState = [] {},
    };
    AutostartSettings section(*temp.defaults, control, true);
    auto* atLogin = named<QCheckBox>(&section, "Start Kestrelon at login");
    auto* hidden = named<QCheckBox>(&section, "Start in background (tray only)");
    EXPECT_TRUE(hidden->isChecked());  // on when absent
    EXPECT_FALSE(hidden->isEnabled());
    atLogin->click();  // fails: back to off, with the reason
    auto* error = named<QLabel>(&section, "The autostart folder cannot be written.");
    ASSERT_NE(error, nullptr);
    EXPECT_TRUE(kn::testing::runUntil([&] { return !atLogin->isChecked(); }));

    enabled = true;
    section.refresh();
    EXPECT_TRUE(kn::testing::runUntil([&] { return atLogin->isChecked() && hidden->isEnabled(); }));
    section.setShowMenuBar(false);
    EXPECT_FALSE(hidden->isEnabled());
}
