#include "platform/power/power_events.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QDBusVirtualObject>
#include <QProcess>
#include <QStandardPaths>
#include <deque>
#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <filesystem>
#include <vector>

#include "testing/log_capture.h"
#include "testing/main_loop.h"
#include "testing/private_bus.h"

using kn::PowerEvents;
namespace d = kn::dispatch;
using namespace std::chrono_literals;

namespace {

// Records the callbacks in order.
struct Recorder {
    std::vector<std::string> events;
    void attach(PowerEvents& power) {
        power.onWillSleep = [this] { events.push_back("willSleep"); };
        power.onDidWake = [this] { events.push_back("didWake"); };
        power.onDisplaysDidSleep = [this] { events.push_back("displaysDidSleep"); };
        power.onDisplaysDidWake = [this] { events.push_back("displaysDidWake"); };
    }
};

// Collects what Qt itself would print, to check that a missing source stays quiet.
struct QtMessages {
    static inline std::vector<std::string> lines;
    QtMessageHandler previous;
    QtMessages() {
        lines.clear();
        previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& text) {
            lines.push_back(text.toStdString());
        });
    }
    ~QtMessages() { qInstallMessageHandler(previous); }
};

PowerEvents::Sources sources(std::string busAddress, std::string display) {
    PowerEvents::Sources s;
    s.busAddress = std::move(busAddress);
    s.display = std::move(display);
    return s;
}

}  // namespace

TEST(PowerEvents, AbsentSourcesStartNothingQuietly) {
    kn::testing::LogCapture log;
    QtMessages qt;
    Recorder recorder;
    {
        PowerEvents none(sources("", ""));
        recorder.attach(none);
        EXPECT_FALSE(none.start());
        EXPECT_EQ(none.displaysAsleep(), std::nullopt);
    }
    {
        PowerEvents unreachable(sources("unix:path=/nonexistent/kestrelon-bus", ":93"));
        EXPECT_FALSE(unreachable.start());
        unreachable.stop();
    }
    // this machine's own sources, when it has neither a system bus nor an X display
    if (!std::filesystem::exists("/run/dbus/system_bus_socket") && !std::getenv("DISPLAY")) {
        PowerEvents local;
        EXPECT_FALSE(local.start());
    }
    kn::testing::runFor(50ms);
    EXPECT_TRUE(recorder.events.empty());
    EXPECT_TRUE(log.lines().empty());
    EXPECT_TRUE(qt.lines.empty()) << qt.lines.front();
}

TEST(PowerEvents, DisplayStatesBecomeChanges) {
    d::ManualClock clock;
    // what each poll answers: the first is the starting point; nullopt is a poll that could not tell
    std::deque<std::optional<bool>> answers = {false, false, true, std::nullopt, true, false, true};
    auto fake = sources("", "");
    fake.displaysAsleep = [&]() -> std::optional<bool> {
        if (answers.empty()) return std::nullopt;
        auto a = answers.front();
        answers.pop_front();
        return a;
    };
    fake.pollInterval = 3s;
    PowerEvents power(fake);
    Recorder recorder;
    recorder.attach(power);
    ASSERT_TRUE(power.start());
    EXPECT_FALSE(power.start());
    clock.runUntilIdle();
    EXPECT_EQ(answers.size(), 6u) << "polled once at the start";
    for (int i = 0; i < 6; ++i) clock.advance(3s);
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"displaysDidSleep", "displaysDidWake", "displaysDidSleep"}));

    EXPECT_TRUE(answers.empty());

    // asked now: the displays' answer at this moment, or none when they cannot tell
    answers = {true};
    EXPECT_EQ(power.displaysAsleep(), std::optional<bool>(true));
    EXPECT_EQ(power.displaysAsleep(), std::nullopt);

    // once stopped, the displays are no longer asked and nothing is reported
    answers = {true, false, true};
    recorder.events.clear();
    power.stop();
    clock.advance(10s);
    EXPECT_EQ(answers.size(), 3u);
    EXPECT_TRUE(recorder.events.empty());
}

// A private bus with a stand-in for logind on it, so the real D-Bus path runs without a system bus.
TEST(PowerEvents, SleepAndWakeFromLogind) {
    kn::testing::PrivateBus bus;
    if (!bus.start()) GTEST_SKIP() << "no dbus-daemon";
    const QString address = bus.address();

    {
        PowerEvents noLogind(sources(address.toStdString(), ""));
        EXPECT_FALSE(noLogind.start()) << "a bus without logind is no source";
    }

    auto logind = QDBusConnection::connectToBus(address, "fake-logind");
    ASSERT_TRUE(logind.isConnected());
    ASSERT_TRUE(logind.registerService("org.freedesktop.login1"));
    auto prepareForSleep = [&](bool start) {
        auto signal = QDBusMessage::createSignal("/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep");
        signal << start;
        ASSERT_TRUE(logind.send(signal));
    };

    PowerEvents power(sources(address.toStdString(), ""));
    Recorder recorder;
    recorder.attach(power);
    ASSERT_TRUE(power.start());
    prepareForSleep(true);
    prepareForSleep(false);
    EXPECT_TRUE(kn::testing::runUntil([&] { return recorder.events.size() >= 2; }));
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"willSleep", "didWake"}));

    power.stop();
    prepareForSleep(true);
    kn::testing::runFor(200ms);
    EXPECT_EQ(recorder.events.size(), 2u);

    QDBusConnection::disconnectFromBus("fake-logind");
}

