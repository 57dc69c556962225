#include "platform/pam/accounts.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace kn::pam {
namespace {

TEST(SystemAccounts, FindsThisProcessUserAndRefusesPasswordsItCannotKnow) {
    auto& accounts = systemAccounts();
    auto me = accounts.byUid(::getuid());
    ASSERT_TRUE(me);
    EXPECT_EQ(accounts.byName(me->name)->uid, ::getuid());
    bool listed = false;
    for (auto& a : accounts.list()) listed |= a.uid == me->uid && a.name == me->name;
    EXPECT_TRUE(listed);
    EXPECT_FALSE(accounts.verifyPassword(me->name, ""));
    // A real PAM round: an account that does not exist never passes.
    EXPECT_FALSE(accounts.verifyPassword("kn-no-such-account-7x", "secret"));
}

TEST(SystemAccounts, SeesItsOwnProgramRunning) {
    EXPECT_TRUE(systemAccounts().runsProgram(::getuid(), "kn_pam_test"));
    EXPECT_FALSE(systemAccounts().runsProgram(::getuid(), "kn-no-such-program"));
}

}  // namespace
}  // namespace kn::pam
