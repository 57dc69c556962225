// The host's talk messages (chat, calls, the customer's microphone, the voice on the host) through the
// dispatch table on fakes and the manual clock.

#include <gtest/gtest.h>

#include "viewer/viewer_messages.h"
#include "viewer/viewer_test_fixture.h"

namespace kn::test {
namespace {

using namespace std::chrono_literals;
using Mode = ViewerController::Mode;
constexpr const char* kID = "0F6A3B2C-1D4E-4F50-8A9B-0C1D2E3F4A5B";

struct Talk : ::testing::Test, ViewerParts {
    dispatch::ManualClock clock;
    ViewerMessages::Parts parts;
    std::shared_ptr<fakes::Group> group;

    ViewerController& start(Mode mode = Mode::screen) {
        auto& v = make(mode);
        v.services.otherMessages = std::make_shared<ViewerMessages>(parts);
        connected();
        sent();  // what the start itself sent
        return v;
    }
    void joinGroup() {
        group = std::make_shared<fakes::Group>();
        viewer->call.group = group;
    }
    void take(const Json& message) { viewer->handleChannelMessage(message); }
    std::vector<Json> sent() {
        clock.advance(0ms);  // a call session sends from its own queue
        std::vector<Json> out;
        for (auto& b : input->taken()) out.push_back(parsed(b));
        return out;
    }
    std::optional<std::string> notice() const { return viewer->session.notice; }
};

TEST_F(Talk, HistoryChatIsDroppedWhenTheSameMessageIsWithinTwoSeconds) {
    start();
    take({{"t", "chat"}, {"text", "hello"}, {"name", "Bo"}, {"time", 1000.0}});
    ASSERT_EQ(fx.chat->incoming.size(), 1u);
    EXPECT_EQ(fx.notes->posted.back(), (std::pair<std::string, std::string>{"Message from Bo", "hello"}));
    struct Case {
        Json message;
        bool added;
    } cases[] = {
        {{{"t", "chat"}, {"text", "hello"}, {"name", "Bo"}, {"time", 1001.5}, {"history", true}}, false},
        {{{"t", "chat"}, {"text", "hello"}, {"name", "Bo"}, {"time", 1002.5}, {"history", true}}, true},
        {{{"t", "chat"}, {"text", "hello"}, {"name", "Al"}, {"time", 1000.0}, {"history", true}}, true},
        // A missing time is the distant past: far from every stored time, equal to another missing one.
        {{{"t", "chat"}, {"text", "hi"}, {"history", true}}, true},
        {{{"t", "chat"}, {"text", "hi"}, {"history", true}}, false},
        // No text: dropped; a wrong-kind name takes the default.
        {{{"t", "chat"}, {"name", "Bo"}}, false},
    };
    const auto posted = fx.notes->posted.size();
    for (const auto& c : cases) {
        const auto before = fx.chat->incoming.size();
        take(c.message);
        EXPECT_EQ(fx.chat->incoming.size() - before, c.added ? 1u : 0u) << c.message.dump();
    }
    EXPECT_EQ(fx.notes->posted.size(), posted);  // history messages post nothing
    EXPECT_EQ(fx.chat->incoming[3].name, "Customer");
    EXPECT_TRUE(fx.chat->incoming[3].history);
}

TEST_F(Talk, GroupLegsHandTheirChatToTheGroupSaveHistory) {
    start();
    joinGroup();
    take({{"t", "chat"}, {"text", "live"}, {"id", kID}});
    take({{"t", "chat"}, {"text", "old"}, {"history", true}});
    take({{"t", "chat-react"}, {"id", kID}, {"emoji", "👍"}});
    take({{"t", "chat-react"}, {"id", "not-a-uuid"}, {"emoji", "👍"}});
    take({{"t", "chat-preview"}, {"id", kID}, {"preview", {{"url", "https://example.org"}}}});
    take({{"t", "chat-preview"}, {"id", kID}, {"preview", {{"title", "no url"}}}});
    take({{"t", "call-hand"}, {"up", true}});
    EXPECT_EQ(group->calls, (std::vector<std::string>{"chat live", "reaction 👍", std::string("preview ") + kID, "call call-hand"}));
    ASSERT_EQ(fx.chat->incoming.size(), 1u);
    EXPECT_EQ(fx.chat->incoming[0].text, "old");
}

TEST_F(Talk, OwnChatTakesReactionsPreviewsAndPeople) {
    int views = 0;
    parts.callViewReport = [&](ViewerController&, const Json&) { ++views; };
    start();
    take({{"t", "chat"}, {"text", "see"}, {"id", kID}, {"preview", {{"url", "https://example.org"}, {"image", "%%%"}}}});
    EXPECT_FALSE(fx.chat->incoming.at(0).preview);  // an unreadable preview counts as none
    take({{"t", "chat-react"}, {"id", kID}, {"emoji", "🎉"}, {"on", false}});
    take({{"t", "chat-preview"}, {"id", kID}, {"preview", {{"url", "https://example.org"}, {"site", "Ex"}}}});
    take({{"t", "chat-people"},
          {"people", Json::array({{{"id", "1"}, {"name", "Ann"}}, {{"id", "2"}}, {{"id", "3"}, {"name", "Cy"}, {"role", "customer"}}, 7})}});
    take({{"t", "call-view"}});
    take({{"t", "call-vote"}});
    EXPECT_EQ(fx.chat->reactions, (std::vector<std::string>{std::string("🎉 Customer off ") + kID}));
    ASSERT_EQ(fx.chat->previews.size(), 1u);
    EXPECT_EQ(fx.chat->previews[0].second["site"], "Ex");
    ASSERT_EQ(fx.chat->people.size(), 2u);
    EXPECT_EQ(fx.chat->people[0].role, "technician");
    EXPECT_EQ(fx.chat->people[1].role, "customer");
    EXPECT_EQ(views, 1);
}

TEST_F(Talk, HoldFromTheOtherSideChangesOnceAndResetsTheDecoderOnReturn) {
    auto& v = start(Mode::call);
    take({{"t", "call-hold"}, {"on", true}});
    take({{"t", "call-hold"}, {"on", true}});
    EXPECT_TRUE(v.talk.heldThere);
    auto at = v.talk.holdChangedAt;
    clock.advance(5s);
    take({{"t", "call-hold"}, {"on", true}});
    EXPECT_EQ(v.talk.holdChangedAt, at);
    take({{"t", "call-hold"}});
    EXPECT_FALSE(v.talk.heldThere);
    EXPECT_EQ(fx.voice->resets, 1);
    take({{"t", "camera"}, {"on", true}});
    EXPECT_TRUE(v.talk.remoteCameraOn);
    take({{"t", "camera"}, {"on", "yes"}});
    EXPECT_FALSE(v.talk.remoteCameraOn);
}

TEST_F(Talk, HoldIsOnlyForCallsAndGroupsHearOfIt) {
    auto& screen = start();
    take({{"t", "call-hold"}, {"on", true}});
    EXPECT_FALSE(screen.talk.heldThere);
    start(Mode::call);
    joinGroup();
    take({{"t", "call-hold"}, {"on", true}});
    take({{"t", "call-hold"}, {"on", false}});
    EXPECT_EQ(group->calls, (std::vector<std::string>{"member hold", "member hold"}));
    EXPECT_EQ(fx.voice->resets, 0);
}

TEST_F(Talk, CallPermissionsWithoutCallEndTheSession) {
    auto& v = start(Mode::call);
    take({{"t", "permissions"}, {"camera", true}});
    EXPECT_EQ(v.session.phase.kind, ViewerController::Phase::Kind::ended);
    EXPECT_FALSE(v.talk.callCameraAvailable);
}

TEST_F(Talk, CallPermissionsSetTheCallUp) {
    std::vector<std::string> steps;
    bool sharing = false;
    parts.callStarted = [&](ViewerController&) { steps.push_back("started"); };
    parts.sendCameraWish = [&](ViewerController&) { steps.push_back("wish"); };
    parts.resendShare = [&](ViewerController&) { return sharing; };
    auto& v = start(Mode::call);
    v.talk.startsWithVideo = true;
    take({{"t", "permissions"}, {"call", true}, {"camera", false}, {"share", true}});
    EXPECT_EQ(steps, (std::vector<std::string>{"started", "wish"}));
    EXPECT_TRUE(v.talk.callShareAvailable);
    auto out = sent();
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.back(), (Json{{"t", "share"}, {"on", false}}));
    EXPECT_FALSE(v.talk.startsWithVideo);
    EXPECT_TRUE(v.talk.cameraProblem);
    EXPECT_FALSE(v.call.cameraOn);

