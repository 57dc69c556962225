#include "host/permissions/permission_profile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/dispatch/dispatch.h"

namespace kn {
namespace {

class ProfileTest : public ::testing::Test {
protected:
    dispatch::ManualClock clock;
    std::filesystem::path dir = std::filesystem::temp_directory_path() / ("kn-profiles-" + std::to_string(::getpid()));
    std::unique_ptr<UserDefaults> defaults;
    void SetUp() override {
        std::filesystem::create_directories(dir / "managed");
        defaults = std::make_unique<UserDefaults>(dir / "defaults.json", dir / "managed");
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::vector<std::string> ids() {
        std::vector<std::string> out;
        for (auto& p : PermissionProfile::all(*defaults)) out.push_back(p.id);
        return out;
    }
    static SessionPermissions with(std::initializer_list<bool SessionPermissions::*> on) {
        auto p = SessionPermissions::none();
        for (auto f : on) p.*f = true;
        return p;
    }
};

constexpr const char* kMine = "11111111-2222-3333-4444-555555555555";

TEST_F(ProfileTest, BuiltInsInOrderWithTheirSets) {
    auto list = PermissionProfile::all(*defaults);
    ASSERT_EQ(list.size(), 5u);
    std::vector<std::string> names;
    for (auto& p : list) {
        names.push_back(p.displayName());
        EXPECT_TRUE(p.enabled);
        EXPECT_EQ(p.lockOnEnd, "default");
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Full access", "View only", "Standard", "Restricted access",
                                               "Unattended access"}));
    SessionPermissions standard;
    standard.terminal = standard.tunnel = false;
    SessionPermissions unattended;
    unattended.microphone = false;
    EXPECT_EQ(list[0].permissions, SessionPermissions{});
    EXPECT_EQ(list[1].permissions, SessionPermissions::none());
    EXPECT_EQ(list[2].permissions, standard);
    EXPECT_EQ(list[3].permissions,
              with({&SessionPermissions::control, &SessionPermissions::clipboard, &SessionPermissions::annotate}));
    EXPECT_EQ(list[4].permissions, unattended);
    EXPECT_EQ(list[3].id, PermissionProfile::kRestrictedID);
}

TEST_F(ProfileTest, StoredListKeepsItsOrderFixedOnesKeepTheirSetsAndBadElementsSurviveASave) {
    PermissionProfile mine{kMine, "", "Mine", true, SessionPermissions::none(), "never"};
    Json fullStored{{"id", PermissionProfile::kFullID}, {"name", "x"}, {"kind", "full"},
                    {"permissions", {{"terminal", false}}}, {"enabled", false}};
    Json bad{{"id", "22222222-2222-3333-4444-555555555555"}, {"name", "Bad"}, {"permissions", {{"files", "yes"}}}};
    Json standardNoKeys{{"id", PermissionProfile::kStandardID}, {"name", ""}, {"kind", "standard"},
                        {"permissions", {{"terminal", false}}}, {"lockOnEnd", "sometimes"}};
    (void)defaults->set("permissionProfiles", Json::array({standardNoKeys, bad, mine.toJson(), fullStored}));
    auto list = PermissionProfile::all(*defaults);
    ASSERT_EQ(list.size(), 6u);
    EXPECT_EQ(ids(), (std::vector<std::string>{PermissionProfile::kStandardID, PermissionProfile::kViewID, kMine,
                                               PermissionProfile::kRestrictedID, PermissionProfile::kUnattendedID,
                                               PermissionProfile::kFullID}));
    // Standard: missing keys on, an unknown lockOnEnd reads "default".
    SessionPermissions noTerminal;
    noTerminal.terminal = false;
    EXPECT_EQ(list[0].permissions, noTerminal);
    EXPECT_TRUE(list[0].enabled);
    EXPECT_EQ(list[0].lockOnEnd, "default");
    // Full access: its built-in set, the customer's switch.
    EXPECT_EQ(list[5].permissions, SessionPermissions{});
    EXPECT_FALSE(list[5].enabled);
    EXPECT_EQ(list[5].name, "");

    // An edit saves the list and keeps the unreadable element as it stood.
    mine.name = "Renamed";
    PermissionProfile::update(*defaults, mine);
    auto stored = *defaults->object("permissionProfiles");
    EXPECT_EQ(stored.size(), 7u);
    EXPECT_EQ(stored.back(), bad);
    EXPECT_EQ(PermissionProfile::byID(*defaults, kMine)->name, "Renamed");
}

TEST_F(ProfileTest, LegacySetsAndTheMicrophoneRule) {
    Json data{{"control", true}, {"files", false}};
    (void)defaults->set("permissionsUnattended", data);
    (void)defaults->set("permissionsPrompted", data);
    SessionPermissions expected;
    expected.files = false;
    EXPECT_EQ(SessionPermissions::legacy(*defaults, false), expected);
    expected.microphone = false;
    EXPECT_EQ(SessionPermissions::legacy(*defaults, true), expected);
    (void)defaults->set("permissionsUnattended", Json{{"microphone", true}, {"audio", 3}});  // unreadable
    EXPECT_EQ(SessionPermissions::legacy(*defaults, true), SessionPermissions{});
    EXPECT_FALSE(SessionPermissions::fromJson(Json{{"audio", 3}}));
    EXPECT_EQ(SessionPermissions{}.controlMessage().size(), 12u);
}

TEST_F(ProfileTest, FindFallsBackInItsOrderAndTheLastProfileStaysOn) {
    (void)defaults->set("permissionProfilePrompt", PermissionProfile::kViewID);
    EXPECT_EQ(PermissionProfile::find(*defaults, "permissionProfilePrompt", PermissionProfile::kStandardID)->id,
              PermissionProfile::kViewID);
    auto prompt = [&] {
        return PermissionProfile::find(*defaults, "permissionProfilePrompt", PermissionProfile::kStandardID)->id;
    };
    EXPECT_TRUE(PermissionProfile::setEnabled(*defaults, PermissionProfile::kViewID, false));
    EXPECT_EQ(prompt(), PermissionProfile::kStandardID);
    EXPECT_TRUE(PermissionProfile::setEnabled(*defaults, PermissionProfile::kStandardID, false));
    EXPECT_EQ(prompt(), PermissionProfile::kUnattendedID);
    EXPECT_TRUE(PermissionProfile::setEnabled(*defaults, PermissionProfile::kUnattendedID, false));
    EXPECT_EQ(prompt(), PermissionProfile::kFullID);  // View only is off
    EXPECT_TRUE(PermissionProfile::setEnabled(*defaults, PermissionProfile::kFullID, false));
    EXPECT_EQ(prompt(), PermissionProfile::kRestrictedID);  // the first one on
    EXPECT_FALSE(PermissionProfile::setEnabled(*defaults, PermissionProfile::kRestrictedID, false));
    EXPECT_TRUE(PermissionProfile::byID(*defaults, PermissionProfile::kRestrictedID)->enabled);
    EXPECT_TRUE(PermissionProfile::setEnabled(*defaults, PermissionProfile::kFullID, true));
    EXPECT_TRUE(PermissionProfile::setEnabled(*defaults, PermissionProfile::kRestrictedID, false));
    // The stored choice keeps its id: switched on again, it is the choice again.
    EXPECT_TRUE(PermissionProfile::setEnabled(*defaults, PermissionProfile::kViewID, true));
    EXPECT_EQ(prompt(), PermissionProfile::kViewID);
}

TEST_F(ProfileTest, RemoveRepairsChoicesAndPasswordsAndLeavesBuiltIns) {
    PermissionProfile mine{kMine, "", "Mine", true, SessionPermissions::none(), "default"};
    PermissionProfile::update(*defaults, mine);
    (void)defaults->set("permissionProfileSupporters", kMine);
    (void)defaults->set("permissionProfilePrompt", PermissionProfile::kViewID);
    Json passwords = Json::array({{{"id", "host"}, {"label", ""}, {"profileID", kMine}},
                                  {{"id", "A"}, {"label", "x"}, {"profileID", kMine}},
                                  Json("not a record")});
    (void)defaults->set("unattendedPasswords", passwords);
    PermissionProfile::remove(*defaults, PermissionProfile::kViewID);
    EXPECT_EQ(PermissionProfile::all(*defaults).size(), 6u);
    PermissionProfile::remove(*defaults, kMine);
    EXPECT_EQ(PermissionProfile::all(*defaults).size(), 5u);
    EXPECT_FALSE(defaults->object("permissionProfileSupporters"));
    EXPECT_EQ(defaults->string("permissionProfilePrompt"), PermissionProfile::kViewID);
    auto repaired = *defaults->object("unattendedPasswords");
    EXPECT_EQ(repaired[0]["profileID"], PermissionProfile::kUnattendedID);
    EXPECT_EQ(repaired[1]["profileID"], PermissionProfile::kUnattendedID);
    EXPECT_EQ(repaired[2], "not a record");
}

TEST_F(ProfileTest, StandardMigrationSetsItsMarkerFirstAndRunsOnce) {
    Json allOn = SessionPermissions{}.toJson();
    (void)defaults->set("permissionsPrompted", allOn);
    PermissionProfile::migrateStandard(*defaults);
    SessionPermissions standard;
    standard.terminal = standard.tunnel = false;
    EXPECT_EQ(PermissionProfile::byID(*defaults, PermissionProfile::kStandardID)->permissions, standard);
    EXPECT_EQ(*defaults->object("permissionsPrompted"), standard.toJson());
    EXPECT_TRUE(defaults->boolean("permissionStandard0262"));
    // A second run leaves a later all-on Standard alone.
    auto p = *PermissionProfile::byID(*defaults, PermissionProfile::kStandardID);
    p.permissions = SessionPermissions{};
    PermissionProfile::update(*defaults, p);
    PermissionProfile::migrateStandard(*defaults);
    EXPECT_EQ(PermissionProfile::byID(*defaults, PermissionProfile::kStandardID)->permissions, SessionPermissions{});
}

TEST_F(ProfileTest, AllowedRowsFollowTheManagedFile) {
    EXPECT_EQ(SessionPermissions::allowedRows(*defaults).size(), 11u);
    EXPECT_STREQ(SessionPermissions::rows()[1].label, "Draw on this screen");
    std::ofstream(dir / "managed" / "policy.json") << R"({"allowFileTransfer": false, "allowMicrophone": false})";
    UserDefaults managed(dir / "defaults.json", dir / "managed");
    auto rows = SessionPermissions::allowedRows(managed);
    ASSERT_EQ(rows.size(), 9u);
    for (auto& row : rows) {
        EXPECT_STRNE(row.label, "Transfer and browse files");
        EXPECT_STRNE(row.label, "Switch on my microphone without asking");
    }
}

}  // namespace
}  // namespace kn
