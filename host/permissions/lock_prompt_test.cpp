#include "host/permissions/lock_prompt.h"

#include <gtest/gtest.h>

namespace kn {
namespace {

using namespace std::chrono_literals;

class FakeAccounts final : public pam::Accounts {
public:
    std::string accountPassword = "hunter22";
    std::vector<pam::Account> list() const override { return {{"ann", 1000, "Ann Lee"}}; }
    std::optional<pam::Account> byUid(uid_t uid) const override {
        if (uid == 1000) return pam::Account{"ann", 1000, "Ann Lee"};
        return std::nullopt;
    }
    std::optional<pam::Account> byName(const std::string& name) const override {
        return name == "ann" ? byUid(1000) : std::nullopt;
    }
    bool verifyPassword(const std::string& name, const std::string& password) const override {
        return name == "ann" && !password.empty() && password == accountPassword;
    }
    bool hasLoginSession(uid_t) const override { return true; }
    bool runsProgram(uid_t, std::string_view) const override { return false; }
};

input::GrabbedKey key(std::uint32_t sym, std::string text = {}) { return {sym, std::move(text), false, false, false}; }
input::GrabbedKey letter(const std::string& text) { return key(static_cast<std::uint32_t>(text[0]), text); }
void type(LockPrompt& p, const std::string& text) {
    for (char c : text) p.handleKey(letter(std::string(1, c)));
}

struct PromptFixture {
    dispatch::ManualClock clock;
    FakeAccounts accounts;
    std::vector<std::optional<std::string>> unlocks;
    std::shared_ptr<LockPrompt> make(const std::string& code, bool user) {
        auto p = LockPrompt::make(code, user, "Bob", accounts, 1000);
        if (p) p->onUnlocked = [this](std::optional<std::string> name) { unlocks.push_back(name); };
        return p;
    }
    void submit(LockPrompt& p) {
        p.handleKey(key(0xff0d));
        clock.runUntilIdle();
        clock.advance(1s);
    }
};

TEST(LockPrompt, KeysEscapeAndTheCap) {
    PromptFixture f;
    EXPECT_EQ(f.make("", false), nullptr);
    auto p = f.make("s3cret", true);
    EXPECT_FALSE(p->handleKey(key(0xff1b)));  // hidden: the blocker counts it
    p->show();
    type(*p, "abc");
    p->handleKey(key(0xff08));
    EXPECT_EQ(p->password, "ab");
    input::GrabbedKey selectAll = letter("a");
    selectAll.control = true;
    p->handleKey(selectAll);
    selectAll.control = false;
    selectAll.super = true;
    p->handleKey(selectAll);
    p->handleKey(key(0xff52));                         // an arrow: no text
    p->handleKey(key(0xffbe, std::string("\x1b")));    // a control character
    p->handleKey(key(0x40, "@"));                      // Shift and Alt characters are typed
    EXPECT_EQ(p->password, "ab@");
    p->handleKey(key(0xff1b));  // within 0.6 s of showing: stays
    EXPECT_TRUE(p->shown);
    f.clock.advance(700ms);
    p->handleKey(key(0xff1b));
    EXPECT_FALSE(p->shown);
    EXPECT_TRUE(p->password.empty());

    p->show();
    for (int i = 0; i < 300; ++i) p->handleKey(letter("x"));
    EXPECT_EQ(p->password.size(), 256u);
    // 60 s without a key hides it.
    f.clock.advance(59s);
    EXPECT_TRUE(p->shown);
    f.clock.advance(1s);
    EXPECT_FALSE(p->shown);
}

TEST(LockPrompt, WrongPasswordsBackOffAtFiveAndTen) {
    PromptFixture f;
    auto p = f.make("s3cret", false);
    p->show();
    for (int i = 1; i <= 10; ++i) {
        type(*p, "nope");
        f.submit(*p);
        EXPECT_EQ(p->failures, i);
        EXPECT_EQ(p->error, "Wrong password.");
        if (i == 5 || i == 10) {
            type(*p, "s3cret");
            p->handleKey(key(0xff0d));
            EXPECT_EQ(p->error, "Too many tries – wait 30 seconds.");
            EXPECT_EQ(p->password, "s3cret");  // kept
            f.clock.advance(20500ms);
            p->handleKey(key(0xff0d));
            EXPECT_EQ(p->error, "Too many tries – wait 10 seconds.");
            f.clock.advance(10s);
            p->password.clear();
        } else {
            EXPECT_FALSE(p->blockedUntil && *p->blockedUntil > dispatch::now());
        }
    }
    EXPECT_TRUE(f.unlocks.empty());
}

TEST(LockPrompt, UnlockPasswordInEitherFormAndTheAccountPassword) {
    PromptFixture f;
    auto p = f.make("caf\u00e9", true);  // composed
    EXPECT_EQ(p->hint(), "The unlock password from Bob, or the password of Ann Lee.");
    p->show();
    type(*p, "cafe");
    p->handleKey(key(0x301, "\u0301"));  // a combining accent: decomposed form
    f.submit(*p);
    ASSERT_EQ(f.unlocks.size(), 1u);
    EXPECT_EQ(f.unlocks[0], std::nullopt);
    EXPECT_FALSE(p->shown);

    p->show();
    type(*p, "hunter22");
    f.submit(*p);
    ASSERT_EQ(f.unlocks.size(), 2u);
    EXPECT_EQ(f.unlocks[1], "Ann Lee");

    // Without the person's permission the account password does not unlock.
    auto strict = f.make("caf\u00e9", false);
    EXPECT_EQ(strict->hint(), "The unlock password from Bob.");
    strict->show();
    type(*strict, "hunter22");
    f.submit(*strict);
    EXPECT_EQ(f.unlocks.size(), 2u);
    EXPECT_EQ(f.make("", true)->hint(), "The password of Ann Lee.");
    EXPECT_TRUE(LockPrompt::constantTimeEqual("abc", "abc"));
    EXPECT_FALSE(LockPrompt::constantTimeEqual("abc", std::string_view("abc\0", 4)));
    EXPECT_FALSE(LockPrompt::constantTimeEqual("", "a"));
}

}  // namespace
}  // namespace kn
