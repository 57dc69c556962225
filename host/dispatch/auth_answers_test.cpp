#include "host/dispatch/auth_answers.h"

#include <gtest/gtest.h>

#include "host/dispatch/sent_session.h"
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "host/dispatch/host_control.h"
#include "platform/display/display.h"
#include "platform/windowlist/input_focus.h"
#include "testing/input_client.h"
#include "testing/log_capture.h"
#include "testing/xvfb.h"

namespace kn {
namespace {

using namespace std::chrono_literals;
using Outcome = AuthAnswers::Outcome;

using Session = testing::SentSession;

class AuthAnswersTest : public ::testing::Test {
protected:
    AuthAnswersTest() {
        AuthAnswers::Parts parts;
        parts.current = [this] { return prompt; };
        parts.dialogPID = [this] { return pid; };
        parts.poll = [this] { return prompt; };
        parts.focusPasswordField = [this](int) { return fieldOutcome; };
        parts.promptHasFocus = [this](const std::string&, std::optional<int>) { return focused; };
        parts.inject = [this](Json m, const ControlledSession&) { typed.push_back(m["s"].get<std::string>()); };
        parts.injectorQueue = injectorQueue.get();
        answers = std::make_unique<AuthAnswers>(std::move(parts));
    }
    Json reply() { return session->sent.empty() ? Json() : session->sent.back(); }

    dispatch::ManualClock clock;
    std::shared_ptr<dispatch::Queue> injectorQueue = dispatch::makeSerialQueue("kestrelon.test.input");
    std::shared_ptr<Session> session = std::make_shared<Session>("S", TechnicianIdentity{}, ControlledSession::Mode::screen, true);
    std::unique_ptr<AuthAnswers> answers;
    std::optional<std::string> prompt;
    std::optional<int> pid;
    Outcome fieldOutcome = Outcome::ready;
    bool focused = true;
    std::vector<std::string> typed;
};

TEST_F(AuthAnswersTest, NoPromptNoFieldAndOneAnswerAtATime) {
    testing::LogCapture log;
    answers->answer(session, "pw");
    EXPECT_EQ(reply(), (Json{{"t", "auth-answer"}, {"ok", false}, {"why", "gone"}}));
    prompt = "dialog";
    answers->answer(session, "pw");
    EXPECT_EQ(reply()["why"], "field");
    for (const auto& line : log.lines()) EXPECT_EQ(line.find("pw"), std::string::npos) << line;

    pid = 77;
    session->sent.clear();
    answers->answer(session, "pw");
    answers->answer(session, "again");  // ignored while the first is on its way
    clock.runUntilIdle();
    EXPECT_EQ(typed, std::vector<std::string>{"pw\r"});
    EXPECT_TRUE(session->sent.empty());
}

TEST_F(AuthAnswersTest, LockedScreenIsWatchedTenSecondsDialogFour) {
    prompt = "lock";
    answers->answer(session, "wrong");
    clock.runUntilIdle();
    EXPECT_EQ(typed, std::vector<std::string>{"wrong\r"});
    clock.advance(9999ms);
    EXPECT_TRUE(session->sent.empty());
    clock.advance(1ms);
    EXPECT_EQ(reply(), (Json{{"t", "auth-answer"}, {"ok", false}, {"why", "rejected"}}));
    EXPECT_FALSE(answers->answering());

    prompt = "dialog", pid = 5;
    answers->answer(session, "pw");
    clock.runUntilIdle();
    clock.advance(3999ms);
    EXPECT_EQ(session->sent.size(), 1u);
    clock.advance(1ms);
    EXPECT_EQ(reply()["why"], "rejected");

    answers->answer(session, "pw");
    clock.runUntilIdle();
    clock.advance(2s);
    prompt.reset();  // the dialog closes
    clock.advance(1s);
    EXPECT_EQ(reply(), (Json{{"t", "auth-answer"}, {"ok", true}, {"why", "ready"}}));
}

TEST_F(AuthAnswersTest, WithoutTheFocusNothingIsTyped) {
    prompt = "lock";
    focused = false;
    answers->answer(session, "pw");
    clock.runUntilIdle();
    EXPECT_TRUE(typed.empty());
    EXPECT_EQ(reply(), (Json{{"t", "auth-answer"}, {"ok", false}, {"why", "focus"}}));
    // A dialog whose field cannot be focused, and one that went away meanwhile.
    prompt = "dialog", pid = 9, focused = true;
    fieldOutcome = Outcome::notFocused;
    answers->answer(session, "pw");
    clock.runUntilIdle();
    EXPECT_EQ(reply()["why"], "focus");
    fieldOutcome = Outcome::ready;
    answers->answer(session, "pw");
    prompt.reset();
    clock.runUntilIdle();
    EXPECT_EQ(reply()["why"], "gone");
    EXPECT_TRUE(typed.empty());
}

// Sets _NET_WM_PID on the window that has the focus now (the input client's).
void nameFocusedProcess(const std::string& display, std::uint32_t pid) {
    xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
    auto* focus = xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr);
    xcb_window_t window = focus ? focus->focus : 0;
    std::free(focus);
    auto* a = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, 11, "_NET_WM_PID"), nullptr);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, a->atom, XCB_ATOM_CARDINAL, 32, 1, &pid);
    std::free(a);
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    xcb_disconnect(c);
}

