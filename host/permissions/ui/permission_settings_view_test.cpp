#include "host/permissions/ui/permission_settings_view.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <filesystem>
#include <fstream>

#include "host/permissions/counting_keychain.h"

namespace kn::ui {
namespace {

class SectionsTest : public ::testing::Test {
protected:
    dispatch::ManualClock clock;
    std::filesystem::path dir = std::filesystem::temp_directory_path() / ("kn-sections-" + std::to_string(::getpid()));
    std::unique_ptr<UserDefaults> defaults;
    testing::CountingKeychain keychain;
    void SetUp() override {
        std::filesystem::create_directories(dir / "managed");
        defaults = std::make_unique<UserDefaults>(dir / "defaults.json", dir / "managed");
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    template <class T>
    static std::vector<QString> texts(QWidget* root) {
        std::vector<QString> out;
        for (auto* w : root->findChildren<T*>()) out.push_back(w->text());
        return out;
    }
};

TEST_F(SectionsTest, ProfilesSectionOnEmptyDefaultsAndItsCaptions) {
    PermissionProfilesSection section(*defaults);
    auto* picker = section.findChild<QComboBox*>("profile");
    ASSERT_EQ(picker->count(), 5);
    EXPECT_EQ(picker->currentText(), "Standard");
    EXPECT_EQ(section.findChild<QComboBox*>("prompt")->currentText(), "Standard");
    EXPECT_EQ(section.findChild<QComboBox*>("supporters")->currentText(), "Unattended access");

    struct Case {
        const char* id;
        const char* caption;
        bool switchesOn;
    };
    for (auto c : std::vector<Case>{{PermissionProfile::kViewID, "Only seeing the screen.", false},
                                    {PermissionProfile::kRestrictedID, "Mouse and keyboard, clipboard and drawing only.",
                                     false},
                                    {PermissionProfile::kFullID, "Everything this computer allows.", true}}) {
        section.model().selected = c.id;
        section.refresh();
        EXPECT_EQ(section.findChild<QLabel*>("fixedCaption")->text(), c.caption);
        EXPECT_FALSE(section.findChild<QPushButton*>("minus")->isEnabled());
        for (auto* box : section.findChildren<QCheckBox*>()) {
            if (box->objectName() == "use") continue;
            EXPECT_FALSE(box->isEnabled());
            if (box->text() == "Run commands in a terminal") {
                EXPECT_EQ(box->isChecked(), c.switchesOn);
            }
        }
    }
    // Plus on Full access: a new profile of its own, all on, editable and removable.
    section.findChild<QPushButton*>("plus")->click();
    auto* made = section.model().selectedProfile();
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->name, "New profile");
    EXPECT_EQ(made->permissions, SessionPermissions{});
    EXPECT_TRUE(section.findChild<QPushButton*>("minus")->isEnabled());
    section.findChild<QPushButton*>("minus")->click();
    EXPECT_EQ(section.model().selected, PermissionProfile::kStandardID);
    EXPECT_EQ(PermissionProfile::all(*defaults).size(), 5u);
}

TEST_F(SectionsTest, ManagedFileHidesRowsAndLocksTheSessionEndChoice) {
    std::ofstream(dir / "managed" / "policy.json") << R"({"allowFileTransfer": false, "lockOnSessionEnd": true})";
    UserDefaults managed(dir / "defaults.json", dir / "managed");
    PermissionProfilesSection section(managed);
    for (auto& text : texts<QCheckBox>(&section)) EXPECT_NE(text, "Transfer and browse files");
    EXPECT_FALSE(section.findChild<QComboBox*>("lockOnEnd")->isEnabled());
}

TEST_F(SectionsTest, LastProfileOnStaysOn) {
    for (auto* id : {PermissionProfile::kFullID, PermissionProfile::kViewID, PermissionProfile::kRestrictedID,
                     PermissionProfile::kUnattendedID})
        ASSERT_TRUE(PermissionProfile::setEnabled(*defaults, id, false));
    PermissionProfilesSection section(*defaults);
    EXPECT_FALSE(section.findChild<QCheckBox*>("use")->isEnabled());
    EXPECT_EQ(section.findChild<QLabel*>("useCaption")->text(), "The last profile that is on stays on.");
}

TEST_F(SectionsTest, PasswordsSectionAndTheSheetRules) {
    UnattendedPasswords passwords(*defaults, keychain);
    std::string id;
    std::vector<bool> enabled;
    UnattendedPasswordsSection section(*defaults, passwords, keychain,
                                       {[&] { return id; }, [&](bool on) { enabled.push_back(on); }});
    ASSERT_EQ(section.findChildren<QWidget*>("passwordRow").size(), 1);
    EXPECT_NE(section.findChild<QLabel*>("notSet"), nullptr);
    EXPECT_EQ(section.findChild<QPushButton*>("remove"), nullptr);
    EXPECT_FALSE(section.findChild<QPushButton*>("addPassword")->isEnabled());
    EXPECT_EQ(enabled.back(), false);

    struct Case {
        const char* label;
        const char* password;
        const char* again;
        bool can;
    };
    for (auto c : std::vector<Case>{{"  Helpdesk\t", "0123456789", "0123456789", true},
                                    {"Helpdesk", "012345678", "012345678", false},
                                    {" \u3000 ", "0123456789", "0123456789", false},
                                    {"Desk", "Abcdefghij", "abcdefghij", false},
                                    {"Desk", "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9",
                                     "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9", true}})
        EXPECT_EQ(UnattendedPasswordsModel::canAdd(c.label, c.password, c.again), c.can) << c.label << c.password;
    EXPECT_EQ(UnattendedPasswordsModel::trimmedLabel(" \u00a0Help desk\t"), "Help desk");
    EXPECT_FALSE(UnattendedPasswordsModel::differ("abc", ""));

    id = "123456789";
    section.refresh();
    EXPECT_TRUE(section.findChild<QPushButton*>("addPassword")->isEnabled());
    AddPasswordSheet sheet(section.model(), &section);
    auto* add = sheet.findChild<QPushButton*>("add");
    EXPECT_FALSE(add->isEnabled());
    QTest::keyClicks(sheet.findChild<QLineEdit*>("label"), "  Helpdesk ");
    QTest::keyClicks(sheet.findChild<QLineEdit*>("password"), " 123456789");
    QTest::keyClicks(sheet.findChild<QLineEdit*>("again"), " 12345678");
    EXPECT_TRUE(sheet.findChild<QLabel*>("differ")->isVisibleTo(&sheet));
    QTest::keyClicks(sheet.findChild<QLineEdit*>("again"), "9");
    EXPECT_FALSE(sheet.findChild<QLabel*>("differ")->isVisibleTo(&sheet));
    ASSERT_TRUE(add->isEnabled());
    add->click();
    section.model().reload();
    section.refresh();
    ASSERT_EQ(section.model().passwords.size(), 2u);
    auto added = section.model().passwords[1];
    EXPECT_EQ(added.label, "Helpdesk");
    EXPECT_EQ(added.profileID, PermissionProfile::kUnattendedID);
    // The proof is of the password exactly as typed, leading blank included.
    EXPECT_EQ(keychain.items["unattended-" + added.id],
              UnattendedPasswords::passwordDigest("123456789", " 123456789"));
    EXPECT_TRUE(enabled.back());

    // Removing it deletes its item and its row; the organisation's switch turns everything off.
    section.findChild<QPushButton*>("remove")->click();
    EXPECT_FALSE(keychain.items.contains("unattended-" + added.id));
    EXPECT_EQ(section.model().passwords.size(), 1u);
    EXPECT_FALSE(enabled.back());
}

}  // namespace
}  // namespace kn::ui
