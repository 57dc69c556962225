// The host chat: who gets which line, what the customer sees, the history and the participants.

#include <gtest/gtest.h>

#include "host/controller/controller_test_support.h"

namespace kn::testing {
namespace {

using Mode = ControlledSession::Mode;
using namespace std::chrono_literals;

struct ChatFixture : ControllerFixture {
    ChatFixture() {
        services.postNotification = [this](const std::string&, const std::string& title, const std::string&,
                                           const std::string&) { notes.push_back(title); };
    }
    std::shared_ptr<RecordingSession> tech(const std::string& id, const std::string& name, Mode mode = Mode::screen) {
        auto s = std::make_shared<RecordingSession>(id, TechnicianIdentity{}, mode, true);
        s->technician.name = name;
        s->connected = true;
        return s;
    }
    static std::vector<Json> chats(const RecordingSession& s) {
        std::vector<Json> out;
        for (auto& m : s.controls)
            if (m["t"] == "chat") out.push_back(m);
        return out;
    }
    std::vector<std::string> notes;
};

TEST(HostChat, WhoGetsWhichLine) {
    ChatFixture f;
    auto& host = f.start();
    auto ada = f.tech("a", "Ada"), bo = f.tech("b", "Bo"), cy = f.tech("c", "Cy");
    auto held = f.tech("h", "Hel");
    held->noticeState = ControlledSession::Notice::held;
    host.setSessions({ada, bo, cy, held});

    host.sendChat("hello Bo", std::string("b"), std::nullopt);
    EXPECT_TRUE(ChatFixture::chats(*ada).empty());
    EXPECT_EQ(ChatFixture::chats(*bo).back()["private"], "you");
    EXPECT_EQ(ChatFixture::chats(*bo).back()["role"], "customer");
    EXPECT_TRUE(ChatFixture::chats(*held).empty());

    // Among technicians: relayed, never shown here, no notification.
    host.receiveChat("psst", "technicians", ada, {{"t", "chat"}, {"text", "psst"}, {"to", "technicians"}});
    EXPECT_EQ(ChatFixture::chats(*bo).back(), (Json{{"t", "chat"}, {"text", "psst"}, {"name", "Ada"}, {"role", "technician"}, {"private", "technicians"}}));
    EXPECT_EQ(ChatFixture::chats(*ada).size(), 0u);
    EXPECT_EQ(host.chatLines.size(), 1u);  // only the customer's own line
    EXPECT_TRUE(f.notes.empty());

    // To a list without the customer: only the listed technicians.
    Json to = Json::array({"c"});
    auto beforeBo = ChatFixture::chats(*bo).size();
    host.receiveChat("for Cy", to, ada, {{"t", "chat"}, {"text", "for Cy"}, {"to", to}});
    EXPECT_EQ(ChatFixture::chats(*bo).size(), beforeBo);
    EXPECT_EQ(ChatFixture::chats(*cy).back()["private"], "you");
    EXPECT_EQ(host.chatLines.size(), 1u);

    // For everybody: shown to the customer, relayed to the others, with a valid id only.
    host.receiveChat("hi all", Json(), bo, {{"t", "chat"}, {"text", "hi all"}, {"id", "not-a-uuid"}});
    EXPECT_EQ(host.chatLines.back().name, "Bo");
    EXPECT_FALSE(host.chatLines.back().id);
    EXPECT_EQ(host.chatUnread, 1);
    EXPECT_EQ(f.notes, std::vector<std::string>{"Message from Bo"});
    EXPECT_FALSE(ChatFixture::chats(*cy).back().contains("private"));
}

TEST(HostChat, AGroupCallNameIsCutTo80Characters) {
    ChatFixture f;
    auto& host = f.start();
    auto hub = f.tech("h", "Hub", Mode::call), other = f.tech("o", "Oz");
    hub->groupAgreed = true;
    host.setSessions({hub, other});
    std::string longName;
    for (int i = 0; i < 100; ++i) longName += "\u00E9";
    host.receiveChat("x", Json(), hub, {{"t", "chat"}, {"text", "x"}, {"relayed", true}, {"name", longName}});
    EXPECT_EQ(host.chatLines.back().role, "participant");
    EXPECT_EQ(host.chatLines.back().name.size(), 160u);  // 80 two-byte characters
    EXPECT_EQ(ChatFixture::chats(*other).back()["role"], "technician");
}

TEST(HostChat, HistoryAfterABreakAndThePeopleList) {
    for (auto pause : {5min, 11min}) {
        ChatFixture f;
        auto& host = f.start();
        auto ada = f.tech("a", "Ada");
        host.setSessions({ada});
        for (int i = 0; i < 205; ++i) host.sendChat("line " + std::to_string(i), std::nullopt, std::nullopt);
        host.sendChat("private", std::string("a"), std::nullopt);
        host.endSession(ada, true, std::nullopt, std::nullopt, true);
        f.clock.advance(pause);
        auto bo = f.tech("b", "Bo");
        host.setSessions({bo});
        host.sendChatHistory(bo);
        auto history = ChatFixture::chats(*bo);
        if (pause > 10min) {
            EXPECT_TRUE(history.empty());
        } else {
            ASSERT_EQ(history.size(), 200u);
            EXPECT_EQ(history.front()["text"], "line 5");
            EXPECT_EQ(history.back()["text"], "line 204");
            EXPECT_EQ(history.back()["history"], true);
        }
    }
    ChatFixture f;
    auto& host = f.start();
    auto ada = f.tech("a", "Ada"), bo = f.tech("b", "Bo");
    host.setSessions({ada, bo});
    host.sendChatPeople();
    Json people;
    for (auto& m : ada->controls)
        if (m["t"] == "chat-people") people = m["people"];
    ASSERT_EQ(people.size(), 2u);
    EXPECT_EQ(people[0]["id"], "customer");
    EXPECT_EQ(people[1], (Json{{"id", "b"}, {"name", "Bo"}, {"role", "technician"}}));
    EXPECT_EQ(host.chatTitle(), "Chat with Ada and Bo");
}

}  // namespace
}  // namespace kn::testing
