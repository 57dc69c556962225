#include "viewer/toolbar/remote_health.h"

#include <gtest/gtest.h>

#include "viewer/viewer_test_fixture.h"

namespace kn::test {
namespace {

// The host's values when it sent some; an empty health for a known app version outside calls; none
// otherwise; the version and release line only when both are known.
TEST(RemoteHealth, FromTheHostsValuesOrTheAppVersion) {
    dispatch::ManualClock clock;
    ViewerParts parts;
    auto& v = parts.make();
    EXPECT_FALSE(remoteHealth(v).has_value());

    RemoteInfo info;
    info.os = "macOS 14.2";
    info.details["app_version"] = std::string("0.20.300");
    v.session.remoteInfo = info;
    auto health = remoteHealth(v);
    ASSERT_TRUE(health.has_value());
    EXPECT_FALSE(health->diskFree.has_value());
    EXPECT_EQ(health->appVersion, "0.20.300");
    EXPECT_EQ(health->platform, "mac");

    v.remote.health = Json{{"diskFree", 1000}, {"diskTotal", 2000}};
    health = remoteHealth(v);
    ASSERT_TRUE(health.has_value());
    EXPECT_EQ(health->diskFree, 1000);

    // A computer whose release line is unknown gets neither.
    info.os = "Plan 9";
    v.session.remoteInfo = info;
    EXPECT_FALSE(remoteHealth(v)->appVersion.has_value());

    auto& call = parts.make(ViewerController::Mode::call);
    call.session.remoteInfo = info;
    EXPECT_FALSE(remoteHealth(call).has_value());
}

}  // namespace
}  // namespace kn::test
