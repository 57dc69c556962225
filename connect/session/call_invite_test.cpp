#include "connect/session/call_invite.h"

#include <gtest/gtest.h>

namespace kn::ConnectLink {
namespace {

TEST(InviteHubAnswer, HubAndMeeting) {
    struct Case {
        std::string body;
        std::optional<std::string> hub;
        bool meeting;
    } cases[] = {
        {R"({"hub":"123 456 789"})", "123456789", false},
        {R"({"hub":"12345678"})", std::nullopt, false},
        {R"({"hub":123456789})", std::nullopt, false},
        {R"({"hub":"987654321","meeting":{"start":1767225600,"duration":30}})", "987654321", true},
        {R"({"meeting":{"start":"1767225600","duration":30}})", std::nullopt, false},
        {R"({"meeting":{"start":1767225600}})", std::nullopt, false},
        {R"([1,2])", std::nullopt, false},
        {"not json", std::nullopt, false},
        {"{}", std::nullopt, false},
        {"{\"hub\":\"123456789\"," + std::string(kMaxInviteAnswer, ' ') + "}", std::nullopt, false},
    };
    for (const auto& c : cases) {
        auto a = readInviteHubAnswer(c.body);
        EXPECT_EQ(a.hub, c.hub) << c.body.substr(0, 60);
        EXPECT_EQ(a.meeting.has_value(), c.meeting) << c.body.substr(0, 60);
    }
    auto a = readInviteHubAnswer(R"({"meeting":{"start":1000,"duration":60,"title":"Plan","status":""}})");
    ASSERT_TRUE(a.meeting);
    EXPECT_EQ(a.meeting->status, "scheduled");
    EXPECT_EQ(a.meeting->title, "Plan");
    EXPECT_FALSE(a.meeting->isOver(1000 + 3600 + 21600));
    EXPECT_TRUE(a.meeting->isOver(1000 + 3600 + 21601));
}

TEST(JoinToken, ReadBackAndMovedHub) {
    JoinToken t{"tok", "", "pass", "111222333"};
    EXPECT_EQ(makeJoinToken(t), "join:tok::pass:111222333");
    EXPECT_EQ(readJoinToken(makeJoinToken(t)), t);
    EXPECT_EQ(readJoinToken("join:tok:1:p"), (JoinToken{"tok", "1", "p", ""}));
    EXPECT_FALSE(readJoinToken("join:tok:1"));
    EXPECT_FALSE(readJoinToken("resume:tok:1:p"));
    EXPECT_EQ(movedHub("join-moved:123456789"), "123456789");
    EXPECT_FALSE(movedHub("join-moved:12345678"));
    EXPECT_FALSE(movedHub("join-invalid"));
}

}  // namespace
}  // namespace kn::ConnectLink
