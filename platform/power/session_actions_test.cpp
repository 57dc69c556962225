#include "platform/power/session_actions.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QStandardPaths>

#include "testing/main_loop.h"

namespace {

// Without logind on the bus, each action fails with the bus's own reason, and nothing else happens.
TEST(SessionActions, ABusWithoutLogindRefuses) {
    auto daemon = QStandardPaths::findExecutable("dbus-daemon");
    if (daemon.isEmpty()) GTEST_SKIP() << "no dbus-daemon";
    QProcess bus;
    bus.start(daemon, {"--session", "--nofork", "--print-address=1"});
    ASSERT_TRUE(bus.waitForStarted());
    ASSERT_TRUE(kn::testing::runUntil([&] { return bus.canReadLine(); }));
    auto address = QString::fromUtf8(bus.readLine()).trimmed().toStdString();
    for (const char* kind : {"sleep", "restart", "shutdown", "logout"}) {
        auto result = kn::power::requestSessionAction(kind, address);
        ASSERT_FALSE(result) << kind;
        EXPECT_NE(result.error().find("login1"), std::string::npos) << result.error();
    }
    EXPECT_EQ(kn::power::requestSessionAction("reboot", address).error(), "no such action: reboot");
    EXPECT_FALSE(kn::power::requestSessionAction("sleep", "unix:path=/nonexistent/bus"));
    // No logind: no lock, and the screen does not count as locked.
    EXPECT_FALSE(kn::power::lockSession(address));
    EXPECT_EQ(kn::power::sessionLockedHint(address), std::nullopt);
    EXPECT_EQ(kn::power::sessionLockedHint("unix:path=/nonexistent/bus"), std::nullopt);
    EXPECT_FALSE(kn::power::ownSession(address));
    EXPECT_FALSE(kn::power::ownSession("unix:path=/nonexistent/bus"));
    bus.terminate();
    bus.waitForFinished();
}

}  // namespace
