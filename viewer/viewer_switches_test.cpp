// The drawing switch against the host's permission, the fade setting and the screen-watch notice.
#include "viewer/viewer_switches.h"

#include <gtest/gtest.h>

#include "viewer/viewer_test_fixture.h"

namespace kn::test {
namespace {

TEST(Switches, DrawingNeedsTheHostsPermissionAndFadeIsKept) {
    dispatch::ManualClock clock;
    ViewerParts parts;
    auto& v = parts.make();
    v.session.remotePermissions["annotate"] = false;
    setAnnotating(v, true);
    EXPECT_FALSE(v.shown.annotating);
    v.session.remotePermissions.erase("annotate");  // missing: allowed
    setAnnotating(v, true);
    EXPECT_TRUE(v.shown.annotating);

    setAnnotationsFade(v, true);
    EXPECT_EQ(parts.defaults.boolean("drawingsFade"), true);
    setAnnotationsFade(v, false);
    EXPECT_EQ(parts.defaults.boolean("drawingsFade"), false);

    v.setNotice(std::string("Asking the customer to watch your screen…"));
    clearScreenWatchNotice(v);
    EXPECT_FALSE(v.session.notice.has_value());
    v.setNotice(std::string("Something newer."));
    clearScreenWatchNotice(v);
    EXPECT_EQ(v.session.notice, "Something newer.");
}

}  // namespace
}  // namespace kn::test
