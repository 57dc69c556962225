// One curtain and one hold on the local keyboard for privacy mode and the lock with a message.

#include "host/dispatch/local_cover.h"

#include <gtest/gtest.h>

namespace kn {
namespace {

using namespace std::chrono_literals;

class FakeAccounts final : public pam::Accounts {
public:
    std::vector<pam::Account> list() const override { return {{"ann", 1000, "Ann Lee"}}; }
    std::optional<pam::Account> byUid(uid_t uid) const override {
        return uid == 1000 ? std::optional<pam::Account>(pam::Account{"ann", 1000, "Ann Lee"}) : std::nullopt;
    }
    std::optional<pam::Account> byName(const std::string& name) const override {
        return name == "ann" ? byUid(1000) : std::nullopt;
    }
    bool verifyPassword(const std::string&, const std::string&) const override { return false; }
    bool hasLoginSession(uid_t) const override { return true; }
    bool runsProgram(uid_t, std::string_view) const override { return false; }
};

class FakeGrab final : public input::LocalInputGrab {
public:
    bool held = false;
    bool start() override { return held = true; }
    void stop() override { held = false; }
};

struct Shown {
    std::string technician;
    std::optional<std::string> message;
    bool prompt = false;
};

class FakeWindow final : public PrivacyCurtain::Window {
public:
    explicit FakeWindow(int* open) : open_(open) { ++*open_; }
    ~FakeWindow() override { close(); }
    std::int64_t number() const override { return 1; }
    bool isVisible() const override { return true; }
    void reveal() override {}
    void close() override {
        if (std::exchange(closed_, true)) return;
        --*open_;
    }

private:
    int* open_;
    bool closed_ = false;
};

struct CoverFixture {
    CoverFixture() {
        auto makeWindows = [this](const std::string& technician, const std::optional<std::string>& message,
                                  std::shared_ptr<LockPrompt> prompt) {
            shown.push_back({technician, message, prompt != nullptr});
            std::vector<std::unique_ptr<PrivacyCurtain::Window>> set;
            set.push_back(std::make_unique<FakeWindow>(&openWindows));
            return set;
        };
        LocalCover::Parts parts;
        parts.curtain = std::make_shared<PrivacyCurtain>(makeWindows, PrivacyCurtain::Capture{});
        parts.blocker = std::make_shared<LocalInputBlocker>(std::unique_ptr<input::LocalInputGrab>(grab));
        parts.makePrompt = [this](const std::string& code, bool user, const std::string& technician) {
            return prompt = LockPrompt::make(code, user, technician, accounts, 1000);
        };
        parts.takeBackControl = [this] { ++takeBacks; };
        cover = LocalCover::make(std::move(parts));
        ScreenLock::Parts lockParts;
        lockParts.sessions = [] { return std::vector<std::shared_ptr<ControlledSession>>{}; };
        cover->fillLockParts(lockParts);
        lock = std::make_unique<ScreenLock>(std::move(lockParts));
    }
    void escapes() {
        for (int i = 0; i < 3; ++i) grab->onKeyPress({0xff1b, "", false});
        clock.runUntilIdle();
    }

    dispatch::ManualClock clock;
    FakeAccounts accounts;
    FakeGrab* grab = new FakeGrab;
    std::vector<Shown> shown;
    int openWindows = 0, takeBacks = 0;
    std::shared_ptr<LockPrompt> prompt;
    std::shared_ptr<LocalCover> cover;
    std::unique_ptr<ScreenLock> lock;
};

TEST(LocalCover, PrivacyEscapesTakeBackControl) {
    CoverFixture f;
    f.cover->showPrivacy("Ada");
    EXPECT_TRUE(f.cover->startPrivacyBlock());
    EXPECT_TRUE(f.grab->held);
    EXPECT_EQ(f.openWindows, 1);
    f.escapes();
    EXPECT_EQ(f.takeBacks, 1);
    f.cover->stopPrivacyBlock();
    f.cover->hidePrivacy();
    EXPECT_FALSE(f.grab->held);
    EXPECT_EQ(f.openWindows, 0);
}

TEST(LocalCover, TheLockWinsWhileItHoldsAndPrivacyComesBack) {
    CoverFixture f;
    f.cover->showPrivacy("Ada");
    f.cover->startPrivacyBlock();
    f.lock->lockWithMessage("Back soon", "Bo", std::string("s3cret"), false);
    ASSERT_TRUE(f.prompt);
    EXPECT_EQ(f.shown.back().message, "Back soon");
    EXPECT_TRUE(f.shown.back().prompt);
    EXPECT_EQ(f.openWindows, 1);
    // Escapes open the lock's prompt, not the take-over; typed keys go into it.
    f.escapes();
    EXPECT_EQ(f.takeBacks, 0);
    EXPECT_TRUE(f.prompt->shown);
    f.grab->onKeyPress({'x', "x", false});
    EXPECT_EQ(f.prompt->password, "x");
    // The lock ends: privacy's curtain and hold are still there.
    f.lock->endScreenLock();
    EXPECT_EQ(f.shown.back().technician, "Ada");
    EXPECT_FALSE(f.shown.back().message);
    EXPECT_TRUE(f.grab->held);
    f.cover->stopPrivacyBlock();
    f.cover->hidePrivacy();
    EXPECT_FALSE(f.grab->held);
    EXPECT_EQ(f.openWindows, 0);
}

TEST(LocalCover, ALockWithoutPromptEndsWithTheLastSessionAndLetsGo) {
    CoverFixture f;
    f.lock->lockWithMessage("Wait", "Bo", std::nullopt, false);
    EXPECT_FALSE(f.prompt);
    EXPECT_TRUE(f.grab->held);
    f.lock->sessionsEnded(false);
    EXPECT_FALSE(f.grab->held);
    EXPECT_EQ(f.openWindows, 0);
    EXPECT_FALSE(f.cover->covered());
}

}  // namespace
}  // namespace kn
