#include "account/team_members.h"

#include <gtest/gtest.h>
#include <unicode/locid.h>

#include <regex>
#include <set>

#include "account/account_store.h"
#include "account/account_test_support.h"
#include "account/team_pane_model.h"
#include "testing/main_loop.h"

namespace kn {
namespace {

using namespace std::chrono_literals;

TEST(TeamMembers, ReadsTheListLeniently) {
    EXPECT_TRUE(membersOf(Json::parse(R"({"users": []})")).empty());
    EXPECT_TRUE(membersOf(Json::parse(R"({})")).empty());
    EXPECT_TRUE(membersOf(Json::parse(R"({"users": [{"id": "a", "email": "a@x"}, "b"]})")).empty());

    auto members = membersOf(Json::parse(R"({"users": [
        {"id": 7, "email": "num@x"},
        {"id": "z", "email": "zed@x", "name": "zoe", "admin": "yes"},
        {"id": "b", "email": "bea@x", "name": "Bea", "admin": true, "last_active": 1.5},
        {"id": "n", "email": "carl@x"},
        {"id": "a", "email": "ann@x", "name": "ANN"},
        {"id": "a2", "email": "ann2@x", "name": "ann"}]})"));
    std::vector<std::string> ids;
    for (auto& m : members) ids.push_back(m.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"a", "a2", "b", "n", "z"}));
    EXPECT_TRUE(members[2].admin);
    EXPECT_EQ(members[2].lastActive, dispatch::WallTime(1500ms));
    EXPECT_FALSE(members[4].admin);
    EXPECT_EQ(shownName(members[3]), "carl@x");
}

TEST(TeamMembers, InitialsActivityAndDetailsText) {
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(icu::Locale("en_US"), status);
    struct Case {
        std::string name, email, initials;
    };
    for (auto& c : {Case{"ada lovelace king", "x@y", "AL"}, Case{"", "jo.doe@x.example", "JD"},
                    Case{"", "jo@x.example", "JX"}, Case{"Zoë", "z@x", "Z"}, Case{" .@", "z@x", ""}}) {
        EXPECT_EQ(memberInitials(TeamMember{"i", c.email, c.name, false, std::nullopt}), c.initials) << c.name << c.email;
    }

    auto now = dispatch::WallTime(std::chrono::seconds(1767225600));  // 2026-01-01 00:00 UTC
    auto at = [](dispatch::WallTime when) { return TeamMember{"i", "e", "n", false, when}; };
    EXPECT_EQ(activityText(TeamMember{"i", "e", "n", false, std::nullopt}, now), "Never signed in");
    EXPECT_EQ(activityText(at(now - 3599s), now), "Active now");
    EXPECT_EQ(activityText(at(now + 3h), now), "Active now");
    EXPECT_EQ(activityText(at(now - 3600s), now), "Last active 1 hour ago");
    EXPECT_EQ(activityText(at(now - 72h), now), "Last active 3 days ago");
    EXPECT_EQ(activityText(at(dispatch::WallTime{}), now), "Last active 56 years ago");

    EXPECT_EQ(signInDetailsText(SignInDetails{"id", "Ann", "ann@x", "ACDE-FGHJ-KMNP", true}),
              "Kestrelon\nEmail: ann@x\nPassword: ACDE-FGHJ-KMNP");
}

TEST(TeamMembers, StartingPasswordsUseTheCodeAlphabetInThreeGroups) {
    std::regex shape("[ACDEFGHJKMNPQRTUVWXY34679]{4}-[ACDEFGHJKMNPQRTUVWXY34679]{4}-[ACDEFGHJKMNPQRTUVWXY34679]{4}");
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        auto password = newStartingPassword();
        EXPECT_TRUE(std::regex_match(password, shape)) << password;
        seen.insert(password);
    }
    EXPECT_EQ(seen.size(), 200u);
}

class TeamMembersTest : public testing::AccountTest {
protected:
    void SetUp() override {
        AccountTest::SetUp();
        store_ = AccountStore::make(false);
        bool done = false;
        store_->signIn("ada@halden.example", "halden-test-ada-1", std::nullopt, std::nullopt,
                       [&](std::optional<std::string>, std::optional<std::string>) { done = true; });
        testing::waitFor(done);
        ASSERT_TRUE(store_->user());
    }
    void TearDown() override {
        store_.reset();
        AccountTest::TearDown();
    }
    std::vector<TeamMember> load() {
        bool done = false;
        std::vector<TeamMember> members;
        loadMembers(*store_, [&](TeamResult<std::vector<TeamMember>> r) {
            done = true;
            if (r) members.swap(*r);
        });
        testing::waitFor(done);
        return members;
    }
    std::shared_ptr<AccountStore> store_;
};

