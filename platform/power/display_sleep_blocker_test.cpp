// The blockers against stand-ins for the screen saver service and logind on a private bus.

#include "platform/power/display_sleep_blocker.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QDBusVirtualObject>

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

#include <algorithm>
#include <cerrno>
#include <thread>
#include <fcntl.h>
#include <unistd.h>

#include "testing/log_capture.h"
#include "testing/main_loop.h"
#include "testing/private_bus.h"
#include "testing/xvfb.h"

namespace kn::power {
namespace {

// Inhibit answers a new cookie (or, for logind, the write end of a pipe); UnInhibit is noted.
class FakeService : public QDBusVirtualObject {
public:
    std::vector<QStringList> inhibits;
    std::vector<uint> released;
    std::vector<int> readEnds;
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        QStringList args;
        for (const auto& a : message.arguments()) args << a.toString();
        if (message.member() == "UnInhibit") {
            released.push_back(message.arguments().at(0).toUInt());
            return true;
        }
        if (message.member() != "Inhibit") return false;
        inhibits.push_back(args);
        if (message.interface() == "org.freedesktop.login1.Manager") {
            int ends[2];
            if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return false;
            readEnds.push_back(ends[0]);
            connection.send(message.createReply(QVariant::fromValue(QDBusUnixFileDescriptor(ends[1]))));
            ::close(ends[1]);
        } else {
            connection.send(message.createReply(QVariant::fromValue(uint(40 + inhibits.size()))));
        }
        return true;
    }
    bool held(std::size_t i) const {
        char byte;
        return ::read(readEnds.at(i), &byte, 1) < 0 && errno == EAGAIN;
    }
    ~FakeService() override {
        for (int fd : readEnds) ::close(fd);
    }
};

TEST(DisplaySleepBlocker, OneHoldPerBlockerGivenBackOnceAndAtTheEnd) {
    kn::testing::PrivateBus bus;
    if (!bus.start()) GTEST_SKIP() << "no dbus-daemon";
    const auto address = bus.address().toStdString();
    auto service = QDBusConnection::connectToBus(bus.address(), "fake-power-services");
    FakeService saver, logind;
    ASSERT_TRUE(service.registerVirtualObject("/org/freedesktop/ScreenSaver", &saver));
    ASSERT_TRUE(service.registerVirtualObject("/org/freedesktop/login1", &logind));
    ASSERT_TRUE(service.registerService("org.freedesktop.ScreenSaver"));
    ASSERT_TRUE(service.registerService("org.freedesktop.login1"));

    {
        DisplaySleepBlocker display(DisplaySleepBlocker::Type::display, {address, address, std::nullopt});
        display.setActive(false, "Kestrelon support session");  // off while off: nothing
        display.setActive(true, "Kestrelon support session");
        display.setActive(true, "Kestrelon support session");
        EXPECT_TRUE(display.isActive());
        ASSERT_EQ(saver.inhibits.size(), 1u);
        EXPECT_EQ(saver.inhibits[0], (QStringList{"Kestrelon", "Kestrelon support session"}));
        display.setActive(false, "");
        display.setActive(false, "");
        EXPECT_TRUE(kn::testing::runUntil([&] { return saver.released.size() == 1; }));
        EXPECT_EQ(saver.released[0], 41u);
        display.setActive(true, "again");
    }
    // Destroyed while on: given back.
    EXPECT_TRUE(kn::testing::runUntil([&] { return saver.released.size() == 2; }));
    EXPECT_EQ(saver.released[1], 42u);

    {
        DisplaySleepBlocker system(DisplaySleepBlocker::Type::system, {address, address, std::nullopt});
        system.setActive(true, "Kestrelon group call");
        ASSERT_EQ(logind.inhibits.size(), 1u);
        EXPECT_EQ(logind.inhibits[0], (QStringList{"idle", "Kestrelon", "Kestrelon group call", "block"}));
        EXPECT_TRUE(logind.held(0));
        system.setActive(false, "");
        EXPECT_TRUE(kn::testing::runUntil([&] { return !logind.held(0); }));
        system.setActive(true, "Kestrelon group call");
        EXPECT_TRUE(logind.held(1));
    }
    EXPECT_TRUE(kn::testing::runUntil([&] { return !logind.held(1); }));
    QDBusConnection::disconnectFromBus("fake-power-services");
}

TEST(DisplaySleepBlocker, WithoutServiceOrDisplayItStaysOffAndActivityRefusalsLogOnce) {
    kn::testing::PrivateBus bus;
    if (!bus.start()) GTEST_SKIP() << "no dbus-daemon";
    const auto address = bus.address().toStdString();
    DisplaySleepBlocker display(DisplaySleepBlocker::Type::display, {address, address, std::string(":98765")});
    display.setActive(true, "Kestrelon remote session");
    EXPECT_FALSE(display.isActive());
    DisplaySleepBlocker system(DisplaySleepBlocker::Type::system, {address, address, std::nullopt});
    system.setActive(true, "Kestrelon group call");
    EXPECT_FALSE(system.isActive());

    kn::testing::LogCapture log;
    EXPECT_FALSE(DisplaySleepBlocker::declareUserActivity(std::string(":98765")));
    EXPECT_FALSE(DisplaySleepBlocker::declareUserActivity(std::string(":98765")));
    auto lines = log.lines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](auto& l) { return l.find("the display can't be woken") != std::string::npos; }),
              1);
}

// The server's idle time through a connection of the test's own, closed before the server goes.
std::optional<double> idleSeconds(const std::string& display) {
    Display* d = XOpenDisplay(display.c_str());
    if (!d) return std::nullopt;
    XScreenSaverInfo info{};
    std::optional<double> idle;
    if (XScreenSaverQueryInfo(d, DefaultRootWindow(d), &info)) idle = static_cast<double>(info.idle) / 1000.0;
    XCloseDisplay(d);
    return idle;
}

// The X server's idle time starts again from zero, as after a key press.
TEST(DisplaySleepBlocker, UserActivityResetsTheIdleTime) {
    testing::Xvfb xvfb(320, 200);
    if (!xvfb.ok()) GTEST_SKIP() << "no Xvfb";
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    auto before = idleSeconds(xvfb.display());
    ASSERT_TRUE(before);
    EXPECT_GE(*before, 0.3);
    EXPECT_TRUE(DisplaySleepBlocker::declareUserActivity(xvfb.display()));
    auto after = idleSeconds(xvfb.display());
    ASSERT_TRUE(after);
    EXPECT_LT(*after, 0.2);
}

}  // namespace
}  // namespace kn::power
