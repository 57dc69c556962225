#include "app/mainwindow/push_calls.h"

#include <gtest/gtest.h>

#include "platform/dispatch/dispatch.h"
#include "testing/log_capture.h"

namespace kn {
namespace {

TEST(PushCalls, ATokenIsStoredOnceAndBecomesTheHelloFields) {
    PushCalls calls;
    EXPECT_FALSE(calls.registrationFields());  // no "push" key before a token
    int told = 0;
    calls.onToken = [&] { ++told; };
    testing::LogCapture log;
    const std::uint8_t bytes[] = {0x00, 0x0f, 0xa0, 0xff};
    calls.tokenReceived(bytes);
    calls.tokenReceived(bytes);
    EXPECT_EQ(told, 1);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"Kestrelon push: token received (-)"});
    EXPECT_EQ(calls.registrationFields(), (Json{{"token", "000fa0ff"}, {"env", "production"}}));
    EXPECT_EQ(hexString({}), "");
}

TEST(PushCalls, PushesAndAnswersReachTheHooksOnTheMainQueueAndMalformedOnesNothing) {
    dispatch::ManualClock clock;
    PushCalls calls;
    std::vector<Json> pushes;
    std::vector<std::pair<std::string, std::optional<bool>>> answers;
    calls.onPush = [&](const Json& p) { pushes.push_back(p); };
    calls.onCallAnswer = [&](const std::string& sid, std::optional<bool> a) { answers.emplace_back(sid, a); };
    testing::LogCapture log;

    calls.handle(Json::parse(R"({"kn":{"t":"call","sid":"abcdefgh","who":"Ann"}})"));
    calls.handle(Json::parse(R"({"kn":{"t":"wake","sid":"ab"}})"));
    calls.handle(Json::parse(R"({"kn":{"t":"wake"}})"));
    calls.handle(Json::parse(R"({"kn":{"t":"x","sid":"äöüßéèz"}})"));
    for (const char* bad : {R"({})", R"({"kn":"call"})", R"({"kn":{"t":7}})", R"([1])", R"({"aps":{}})", "null"})
        calls.handle(Json::parse(bad));
    EXPECT_TRUE(pushes.empty());  // asynchronous
    clock.runUntilIdle();
    ASSERT_EQ(pushes.size(), 4u);
    EXPECT_EQ(pushes[0]["who"], "Ann");
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"Kestrelon push: call (abcdef)", "Kestrelon push: wake (ab)",
                                                     "Kestrelon push: wake ()", "Kestrelon push: x (äöüßéè)"}));
    EXPECT_TRUE(PushCalls::isWake(Json::parse(R"({"kn":{"t":"wake"}})")));
    EXPECT_FALSE(PushCalls::isWake(Json::parse(R"({"kn":{"t":"call"}})")));

    testing::LogCapture answerLog;
    const Json call = Json::parse(R"({"kn":{"t":"call","sid":"s-1"}})");
    calls.answer(call, true);
    calls.answer(call, false);
    calls.answer(call, std::nullopt);
    calls.answer(Json::parse(R"({"kn":{"t":"call"}})"), true);  // no sid: ignored
    clock.runUntilIdle();
    EXPECT_EQ(answers, (std::vector<std::pair<std::string, std::optional<bool>>>{
                           {"s-1", true}, {"s-1", false}, {"s-1", std::nullopt}}));
    EXPECT_EQ(answerLog.lines(), (std::vector<std::string>{"Kestrelon push: call accepted", "Kestrelon push: call declined",
                                                           "Kestrelon push: call opened"}));
}

}  // namespace
}  // namespace kn