    // With the camera taken, a video start switches the camera on; a running share is sent again.
    sharing = true;
    auto camera = std::make_shared<fakes::Camera>();
    v.services.makeCamera = [camera](const std::string&) { return camera; };
    v.talk.startsWithVideo = true;
    v.talk.cameraProblem.reset();
    take({{"t", "permissions"}, {"call", true}, {"camera", true}, {"share", true}});
    clock.advance(0ms);
    EXPECT_EQ(camera->starts, 1);
    EXPECT_TRUE(v.call.cameraOn);
    EXPECT_FALSE(v.talk.cameraProblem);
    for (const auto& m : sent()) EXPECT_NE(m.value("t", ""), "share");
}

TEST_F(Talk, CustomerMicrophoneNoticesAndEchoSetting) {
    auto& v = start();
    (void)defaults.set("customerEchoCancel", true);
    struct Case {
        Json message;
        std::optional<std::string> notice;
    } cases[] = {
        {{{"on", false}, {"reason", "no-microphone"}, {"error", "declined"}}, "The remote Mac has no microphone."},
        {{{"on", false}, {"error", "not-allowed"}}, "The customer hasn't allowed their microphone in this session."},
        {{{"on", false}, {"error", "declined"}}, "The customer didn't allow their microphone."},
        {{{"on", false}, {"error", "no-answer"}}, "Nobody answered on the remote Mac: its microphone stays off."},
        {{{"on", false}, {"error", "forbidden"}}, "The remote Mac's organization has switched its microphone off."},
        {{{"on", false}, {"error", "busy"}}, "The customer's microphone didn't start: busy"},
        {{{"on", false}, {"waiting", "system"}}, "macOS asks the customer to allow Kestrelon the microphone…"},
        {{{"on", false}, {"asking", true}}, "Asking the customer to allow their microphone…"},
        {{{"on", true}, {"customer", true}}, "The customer switched their microphone on: you hear them."},
        {{{"on", true}, {"customer", true}}, std::nullopt},  // unchanged: nothing to say
        {{{"on", false}, {"customer", true}}, "The customer switched their microphone off."},
        {{{"on", true}}, std::nullopt},
    };
    for (const auto& c : cases) {
        v.setNotice(std::nullopt);
        Json m = c.message;
        m["t"] = "customer-mic";
        take(m);
        EXPECT_EQ(notice(), c.notice) << m.dump();
    }
    EXPECT_TRUE(v.sound.customerMicOn);
    EXPECT_EQ(fx.voice->flushes, 9);  // every "off"

    // The host follows this side's echo setting: told once per microphone run.
    input->taken();
    Json on{{"t", "customer-mic"}, {"on", true}, {"processing", false}, {"processingSync", true}};
    take(on);
    take(on);
    auto out = sent();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0], (Json{{"t", "customer-mic-processing"}, {"processing", true}}));
    EXPECT_TRUE(v.voice.remoteProcessingSync);
    EXPECT_FALSE(v.talk.customerMicProcessing);
    take({{"t", "customer-mic"}, {"on", false}});
    take(on);
    EXPECT_EQ(sent().size(), 1u);
    // Already as wanted: nothing to send.
    take({{"t", "customer-mic"}, {"on", true}, {"processing", true}, {"processingSync", true}});
    EXPECT_TRUE(v.talk.customerMicProcessing);
    EXPECT_TRUE(sent().empty());
}

