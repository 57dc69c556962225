#include "host/dispatch/controller_call_host.h"

#include <gtest/gtest.h>

#include "connect/test_server.h"
#include "platform/defaults/user_defaults.h"
#include "testing/main_loop.h"

namespace kn {
namespace {

// The hub watch's probe: the test server answers; a closed port does not.
TEST(ControllerCallHost, TheServerProbeHearsWhetherTheServerAnswers) {
    test::TestServer server;
    ASSERT_FALSE(server.url().empty()) << "the test server did not start";
    auto host = controllerCallHost();
    for (const auto& [url, expected] : {std::pair{server.url() + "/", true}, std::pair{std::string("http://127.0.0.1:1"), false}}) {
        UserDefaults::standard().registerDefaults({{"serverURL", url}});
        std::optional<bool> answered;
        host->probeServer(std::chrono::milliseconds(1500), [&](bool a) { answered = a; });
        ASSERT_TRUE(testing::runUntil([&] { return answered.has_value(); }, std::chrono::seconds(5))) << url;
        EXPECT_EQ(*answered, expected) << url;
    }
    UserDefaults::standard().registerDefaults({{"serverURL", ""}});
}

}  // namespace
}  // namespace kn
