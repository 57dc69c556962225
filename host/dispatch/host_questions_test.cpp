#include "host/dispatch/host_questions.h"
#include "host/dispatch/sent_session.h"

#include <gtest/gtest.h>

#include "testing/log_capture.h"

namespace kn {
namespace {

using Mode = ControlledSession::Mode;
using namespace std::chrono_literals;

class QuestionsTest : public ::testing::Test {
protected:
    QuestionsTest() {
        HostQuestions::Parts p;
        p.sessions = [this] { return sessions; };
        p.micOn = [] { return false; };
        p.showMicQuestion = [this](const std::string& name, std::function<void(bool)> done) {
            events.push_back("mic question " + name);
            micAnswer = std::move(done);
        };
        p.closeMicQuestion = [this] { events.push_back("mic question closed"); };
        p.showFilesQuestion = [this](const std::string& name, std::function<void(bool)> done) {
            events.push_back("files question " + name);
            filesAnswer = std::move(done);
        };
        p.sendCapabilities = [this](ControlledSession& s) { events.push_back("capabilities " + s.id); };
        p.updateCustomerVoice = [this] { events.push_back("voice"); };
        p.requestMicrophoneOn = [this](ControlledSession& s) { events.push_back("mic on for " + s.id); };
        p.noteOnce = [this](const ControlledSession& s, const std::string& text) { events.push_back("note " + s.id + ": " + text); };
        questions = std::make_unique<HostQuestions>(std::move(p));
    }
    std::shared_ptr<testing::SentSession> add(const std::string& id, Mode mode = Mode::screen) {
        auto s = testing::technicianSession(id, "Tech " + id, mode);
        s->connected = true;
        s->permissions.files = s->permissions.microphone = false;
        sessions.push_back(s);
        return s;
    }
    std::string take() { return testing::takeJoined(events); }
    static ControlFacts facts(Mode mode = Mode::screen) {
        ControlFacts f;
        f.mode = mode;
        f.allowControl = true;
        return f;
    }

    dispatch::ManualClock clock;
    std::vector<std::shared_ptr<ControlledSession>> sessions;
    std::vector<std::string> events;
    std::function<void(bool)> micAnswer, filesAnswer;
    std::unique_ptr<HostQuestions> questions;
};

TEST_F(QuestionsTest, MicrophoneQuestionAnswersAndItsTimeLimit) {
    testing::LogCapture logs;
    auto a = add("A"), b = add("B");
    questions->askCustomerForMicrophone(*a);
    questions->askCustomerForMicrophone(*b);  // one question at a time: B only hears that someone is asked
    EXPECT_EQ(take(), "mic question Tech A");
    EXPECT_EQ(a->sent.back(), (Json{{"t", "customer-mic"}, {"on", false}, {"by", ""}, {"asking", true}}));
    EXPECT_EQ(b->sent.back(), a->sent.back());
    micAnswer(false);
    EXPECT_EQ(take(), "note A: Microphone declined for Tech A");
    EXPECT_EQ(a->sent.back(), (Json{{"t", "customer-mic"}, {"on", false}, {"by", ""}, {"error", "declined"}}));
    EXPECT_TRUE(logs.contains("microphone declined"));
    clock.advance(30s);
    clock.runUntilIdle();
    EXPECT_EQ(take(), "");  // the answered question's time limit does nothing

    // Allowed: the permission, the voice wish and the microphone for that technician.
    questions->askCustomerForMicrophone(*a);
    take();
    micAnswer(true);
    EXPECT_TRUE(a->permissions.microphone && a->wantsVoice);
    EXPECT_EQ(take(), "voice; mic on for A");

    // No answer within 30 s: an attended session hears "no-answer"; an unattended one gets the microphone.
    questions->askCustomerForMicrophone(*b);
    take();
    clock.advance(29s);
    clock.runUntilIdle();
    EXPECT_EQ(take(), "");
    clock.advance(1s);
    clock.runUntilIdle();
    EXPECT_EQ(take(), "mic question closed");
    EXPECT_EQ(b->sent.back()["error"], "no-answer");
    EXPECT_FALSE(b->permissions.microphone);
    micAnswer(true);  // a late answer does nothing
    EXPECT_EQ(take(), "");
    b->unattended = true;
    questions->askCustomerForMicrophone(*b);
    take();
    clock.advance(30s);
    clock.runUntilIdle();
    EXPECT_EQ(take(), "mic question closed; voice; mic on for B");
    EXPECT_TRUE(logs.contains("microphone on without an answer (unattended)"));
    EXPECT_FALSE(questions->micQuestionSession());
}

TEST_F(QuestionsTest, FileQuestionsOneAtATimeInOrder) {
    auto a = add("A"), b = add("B"), c = add("C"), d = add("D", Mode::terminal);
    questions->askFiles(*a, facts());
    questions->askFiles(*b, facts());
    questions->askFiles(*c, facts());
    questions->askFiles(*b, facts());  // already waiting
    EXPECT_EQ(take(), "files question Tech A");
    EXPECT_EQ(questions->filesWaiting(), (std::vector<std::string>{"B", "C"}));
    for (auto& s : {a, b, c}) EXPECT_EQ(s->sent.back(), (Json{{"t", "ask-files"}, {"answer", "asking"}}));

    // A terminal session without the terminal permission may not ask; a view-only one neither.
    auto noTerminal = facts(Mode::terminal);
    noTerminal.permissions.terminal = false;
    questions->askFiles(*d, noTerminal);
    EXPECT_EQ(d->sent.back(), (Json{{"t", "ask-files"}, {"answer", "forbidden"}}));
    auto viewOnly = facts();
    viewOnly.viewOnly = true;
    questions->askFiles(*a, viewOnly);
    EXPECT_EQ(a->sent.back()["answer"], "forbidden");

    // B ends while waiting: after A's answer, C is asked next.
    sessions.erase(sessions.begin() + 1);
    filesAnswer(true);
    EXPECT_TRUE(a->permissions.files);
    EXPECT_EQ(take(), "note A: File access allowed for Tech A; files question Tech C");
    filesAnswer(false);
    EXPECT_EQ(c->sent.back(), (Json{{"t", "ask-files"}, {"answer", "declined"}}));
    EXPECT_EQ(take(), "note C: File access declined for Tech C");
    EXPECT_FALSE(questions->filesQuestionSession());
    // A session that has the permission hears its capabilities again instead.
    questions->askFiles(*a, facts());
    EXPECT_EQ(take(), "capabilities A");
}

}  // namespace
}  // namespace kn