namespace {

// A stand-in for logind's Inhibit: each answer is the write end of a new pipe; the read end tells
// whether the program still holds it.
class FakeInhibit : public QDBusVirtualObject {
public:
    std::vector<QStringList> asked;
    std::vector<int> readEnds;
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.member() != "Inhibit") return false;
        QStringList args;
        for (const auto& a : message.arguments()) args << a.toString();
        asked.push_back(args);
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return false;
        readEnds.push_back(ends[0]);
        connection.send(message.createReply(QVariant::fromValue(QDBusUnixFileDescriptor(ends[1]))));
        ::close(ends[1]);
        return true;
    }
    // True while some process keeps the write end of the i-th inhibitor open.
    bool held(std::size_t i) const {
        char byte;
        return ::read(readEnds.at(i), &byte, 1) < 0 && errno == EAGAIN;
    }
    ~FakeInhibit() override {
        for (int fd : readEnds) ::close(fd);
    }
};

}  // namespace

TEST(PowerEvents, ADelayInhibitorHoldsSleepUntilTheWorkBeforeSleepIsDone) {
    kn::testing::PrivateBus bus;
    if (!bus.start()) GTEST_SKIP() << "no dbus-daemon";
    const QString address = bus.address();

    auto logind = QDBusConnection::connectToBus(address, "fake-logind-inhibit");
    FakeInhibit inhibit;
    ASSERT_TRUE(logind.registerVirtualObject("/org/freedesktop/login1", &inhibit));
    ASSERT_TRUE(logind.registerService("org.freedesktop.login1"));
    auto send = [&](const char* name, bool start) {
        auto signal = QDBusMessage::createSignal("/org/freedesktop/login1", "org.freedesktop.login1.Manager", name);
        signal << start;
        ASSERT_TRUE(logind.send(signal));
    };

    std::vector<std::function<void()>> completions;
    int powerOffs = 0;
    {
        PowerEvents power(sources(address.toStdString(), ""));
        power.beforeSleep = [&](std::function<void()> done) { completions.push_back(std::move(done)); };
        power.onWillPowerOff = [&] { ++powerOffs; };
        ASSERT_TRUE(power.start());
        ASSERT_TRUE(kn::testing::runUntil([&] { return inhibit.asked.size() == 1; }));
        EXPECT_EQ(inhibit.asked[0][0], "sleep");
        EXPECT_EQ(inhibit.asked[0][3], "delay");
        kn::testing::runFor(50ms);
        EXPECT_TRUE(inhibit.held(0));

        send("PrepareForSleep", true);
        ASSERT_TRUE(kn::testing::runUntil([&] { return completions.size() == 1; }));
        kn::testing::runFor(50ms);
        EXPECT_TRUE(inhibit.held(0)) << "held until the work before sleep is done";
        completions[0]();
        completions[0]();  // a second call changes nothing
        EXPECT_TRUE(kn::testing::runUntil([&] { return !inhibit.held(0); }));
        // The 6-s call that follows changes nothing either.

        // After the wake the next sleep is held again; a shutdown is reported.
        send("PrepareForSleep", false);
        ASSERT_TRUE(kn::testing::runUntil([&] { return inhibit.asked.size() == 2; }));
        kn::testing::runFor(50ms);
        EXPECT_TRUE(inhibit.held(1));
        send("PrepareForShutdown", true);
        send("PrepareForShutdown", false);
        EXPECT_TRUE(kn::testing::runUntil([&] { return powerOffs == 1; }));
        kn::testing::runFor(50ms);
        EXPECT_EQ(powerOffs, 1);

        // A client that never finishes: the sleep goes on after 6 s.
        send("PrepareForSleep", true);
        ASSERT_TRUE(kn::testing::runUntil([&] { return completions.size() == 2; }));
        kn::testing::runFor(5s);
        EXPECT_TRUE(inhibit.held(1));
        EXPECT_TRUE(kn::testing::runUntil([&] { return !inhibit.held(1); }, 3s));
    }
    // Gone with its owner: the inhibitor is let go.
    EXPECT_TRUE(kn::testing::runUntil([&] { return !inhibit.held(1); }));

    QDBusConnection::disconnectFromBus("fake-logind-inhibit");
}
