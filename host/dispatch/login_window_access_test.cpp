#include "host/dispatch/login_window_access.h"
#include "host/dispatch/sent_session.h"

#include <gtest/gtest.h>

#include "platform/dispatch/dispatch.h"
#include "testing/log_capture.h"

namespace kn {
namespace {

using Mode = ControlledSession::Mode;

TEST(LoginWindowAccess, TheOutcomeReachesTheTechnicianWithTheCapabilities) {
    dispatch::ManualClock clock;
    testing::LogCapture logs;
    bool installed = false;
    std::vector<std::string> notes, told;
    std::function<void(std::optional<std::string>)> pending;
    LoginWindowAccess::Parts parts;
    parts.enable = [&](std::function<void(std::optional<std::string>)> done) { pending = std::move(done); };
    parts.installed = [&] { return installed; };
    parts.addToNote = [&](const ControlledSession&, const std::string& text) { notes.push_back(text); };
    parts.sendCapabilities = [&](ControlledSession& s) { s.sendControl(Json{{"t", "permissions"}}); };
    LoginWindowAccess access(parts);
    ControlDispatcher dispatcher({});
    access.install(dispatcher);
    auto session = std::make_shared<testing::SentSession>("S1", TechnicianIdentity{}, Mode::screen, true);
    auto ask = [&](const ControlFacts& f) {
        session->sent.clear();
        dispatcher.handleControlMessage({{"t", "login-window-on"}}, session, f);
        clock.runUntilIdle();
    };
    ControlFacts f;
    f.allowControl = true;
    f.unattendedAvailable = true;

    struct Case {
        std::optional<std::string> error;
        bool installed;
        std::string line;
    };
    const std::vector<Case> cases = {
        {std::nullopt, true, "for the technician: on"},
        {std::string(), false, "for the technician: cancelled"},
        // A failed set-up where the agent was there before still answers "on".
        {std::string("Could not prepare the configuration."), true, "for the technician: Could not prepare the configuration."},
    };
    for (const auto& c : cases) {
        ask(f);
        ASSERT_TRUE(pending);
        installed = c.installed;
        std::exchange(pending, nullptr)(c.error);
        ASSERT_EQ(session->sent.size(), 2u);
        EXPECT_EQ(session->sent[0], (Json{{"t", "login-window"}, {"on", c.installed}, {"error", c.error.value_or("")}}));
        EXPECT_EQ(session->sent[1]["t"], "permissions");
        EXPECT_TRUE(logs.contains(c.line)) << c.line;
    }
    EXPECT_EQ(notes, std::vector<std::string>(3, "Access at the login window"));

    // View-only, in the login-window agent, or without unattended access: ignored.
    for (auto change : {+[](ControlFacts& x) { x.viewOnly = true; }, +[](ControlFacts& x) { x.loginWindowAgent = true; },
                        +[](ControlFacts& x) { x.unattendedAvailable = false; }}) {
        ControlFacts refused = f;
        change(refused);
        ask(refused);
        EXPECT_FALSE(pending);
        EXPECT_TRUE(session->sent.empty());
    }
    // The session is gone by the answer: nothing is sent.
    ask(f);
    auto done = std::exchange(pending, nullptr);
    session.reset();
    done(std::nullopt);
}

}  // namespace
}  // namespace kn