TEST_F(Talk, CustomerMicNoticeLastsSixSecondsWhileUnchanged) {
    start();
    take({{"t", "customer-mic"}, {"asking", true}});
    clock.advance(5900ms);
    EXPECT_TRUE(notice());
    clock.advance(200ms);
    EXPECT_FALSE(notice());
}

TEST_F(Talk, VoiceStatusTexts) {
    auto& v = start();
    struct Case {
        Json message;
        std::string notice;
    } cases[] = {
        {{{"ok", true}, {"device", "Speakers"}, {"volume", 0.5}}, "The remote Mac plays your voice on “Speakers”."},
        {{{"ok", true}, {"device", "Speakers"}, {"volume", 0.1}}, "The remote Mac plays your voice on “Speakers”."},
        {{{"ok", true}, {"device", "Speakers"}, {"volume", 0.05}}, "The remote Mac plays your voice on “Speakers” – at 5 % volume."},
        {{{"ok", true}, {"device", "Speakers"}, {"volume", 0.0}, {"muted", true}}, "The remote Mac plays your voice on “Speakers” – muted there."},
        {{{"ok", true}}, "The remote Mac plays your voice on “?”."},
        {{{"ok", false}, {"error", "no output"}}, "The remote Mac can't play your voice: no output"},
        {Json::object(), "The remote Mac can't play your voice: ?"},
    };
    for (const auto& c : cases) {
        Json m = c.message;
        m["t"] = "voice-status";
        take(m);
        EXPECT_EQ(notice(), c.notice) << m.dump();
    }
    // The error notice lasts 8 s.
    clock.advance(7s);
    EXPECT_TRUE(notice());
    clock.advance(2s);
    EXPECT_FALSE(notice());
    (void)v;
}

TEST_F(Talk, VoiceReportsAreSummedAndCapped) {
    auto& v = start();
    EXPECT_FALSE(v.talk.voiceReport);
    take({{"t", "voice-report"}, {"got", 10}, {"lost", 2}});
    take({{"t", "voice-report"}, {"got", 1e300}, {"late", -4}, {"ranOut", "7"}});
    ASSERT_TRUE(v.talk.voiceReport);
    EXPECT_EQ(v.talk.voiceReport->got, 10010);
    EXPECT_EQ(v.talk.voiceReport->lost, 2);
    EXPECT_EQ(v.talk.voiceReport->late, 0);
    EXPECT_EQ(v.talk.voiceReport->ranOut, 0);
}

}  // namespace
}  // namespace kn::test
