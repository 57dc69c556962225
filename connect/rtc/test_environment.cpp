// Set-up shared by this folder's tests: user defaults in a folder of the run's own, and the shared
// factory made first (so its field trials go in) on loopback only.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "connect/rtc/peer_connection_factory.h"

namespace kn {
namespace {

class RtcEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        char pattern[] = "/tmp/kn-rtc-test-XXXXXX";
        ASSERT_TRUE(::mkdtemp(pattern));
        folder_ = pattern;
        ::setenv("XDG_CONFIG_HOME", (folder_ / "config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (folder_ / "data").c_str(), 1);
        // Inside the test network namespace the pair talks over its made-up public address instead.
        if (!std::getenv("KN_RTC_NETNS")) useLoopbackFactoriesForTesting();
        ASSERT_TRUE(sharedFactory());
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

private:
    std::filesystem::path folder_;
};

[[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment(new RtcEnvironment);

}  // namespace
}  // namespace kn
