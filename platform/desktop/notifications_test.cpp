#include "platform/desktop/notifications.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVirtualObject>
#include <QVariantMap>

#include "testing/main_loop.h"
#include "testing/private_bus.h"

namespace kn::desktop {
namespace {

// A stand-in notification server: keeps every Notify and CloseNotification and answers with ids.
class StandInServer : public QDBusVirtualObject {
public:
    struct Shown {
        uint replaces;
        QString title, body;
        QStringList actions;
        QVariantMap hints;
    };
    std::vector<Shown> shown;
    std::vector<uint> closed;
    uint next = 40;

    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        const auto args = message.arguments();
        if (message.member() == "Notify" && args.size() == 8) {
            uint replaces = args[1].toUInt();
            shown.push_back({replaces, args[3].toString(), args[4].toString(), args[5].toStringList(),
                             qdbus_cast<QVariantMap>(args[6])});
            connection.send(message.createReply(QVariant::fromValue(replaces ? replaces : ++next)));
            return true;
        }
        if (message.member() == "CloseNotification" && args.size() == 1) {
            closed.push_back(args[0].toUInt());
            connection.send(message.createReply());
            return true;
        }
        return false;
    }
};

TEST(Notifications, ShownReplacedEscapedAndActionsComeBackForOursOnly) {
    kn::testing::PrivateBus bus;
    if (!bus.start()) GTEST_SKIP() << "no dbus-daemon";

    // No server on the bus: showing and closing fail quietly.
    {
        auto lonely = Notifications::open(bus.address().toStdString());
        ASSERT_TRUE(lonely);
        lonely->show({"a", "t", "b", {}, std::nullopt, true});
        kn::testing::runFor(std::chrono::milliseconds(100));
        EXPECT_EQ(lonely->shownCount(), 0u);
        lonely->close("a");
    }

    auto serverBus = QDBusConnection::connectToBus(bus.address(), "stand-in-notifications");
    StandInServer server;
    ASSERT_TRUE(serverBus.registerVirtualObject("/org/freedesktop/Notifications", &server));
    ASSERT_TRUE(serverBus.registerService("org.freedesktop.Notifications"));

    auto client = Notifications::open(bus.address().toStdString());
    ASSERT_TRUE(client);
    std::vector<std::pair<std::string, std::string>> actions;
    client->onAction = [&](const std::string& key, const std::string& action) { actions.emplace_back(key, action); };

    client->show({"request-7", "Ann <b>&</b> Co", "wants to see <i>your</i> screen", {{"accept", "Accept"}, {"dismiss", "Dismiss"}},
                  std::string("request"), true});
    ASSERT_TRUE(kn::testing::runUntil([&] { return client->shownCount() == 1; }));
    ASSERT_EQ(server.shown.size(), 1u);
    EXPECT_EQ(server.shown[0].replaces, 0u);
    EXPECT_EQ(server.shown[0].title, "Ann &lt;b&gt;&amp;&lt;/b&gt; Co");
    EXPECT_EQ(server.shown[0].body, "wants to see &lt;i&gt;your&lt;/i&gt; screen");
    EXPECT_EQ(server.shown[0].actions, (QStringList{"default", "", "accept", "Accept", "dismiss", "Dismiss"}));
    EXPECT_EQ(server.shown[0].hints.value("category").toString(), "request");

    // The same key again replaces the shown one.
    client->show({"request-7", "Ann", "still waiting", {}, std::nullopt, false});
    ASSERT_TRUE(kn::testing::runUntil([&] { return server.shown.size() == 2; }));
    EXPECT_EQ(server.shown[1].replaces, 41u);
    EXPECT_TRUE(server.shown[1].hints.value("suppress-sound").toBool());

    auto signal = [&](uint id, const QString& action) {
        auto s = QDBusMessage::createSignal("/org/freedesktop/Notifications", "org.freedesktop.Notifications", "ActionInvoked");
        s << id << action;
        serverBus.send(s);
    };
    signal(41, "accept");
    signal(99, "accept");  // another program's notification
    signal(41, "default");
    ASSERT_TRUE(kn::testing::runUntil([&] { return actions.size() >= 2; }));
    kn::testing::runFor(std::chrono::milliseconds(50));
    EXPECT_EQ(actions, (std::vector<std::pair<std::string, std::string>>{{"request-7", "accept"}, {"request-7", "default"}}));

    client->close("request-7");
    ASSERT_TRUE(kn::testing::runUntil([&] { return server.closed.size() == 1; }));
    EXPECT_EQ(server.closed[0], 41u);
    EXPECT_EQ(client->shownCount(), 0u);

    // Closed before the server answered: closed as soon as its id is known.
    client->show({"drop-1", "Interrupted", "", {}, std::nullopt, true});
    client->close("drop-1");
    ASSERT_TRUE(kn::testing::runUntil([&] { return server.closed.size() == 2; }));
    EXPECT_EQ(client->shownCount(), 0u);

    client.reset();
    QDBusConnection::disconnectFromBus("stand-in-notifications");
}

}  // namespace
}  // namespace kn::desktop
