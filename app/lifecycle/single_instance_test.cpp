#include "app/lifecycle/single_instance.h"

#include <gtest/gtest.h>

#include <thread>

#include "app/lifecycle/test_support.h"
#include "testing/main_loop.h"

namespace kn {
namespace {

TEST(SingleInstance, SecondStartHandsItsItemsToTheRunningCopy) {
    testing::TempFolder folder;
    auto path = folder.path / "instance.sock";
    // A socket file left by a copy that ended does not keep the next one from running.
    {
        auto stale = localsocket::Listener::listen(path, 0600, 1, dispatch::makeSerialQueue("kestrelon.test"),
                                                   [](localsocket::Connection) {});
        ASSERT_TRUE(stale);
    }
    std::vector<std::vector<std::string>> received;
    SingleInstance first(path);
    ASSERT_EQ(first.claim({}, [&](std::vector<std::string> items) { received.push_back(items); }),
              SingleInstance::Outcome::running);
    EXPECT_EQ(localsocket::fileFacts(path)->mode & 0777, 0600u);

    SingleInstance::Outcome second{};
    std::thread later([&] {
        SingleInstance other(path);
        second = other.claim({"kestrelon://connect?id=1", "file:///a.kestrelonsettings"}, [](auto) {});
    });
    ASSERT_TRUE(testing::runUntil([&] { return !received.empty(); }));
    later.join();
    EXPECT_EQ(second, SingleInstance::Outcome::handedOver);
    EXPECT_EQ(received[0], (std::vector<std::string>{"kestrelon://connect?id=1", "file:///a.kestrelonsettings"}));
}

}  // namespace
}  // namespace kn