void focusRoot(const std::string& display) {
    xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
    xcb_set_input_focus(c, XCB_INPUT_FOCUS_POINTER_ROOT, XCB_INPUT_FOCUS_POINTER_ROOT, XCB_CURRENT_TIME);
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    xcb_disconnect(c);
}

TEST(AuthAnswersX11, ThePasswordGoesOnlyToTheFocusedDialog) {
    testing::Xvfb xvfb(640, 480);
    if (!xvfb.ok()) GTEST_SKIP() << "no Xvfb";
    setenv("DISPLAY", xvfb.display().c_str(), 1);
    display::forgetCachedMonitors();
    {
        dispatch::ManualClock clock;
        testing::InputClient dialog(xvfb.display(), 640, 480);
        ASSERT_TRUE(dialog.ok());
        auto injector = InputInjector::forThisDisplay();
        ASSERT_TRUE(injector);
        clock.runUntilIdle();
        // The input client stands for the dialog: its window names process 4242 once it has the focus.
        ASSERT_TRUE(dialog.waitFor([&] {
            nameFocusedProcess(xvfb.display(), 4242);
            return windowlist::focusedWindowPID(xvfb.display()) == 4242;
        }));

        ControlDispatcher dispatcher(injectorServices(injector.get()));
        std::optional<std::string> prompt = "dialog";
        AuthAnswers::Parts parts;
        parts.current = [&] { return prompt; };
        parts.dialogPID = [] { return std::optional<int>(4242); };
        parts.focusPasswordField = [](int) { return Outcome::ready; };
        parts.promptHasFocus = [&](const std::string&, std::optional<int> pid) {
            return pid && windowlist::focusedWindowPID(xvfb.display()) == pid;
        };
        parts.inject = [&](Json m, const ControlledSession& s) { dispatcher.inject(std::move(m), s); };
        parts.injectorQueue = &injector->queue();
        AuthAnswers answers(std::move(parts));
        auto session = std::make_shared<Session>("S", TechnicianIdentity{}, ControlledSession::Mode::screen, true);

        answers.answer(session, "s3cret");
        for (int i = 0; i < 20; ++i) clock.advance(16ms);  // the keys are typed a few a tick
        EXPECT_TRUE(dialog.waitFor([&] { return dialog.typed().find("s3cret") == 0; })) << dialog.typed();
        prompt.reset();
        clock.advance(1s);
        ASSERT_FALSE(session->sent.empty());
        EXPECT_EQ(session->sent.back()["why"], "ready");

        // The focus moves elsewhere before typing: nothing arrives in the dialog.
        dialog.clear();
        prompt = "dialog";
        focusRoot(xvfb.display());
        answers.answer(session, "s3cret");
        for (int i = 0; i < 20; ++i) clock.advance(16ms);
        EXPECT_EQ(session->sent.back(), (Json{{"t", "auth-answer"}, {"ok", false}, {"why", "focus"}}));
        std::this_thread::sleep_for(200ms);
        EXPECT_EQ(dialog.typed(), "");
        injector.reset();
    }
    unsetenv("DISPLAY");
    display::forgetCachedMonitors();
}

}  // namespace
}  // namespace kn
