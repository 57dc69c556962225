#include "host/dispatch/share_offer.h"
#include "host/dispatch/sent_session.h"

#include <gtest/gtest.h>

#include "platform/dispatch/dispatch.h"

namespace kn {
namespace {

using Mode = ControlledSession::Mode;

TEST(ShareOffer, WatchConnectsWithTheTokenNotNowDoesNothing) {
    dispatch::ManualClock clock;
    std::vector<std::string> asked;
    std::vector<std::function<void(bool)>> answers;
    std::vector<Json> posted;
    ShareOffer::Parts parts;
    parts.ask = [&](const std::string& name, std::function<void(bool)> done) {
        asked.push_back(name);
        answers.push_back(std::move(done));
    };
    parts.post = [&](const std::string& name, const Json& info) {
        EXPECT_EQ(name, "KestrelonSwitchSides");
        posted.push_back(info);
    };
    ShareOffer offers(parts);
    ControlDispatcher dispatcher({});
    offers.install(dispatcher);
    auto session = testing::technicianSession("S1", "Ana", Mode::screen, false);
    auto send = [&](const Json& m) {
        dispatcher.handleControlMessage(m, session, ControlFacts{});
        clock.runUntilIdle();
    };

    send({{"t", "switch-sides"}, {"id", "123456789"}, {"token", "tok"}, {"name", "Ana Lee"}});
    send({{"t", "switch-sides"}, {"id", "987654321"}, {"token", "t2"}});  // the session's own name
    send({{"t", "switch-sides"}, {"id", "111111111"}});                   // no token: nothing
    send({{"t", "switch-sides"}, {"id", 5}, {"token", "t3"}});            // no string id: nothing
    EXPECT_EQ(asked, (std::vector<std::string>{"Ana Lee", "Ana"}));
    ASSERT_EQ(answers.size(), 2u);
    answers[0](true);
    answers[1](false);
    EXPECT_EQ(posted, std::vector<Json>{(Json{{"id", "123456789"}, {"token", "tok"}})});
    EXPECT_TRUE(session->sent.empty());  // the technician's side is never told
}

}  // namespace
}  // namespace kn
