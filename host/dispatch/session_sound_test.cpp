#include "host/dispatch/session_sound.h"
#include "host/dispatch/sent_session.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "platform/dispatch/dispatch.h"

namespace kn {
namespace {

using Mode = ControlledSession::Mode;

class SessionSoundTest : public ::testing::Test {
protected:
    SessionSound make() {
        SessionSound::Parts p;
        p.micOn = [this] { return micOn; };
        p.callMicChosen = [this] { return chosen; };
        p.setCallMicChosen = [this](std::optional<bool> c) { chosen = c; };
        p.mutedHere = [this] { return muted; };
        p.microphoneAllowed = [this] { return allowed; };
        p.askCustomerForMicrophone = [this](ControlledSession&) { events.push_back("ask"); };
        p.updateCustomerVoice = [this] { events.push_back("voice"); };
        p.requestMicrophoneOn = [this](ControlledSession& s) { events.push_back("on for " + s.technician.name); };
        p.switchMicrophoneOff = [this](const std::string& by) { events.push_back("off by " + by); };
        p.setVoiceProcessing = [this](bool on) { events.push_back(fmt::format("processing {}", on)); };
        p.isVoiceListener = [](const ControlledSession& s) { return s.wantsVoice && s.permissions.microphone; };
        p.updateAudio = [this] { events.push_back("audio"); };
        return SessionSound(std::move(p));
    }
    std::shared_ptr<testing::SentSession> session(Mode mode, bool microphone = true) {
        auto s = testing::technicianSession("S1", "Ana", mode);
        s->permissions.microphone = microphone;
        return s;
    }
    std::string take() { return testing::takeJoined(events); }

    dispatch::ManualClock clock;
    bool micOn = false, muted = false, allowed = true;
    std::optional<bool> chosen;
    std::vector<std::string> events;
};

TEST_F(SessionSoundTest, AudioWishesSyncAndTheVoiceState) {
    auto sound = make();
    auto s = session(Mode::screen);
    micOn = true;
    sound.applyAudio(*s, {{"on", true}, {"voice", true}, {"sync", true}});
    EXPECT_TRUE(s->wantsVoice && s->wantsSync);
    EXPECT_EQ(take(), "audio");
    ASSERT_EQ(s->sent.size(), 2u);
    EXPECT_EQ(s->sent[0], (Json{{"t", "sync"}, {"on", true}}));
    EXPECT_EQ(s->sent[1], (Json{{"t", "customer-mic"}, {"on", true}, {"by", ""}}));
    // The same lip sync again answers nothing; no voice wish answers no microphone state.
    s->sent.clear();
    sound.applyAudio(*s, {{"on", true}, {"sync", true}});
    EXPECT_FALSE(s->wantsVoice);
    EXPECT_TRUE(s->sent.empty());
    sound.applyAudio(*s, {{"sync", "yes"}});  // not a boolean: off
    EXPECT_EQ(s->sent, (std::vector<Json>{{{"t", "sync"}, {"on", false}}}));
    // A second window of the same technician never hears the customer.
    auto main = session(Mode::screen);
    s->extraOf = main;
    sound.applyAudio(*s, {{"voice", true}});
    EXPECT_FALSE(s->wantsVoice);
}

TEST_F(SessionSoundTest, CustomerMicrophoneRequests) {
    struct Case {
        const char* name;
        Mode mode;
        bool on, microphone, allowed, muted;
        std::optional<bool> chosen;
        std::string events, answer;
        std::optional<bool> chosenAfter;
    };
    const std::vector<Case> cases = {
        {"screen on", Mode::screen, true, true, true, false, {}, "voice; on for Ana", "", {}},
        {"screen off", Mode::screen, false, true, true, false, {}, "off by Ana", "", {}},
        {"forbidden", Mode::screen, true, true, false, false, {}, "", "forbidden", {}},
        {"no permission asks", Mode::screen, true, false, true, false, {}, "ask", "", {}},
        {"call, first choice", Mode::call, true, true, true, false, {}, "voice; on for Ana", "", true},
        {"call, chosen off and muted here", Mode::call, true, true, true, true, false, "ask", "", false},
        {"call, chosen off, not muted", Mode::call, true, true, true, false, false, "voice; on for Ana", "", true},
        {"call off", Mode::call, false, true, true, false, true, "off by Ana", "", false},
        {"terminal", Mode::terminal, true, true, true, false, {}, "", "", {}},
        {"files", Mode::files, false, true, true, false, {}, "", "", {}},
    };
    auto sound = make();
    for (const auto& c : cases) {
        auto s = session(c.mode, c.microphone);
        allowed = c.allowed, muted = c.muted, chosen = c.chosen;
        sound.customerMicRequest(*s, c.on, std::nullopt);
        EXPECT_EQ(take(), c.events) << c.name;
        EXPECT_EQ(chosen, c.chosenAfter) << c.name;
        // Files and terminal sessions are not served: not even the wish to hear is kept.
        EXPECT_EQ(s->wantsVoice, c.mode == Mode::screen || c.mode == Mode::call) << c.name;
        if (c.answer.empty()) EXPECT_TRUE(s->sent.empty()) << c.name;
        else EXPECT_EQ(s->sent, (std::vector<Json>{{{"t", "customer-mic"}, {"on", false}, {"by", ""}, {"error", c.answer}}}))
            << c.name;
    }
    // The processing the request carries goes to the microphone first.
    auto s = session(Mode::screen);
    sound.customerMicRequest(*s, true, false);
    EXPECT_EQ(take(), "processing false; voice; on for Ana");
}

TEST_F(SessionSoundTest, ProcessingOnlyForAListenerWhileTheMicrophoneRuns) {
    auto sound = make();
    auto s = session(Mode::screen);
    s->wantsVoice = true;
    sound.setMicProcessing(*s, false);
    EXPECT_EQ(take(), "");  // the microphone is off
    micOn = true;
    sound.setMicProcessing(*s, false);
    EXPECT_EQ(take(), "processing false");
    s->permissions.microphone = false;
    sound.setMicProcessing(*s, true);
    EXPECT_EQ(take(), "");
}

}  // namespace
}  // namespace kn
