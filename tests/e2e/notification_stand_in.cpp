// A stand-in desktop notification server for the end-to-end runs: it owns org.freedesktop.Notifications on
// the bus named by its one argument, answers each Notify with an id, and presses "Accept" on every
// notification that offers it, as a person would a moment after it shows. One JSON line per event on
// stdout ("ready", each notification, each press, each close) tells the test what the program asked for.

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVirtualObject>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QTimer>
#include <QVariantMap>
#include <cstdio>

namespace {

const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");

void say(const QJsonObject& line) {
    std::fputs(QJsonDocument(line).toJson(QJsonDocument::Compact).constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

class StandIn : public QDBusVirtualObject {
public:
    explicit StandIn(QDBusConnection bus) : bus_(std::move(bus)) {}

    QString introspect(const QString&) const override { return {}; }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        const auto args = message.arguments();
        if (message.interface() != kInterface && !message.interface().isEmpty()) return false;
        if (message.member() == "Notify" && args.size() == 8) {
            const uint replaces = args[1].toUInt();
            const uint id = replaces ? replaces : ++last_;
            connection.send(message.createReply(QVariant::fromValue(id)));
            const QStringList actions = args[5].toStringList();
            const auto hints = qdbus_cast<QVariantMap>(args[6]);
            QJsonArray keys;
            for (qsizetype i = 0; i + 1 < actions.size(); i += 2) keys.append(actions[i]);
            say({{"notify", static_cast<qint64>(id)},
                 {"replaces", static_cast<qint64>(replaces)},
                 {"app", args[0].toString()},
                 {"title", args[3].toString()},
                 {"body", args[4].toString()},
                 {"category", hints.value("category").toString()},
                 {"actions", keys}});
            if (keys.contains(QStringLiteral("accept"))) {
                QTimer::singleShot(300, [this, id] {
                    if (closed_.contains(id)) return;  // withdrawn before the press
                    auto signal = QDBusMessage::createSignal(kPath, kInterface, QStringLiteral("ActionInvoked"));
                    signal << id << QStringLiteral("accept");
                    bus_.send(signal);
                    say({{"invoked", static_cast<qint64>(id)}, {"action", "accept"}});
                });
            }
            return true;
        }
        if (message.member() == "CloseNotification" && args.size() == 1) {
            connection.send(message.createReply());
            const uint id = args[0].toUInt();
            closed_.insert(id);
            // Reason 3: closed by a call to CloseNotification.
            auto signal = QDBusMessage::createSignal(kPath, kInterface, QStringLiteral("NotificationClosed"));
            signal << id << uint(3);
            bus_.send(signal);
            say({{"closed", static_cast<qint64>(id)}});
            return true;
        }
        if (message.member() == "GetCapabilities" && args.isEmpty()) {
            connection.send(message.createReply(QStringList{"actions", "body", "body-markup"}));
            return true;
        }
        if (message.member() == "GetServerInformation" && args.isEmpty()) {
            connection.send(message.createReply(
                QVariantList{QStringLiteral("stand-in"), QStringLiteral("tests"), QStringLiteral("1"), QStringLiteral("1.2")}));
            return true;
        }
        return false;
    }

private:
    QDBusConnection bus_;
    uint last_ = 0;
    QSet<uint> closed_;
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <bus address>\n", argv[0]);
        return 2;
    }
    auto bus = QDBusConnection::connectToBus(QString::fromLocal8Bit(argv[1]), QStringLiteral("stand-in"));
    if (!bus.isConnected()) {
        std::fprintf(stderr, "no bus at %s: %s\n", argv[1], qPrintable(bus.lastError().message()));
        return 1;
    }
    StandIn server(bus);
    if (!bus.registerVirtualObject(kPath, &server) || !bus.registerService(QStringLiteral("org.freedesktop.Notifications"))) {
        std::fprintf(stderr, "the notification service could not be registered: %s\n", qPrintable(bus.lastError().message()));
        return 1;
    }
    say({{"ready", true}});
    // Runs until the test ends it (SIGTERM).
    return app.exec();
}
