#include "app/mainwindow/help_requests.h"

#include <gtest/gtest.h>

using namespace kn;
using namespace std::chrono_literals;

TEST(HelpRequests, StatusSentencesAndReplyHeadings) {
    using S = HelpAsk::Status;
    struct Case {
        S status;
        std::optional<int> position;
        std::optional<std::string> technician, repliedBy;
        std::string team, text;
    } cases[] = {
        {S::waiting, std::nullopt, {}, {}, "", "Waiting for your IT support…"},
        {S::waiting, 1, {}, {}, "Helpdesk", "You're next – Helpdesk has been told."},
        {S::waiting, 0, {}, {}, "", "You're next – your IT support has been told."},
        {S::waiting, 4, {}, {}, "Helpdesk", "Waiting for Helpdesk – 3 ahead of you."},
        {S::taken, std::nullopt, "Ada", {}, "Helpdesk", "Ada is connecting – accept the request when it appears."},
        {S::taken, std::nullopt, {}, {}, "", "your IT support is connecting – accept the request when it appears."},
        {S::declined, std::nullopt, {}, "Bo", "Helpdesk", "Bo closed your request."},
        {S::declined, std::nullopt, {}, {}, "", "Your request was closed."},
        {S::declined, std::nullopt, {}, {}, "Helpdesk", "Helpdesk closed your request."},
    };
    for (const auto& c : cases) {
        HelpAsk::Request request{"r1", c.status, c.position, c.technician, std::nullopt, c.repliedBy};
        EXPECT_EQ(helpStatusText(request, c.team), c.text);
    }
    HelpAsk::Request request;
    EXPECT_EQ(helpReplyHeading(request, ""), "Message from your IT support");
    EXPECT_EQ(helpReplyHeading(request, "Helpdesk"), "Message from Helpdesk");
    request.repliedBy = "Bo";
    EXPECT_EQ(helpReplyHeading(request, "Helpdesk"), "Message from Bo");
    EXPECT_EQ(helpIdleLine(""), "Need help? Your IT support can connect to this computer.");
    EXPECT_EQ(helpIdleLine("Helpdesk"), "Need help? Helpdesk can connect to this computer.");
}

TEST(HelpRequests, QueueLines) {
    EXPECT_EQ(helpWaitingTitle(0), "Help requests");
    EXPECT_EQ(helpWaitingTitle(1), "1 customer is waiting for help");
    EXPECT_EQ(helpWaitingTitle(2), "2 customers are waiting for help");

    auto now = HelpQueue::Clock::time_point(1'800'000'000s);
    HelpQueue::Item item;
    item.user = "Eve";
    EXPECT_EQ(helpWho(item), "Eve");
    item.computer = "eve-laptop";
    EXPECT_EQ(helpWho(item), "eve-laptop – Eve");
    item.created = now - 5min;
    EXPECT_EQ(helpTimeLine(item, now), "Asked 5 minutes ago");
    item.takenBy = "Ada";
    EXPECT_EQ(helpTimeLine(item, now), "Taken by Ada 0 seconds ago");  // no time of taking: now
    item.takenAt = now - 1h;
    EXPECT_EQ(helpTimeLine(item, now), "Taken by Ada 1 hour ago");
    EXPECT_EQ(relativeTimeText(now - 26h, now), "yesterday");
    EXPECT_EQ(relativeTimeText(now - 3 * 24h, now), "3 days ago");

    EXPECT_EQ(helpReplyLine(item), std::nullopt);
    item.reply = "On my way";
    EXPECT_EQ(helpReplyLine(item), "Message: On my way");
    item.replyBy = "Bo";
    EXPECT_EQ(helpReplyLine(item), "Message from Bo: On my way");
    item.replyByMe = true;
    EXPECT_EQ(helpReplyLine(item), "Your message: On my way");
}

TEST(HelpRequests, AnswersAreTrimmedCutAndSendableByKind) {
    EXPECT_EQ(helpAnswerText(" \n hello \r\n"), "hello");
    EXPECT_EQ(helpAnswerText(std::string(600, 'x')).size(), 500u);
    std::string umlauts;
    for (int i = 0; i < 600; i++) umlauts += "ä";
    EXPECT_EQ(helpAnswerText(umlauts), umlauts.substr(0, 1000));  // 500 characters, not bytes
    EXPECT_FALSE(helpAnswerSendable(" \n\t", false, false));
    EXPECT_TRUE(helpAnswerSendable(" \n\t", true, false));  // a decline may go without words
    EXPECT_TRUE(helpAnswerSendable("ok", false, false));
    EXPECT_FALSE(helpAnswerSendable("ok", false, true));
    EXPECT_EQ(helpReadyReplies().size(), 3u);
    EXPECT_EQ(helpReadyDeclines()[1], "This has been solved – no need to connect.");
}
