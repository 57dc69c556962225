#include "app/ui/access_settings_view.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <filesystem>
#include <fstream>

using namespace kn::ui;

namespace {

struct Temp {
    std::filesystem::path dir = std::filesystem::temp_directory_path() / ("kn-access-pane-" + std::to_string(::getpid()));
    std::unique_ptr<kn::UserDefaults> defaults;
    explicit Temp(const std::string& managed = "") {
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir / "managed");
        if (!managed.empty()) std::ofstream(dir / "managed" / "org.json") << managed;
        defaults = std::make_unique<kn::UserDefaults>(dir / "defaults.json", dir / "managed");
    }
    ~Temp() { std::filesystem::remove_all(dir); }
};

QStringList shown(QWidget* editor) {
    QStringList out;
    for (auto* label : editor->findChildren<QLabel*>("entry"))
        if (!label->isHidden()) out << label->text();
    return out;
}

TEST(AccessSettingsView, BlockListTypedInGroups) {
    Temp temp;
    AccessSettingsView pane(*temp.defaults, {});
    auto* editor = pane.findChild<AccessListEditor*>("accessBlocklist");
    QTest::keyClicks(editor->field(), " 123 456 789 ");
    QTest::keyClick(editor->field(), Qt::Key_Return);
    EXPECT_EQ(temp.defaults->stringArray("accessBlocklist"), std::vector<std::string>{"123456789"});
    EXPECT_EQ(shown(editor), QStringList{"123 456 789"});
    EXPECT_TRUE(editor->findChild<QLabel*>("desktopcomputer"));
    QTest::keyClicks(editor->field(), "123456789");
    QTest::keyClick(editor->field(), Qt::Key_Return);
    EXPECT_TRUE(editor->field()->text().isEmpty());
    EXPECT_EQ(editor->entries().size(), 1u);
    QTest::keyClicks(editor->field(), "   ");
    for (auto* b : editor->findChildren<QPushButton*>()) {
        if (b->text() == "Add") {
            EXPECT_FALSE(b->isEnabled());
        }
    }
}

TEST(AccessSettingsView, OtherPartsSectionsOnlyWithTheirMakers) {
    Temp temp;
    AccessSettingsView bare(*temp.defaults, {});
    for (const char* title : {"In this network", "Supporters", "Relay"}) EXPECT_FALSE(bare.findChild<QWidget*>(title));
    AccessSettingsView full(*temp.defaults, {},
                            {[] { return new QLabel("lan"); }, nullptr, [] { return new QLabel("relay"); }});
    EXPECT_TRUE(full.findChild<QWidget*>("In this network"));
    EXPECT_FALSE(full.findChild<QWidget*>("Supporters"));
    EXPECT_TRUE(full.findChild<QWidget*>("Relay"));
}

TEST(AccessSettingsView, AllowListOnlyInAllowlistMode) {
    Temp temp;
    AccessSettingsView pane(*temp.defaults, {});
    auto* allow = pane.findChild<AccessListEditor*>("accessAllowlist");
    EXPECT_TRUE(allow->isHidden());
    auto* mode = pane.findChild<QComboBox*>("accessMode");
    mode->setCurrentIndex(1);
    Q_EMIT mode->activated(1);
    EXPECT_FALSE(allow->isHidden());
    EXPECT_EQ(temp.defaults->string("accessMode"), "allowlist");
    EXPECT_FALSE(pane.findChild<QWidget*>("managedNote"));
}

TEST(AccessSettingsView, ForcedListsShowTheNote) {
    Temp temp(R"({"allowedTeamDomains": ["corp.example"], "showOnlineStatus": false})");
    AccessSettingsView pane(*temp.defaults, {});
    auto* domains = pane.findChild<AccessListEditor*>("allowedTeamDomains");
    EXPECT_FALSE(domains->field());
    EXPECT_TRUE(domains->findChild<QWidget*>("managedNote"));
    EXPECT_EQ(shown(domains), QStringList{"corp.example"});
    for (auto* b : domains->findChildren<QPushButton*>()) EXPECT_FALSE(b->isEnabled());
    // The pane's top note for a forced managed key.
    bool topNote = false;
    for (auto* note : pane.findChildren<QWidget*>("managedNote")) topNote |= note->parentWidget() == &pane;
    EXPECT_TRUE(topNote);
    for (auto* box : pane.findChildren<QCheckBox*>()) {
        if (box->text() == "Show whether this computer is online") {
            EXPECT_FALSE(box->isEnabled());
        } else if (box->text() == "Log support I give (outgoing sessions)") {
            EXPECT_TRUE(box->isEnabled());
        }
    }
}

TEST(AccessSettingsView, OnlyOnlineStatusForcedGivesNoTopNote) {
    Temp temp(R"({"showOnlineStatus": false})");
    AccessSettingsView pane(*temp.defaults, {});
    for (auto* note : pane.findChildren<QWidget*>("managedNote")) EXPECT_NE(note->parentWidget(), &pane);
}

}  // namespace
