#include "app/ui/session_settings_view.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QSlider>
#include <filesystem>

#include "app/settings/session_settings.h"
#include "app/ui/form_helpers.h"
#include "platform/dispatch/dispatch.h"

using namespace kn::ui;

namespace {

struct SessionTemp {
    std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("kn-session-pane-" + std::to_string(::getpid()));
    std::unique_ptr<kn::UserDefaults> defaults;
    SessionTemp() {
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir / "managed");
        defaults = std::make_unique<kn::UserDefaults>(dir / "defaults.json", dir / "managed");
        kn::SessionSettings::registerDefaults(*defaults);
    }
    ~SessionTemp() { std::filesystem::remove_all(dir); }
};

// The picker beside the row title.
QComboBox* picker(QWidget* root, const QString& title) {
    for (auto* row : root->findChildren<LabeledView*>()) {
        auto labels = row->findChildren<QLabel*>(Qt::FindDirectChildrenOnly);
        if (!labels.isEmpty() && labels.front()->text() == title)
            return row->findChild<QComboBox*>(QString(), Qt::FindDirectChildrenOnly);
    }
    return nullptr;
}

void pick(QComboBox* combo, const QString& label) {
    int index = combo->findText(label);
    QStringList items;
    for (int i = 0; i < combo->count(); ++i) items << combo->itemText(i);
    ASSERT_GE(index, 0) << label.toStdString() << " in " << items.join("|").toStdString();
    combo->setCurrentIndex(index);
    Q_EMIT combo->activated(index);
}

TEST(SessionSettingsView, RelayRowsFollowTheDirectChoiceUntilPicked) {
    SessionTemp temp;
    kn::dispatch::ManualClock clock;
    SessionSettingsView pane(*temp.defaults, {});
    auto* direct = picker(&pane, "Direct connection");
    auto* relay = picker(&pane, "Through the Kestrelon relay");
    pick(direct, "Standard");
    EXPECT_EQ(relay->currentText(), "Standard");
    pick(relay, "Retina");
    EXPECT_EQ(temp.defaults->doubleValue("transmitResolutionRelay"), 2.0);
    EXPECT_EQ(temp.defaults->doubleValue("transmitResolution"), 1.0);
    pick(direct, "Low");
    EXPECT_EQ(relay->currentText(), "Retina");

    auto* teamRow = pane.findChild<QWidget*>("teamRelayRow");
    EXPECT_TRUE(teamRow->isHidden());
    kn::SessionSettings::markTeamRelaysSeen(*temp.defaults);
    clock.runUntilIdle();
    EXPECT_FALSE(teamRow->isHidden());
}

TEST(SessionSettingsView, DataLimitsPostOnlyRealChanges) {
    SessionTemp temp;
    int posted = 0;
    SessionPaneServices services;
    services.dataLimitChanged = [&] { ++posted; };
    SessionSettingsView pane(*temp.defaults, services);
    auto* down = picker(&pane, "Download at most");
    pick(down, "No limit");
    EXPECT_EQ(posted, 0);
    pick(down, "1 Mbit/s");
    pick(down, "1 Mbit/s");
    EXPECT_EQ(posted, 1);
    EXPECT_EQ(temp.defaults->doubleValue("dataLimitDown"), 1e6);
}

TEST(SessionSettingsView, MicrophoneModeAndPriority) {
    SessionTemp temp;
    SessionSettingsView pane(*temp.defaults, {});
    auto* ptt = pane.findChild<QWidget*>("pushToTalkRow");
    EXPECT_TRUE(ptt->isHidden());
    pick(picker(&pane, "Microphone"), "Push to talk");
    EXPECT_FALSE(ptt->isHidden());
    EXPECT_EQ(temp.defaults->string("microphoneMode"), "ptt");
    auto* slider = pane.findChild<QSlider*>("priority");
    EXPECT_EQ(slider->value(), 2);
    slider->setValue(4);
    EXPECT_EQ(temp.defaults->integer("sessionPriority"), 4);
}

TEST(SessionSettingsView, TeamRecordingLockAndRetention) {
    struct Case {
        std::optional<kn::SessionPane::TeamRecording> team;
        int keepDays;
        bool locked;
        std::string retention;
    } cases[] = {
        {kn::SessionPane::TeamRecording{true, 30}, 0, true,
         "Your team keeps recordings for 30 days at most. Older ones go to the Trash."},
        {std::nullopt, 0, false, ""},
        {std::nullopt, 7, false, "Older recordings go to the Trash."},
        {kn::SessionPane::TeamRecording{false, std::nullopt}, 0, false, ""},
    };
    for (auto& c : cases) {
        SessionTemp temp;
        (void)temp.defaults->set("recordingKeepDays", c.keepDays);
        SessionPaneServices services;
        services.teamRecording = [&] { return c.team; };
        SessionSettingsView pane(*temp.defaults, services);
        auto* record = pane.findChild<QCheckBox*>("recordAutomatically");
        EXPECT_EQ(!record->isEnabled(), c.locked);
        EXPECT_EQ(record->isChecked(), c.locked);
        auto* retention = pane.findChild<QLabel*>("retention");
        EXPECT_EQ(retention->isHidden(), c.retention.empty());
        if (!c.retention.empty()) {
            EXPECT_EQ(retention->text().toStdString(), c.retention);
        }
        EXPECT_FALSE(temp.defaults->boolean("recordSessionsAutomatically"));
    }
}

TEST(SessionSettingsView, CacheRowOnlyWithAStore) {
    SessionTemp temp;
    EXPECT_FALSE(SessionSettingsView(*temp.defaults, {}).findChild<QLabel*>("cacheInUse"));
    SessionPaneServices services;
    int emptied = 0;
    std::int64_t bytes = 3'000'000;
    services.cacheUsage = [&](std::function<void(std::int64_t)> done) { done(bytes); };
    services.emptyCache = [&](std::function<void()> done) {
        ++emptied, bytes = 0;
        done();
    };
    SessionSettingsView pane(*temp.defaults, services);
    pane.show();
    EXPECT_EQ(pane.findChild<QLabel*>("cacheInUse")->text(), "In use: 3 MB");
}

}  // namespace