TEST_F(TeamMembersTest, ManagesTheTeamWithSignInKeysOnly) {
    auto members = load();
    ASSERT_EQ(members.size(), 3u);
    EXPECT_EQ(members[0].name, "Ada Lindqvist");
    EXPECT_EQ(members[1].email, "bo@halden.example");
    EXPECT_TRUE(members[1].lastActive);

    // Adding: the new member signs in with the starting password, which itself never left here.
    std::optional<TeamResult<SignInDetails>> added;
    std::string password = newStartingPassword();
    addMember(*store_, "", "Eve@Halden.example", false, password, [&](auto r) { added = std::move(r); });
    ASSERT_TRUE(kn::testing::runUntil([&] { return added.has_value(); }, 20s));
    ASSERT_TRUE(*added);
    EXPECT_EQ((*added)->name, "Eve@Halden.example");
    EXPECT_TRUE((*added)->isNew);
    auto body = server_->requests("user_add").at(0)["body"];
    EXPECT_EQ(body["email"], "Eve@Halden.example");
    EXPECT_EQ(body["auth_key"].get<std::string>().size(), 44u);
    EXPECT_EQ(body.dump().find(password), std::string::npos);

    members = load();
    auto eve = std::find_if(members.begin(), members.end(), [](auto& m) { return m.email == "Eve@Halden.example"; });
    ASSERT_NE(eve, members.end());

    // Editing sends no address; resetting sends only the new key.
    std::optional<TeamResult<void>> updated;
    updateMember(*store_, *eve, "Eve Sand", true, [&](auto r) { updated = r; });
    ASSERT_TRUE(kn::testing::runUntil([&] { return updated.has_value(); }, 20s));
    EXPECT_TRUE(*updated);
    EXPECT_FALSE(server_->requests("user_update").at(0)["body"].contains("email"));
    std::optional<TeamResult<SignInDetails>> reset;
    resetMemberPassword(*store_, *eve, [&](auto r) { reset = std::move(r); });
    ASSERT_TRUE(kn::testing::runUntil([&] { return reset.has_value(); }, 20s));
    ASSERT_TRUE(*reset);
    EXPECT_FALSE((*reset)->isNew);
    auto resetBody = server_->requests("user_reset").at(0)["body"];
    EXPECT_FALSE(resetBody.contains("password"));
    EXPECT_EQ(resetBody.dump().find((*reset)->password), std::string::npos);

    // Refusals carry the server's text.
    std::optional<TeamResult<void>> removed;
    removeMember(*store_, members[0], [&](auto r) { removed = r; });
    ASSERT_TRUE(kn::testing::runUntil([&] { return removed.has_value(); }, 20s));
    ASSERT_FALSE(*removed);
    EXPECT_EQ(removed->error(), "You can't remove yourself.");

    auto member = AccountStore::make(false);
    std::optional<std::string> failure = "pending";
    member->signIn("Eve@Halden.example", (*reset)->password, std::nullopt, std::nullopt,
                   [&](std::optional<std::string> message, std::optional<std::string>) { failure = message; });
    ASSERT_TRUE(kn::testing::runUntil([&] { return failure != "pending"; }, 20s));
    EXPECT_EQ(failure, std::nullopt) << "the reset password signs in";
}

TEST_F(TeamMembersTest, SectionAndSheetFollowTheirRequests) {
    auto section = UsersSectionModel::make(store_);
    section->load();
    ASSERT_TRUE(kn::testing::runUntil([&] { return section->members.size() == 3; }, 20s));
    EXPECT_TRUE(section->isSelf(section->members[0]));
    EXPECT_FALSE(section->offersResetAndRemove(section->members[0]));
    EXPECT_TRUE(section->offersResetAndRemove(section->members[1]));

    // A failed load keeps the rows and shows the error; the next load clears it.
    server_->fault({{"action", "users"}, {"status", 500}, {"body", R"({"error": "Database unavailable."})"}});
    section->load();
    ASSERT_TRUE(kn::testing::runUntil([&] { return section->message.has_value(); }, 20s));
    EXPECT_EQ(section->message, "Database unavailable.");
    EXPECT_EQ(section->members.size(), 3u);

    // Cancel while the add runs closes the sheet; the details still open when the add succeeds.
    section->startAdd();
    auto sheet = MemberSheetModel::make(store_, std::nullopt, [&](auto details) { section->addDone(details); });
    sheet->email = "no-at-sign";
    EXPECT_FALSE(sheet->canSubmit());
    sheet->email = "@";
    EXPECT_TRUE(sheet->canSubmit());
    sheet->name = "Finn";
    sheet->email = "finn@halden.example";
    sheet->submit();
    EXPECT_FALSE(sheet->canSubmit());
    sheet->cancel();
    EXPECT_FALSE(section->adding);
    EXPECT_FALSE(section->details);
    sheet.reset();
    ASSERT_TRUE(kn::testing::runUntil([&] { return section->details.has_value(); }, 20s));
    EXPECT_EQ(section->details->name, "Finn");
    ASSERT_TRUE(kn::testing::runUntil([&] { return section->members.size() == 4; }, 20s));
    EXPECT_FALSE(section->message);

    // A refused edit keeps the sheet open with its values.
    auto bo = section->members[1];
    bool closed = false;
    auto edit = MemberSheetModel::make(store_, bo, [&](auto) { closed = true; });
    edit->appear();
    EXPECT_EQ(edit->email, "bo@halden.example");
    server_->fault({{"action", "user_update"}, {"status", 403}, {"body", R"({"error": "Not allowed."})"}});
    edit->submit();
    ASSERT_TRUE(kn::testing::runUntil([&] { return edit->error.has_value(); }, 20s));
    EXPECT_EQ(edit->error, "Not allowed.");
    EXPECT_FALSE(closed);
    EXPECT_FALSE(edit->busy);

    // A failed removal shows its error, then the list reloads.
    section->askRemove(section->members[0]);
    EXPECT_EQ(UsersSectionModel::removeTitle(*section->removing), "Remove Ada Lindqvist?");
    section->closeRemove(true);
    ASSERT_TRUE(kn::testing::runUntil([&] { return server_->requests("users").size() == 5; }, 20s));
    section->askReset(bo);
    section->closeReset(true);
    section->details.reset();
    ASSERT_TRUE(kn::testing::runUntil([&] { return section->details.has_value(); }, 20s));
    EXPECT_EQ(section->details->name, "Bo Marek");
    EXPECT_FALSE(section->details->isNew);
}

}  // namespace
}  // namespace kn
