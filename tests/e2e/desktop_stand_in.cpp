// Stand-ins for the desktop's notification server and tray, for the end-to-end runs, on the bus named by
// the one argument. The notification server owns org.freedesktop.Notifications, answers each Notify with
// an id, and presses "Accept" on every notification that offers it, as a person would a moment after it
// shows. The tray owns org.kde.StatusNotifierWatcher with a host marked present, so that the program shows
// its tray icon, and reads what the icon shows. One JSON line per event on stdout ("ready", each
// notification, each press, each close, each tray item and each change of what it shows) tells the test
// what the program did.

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
#include <QMap>
#include <cstdio>
#include <cstdlib>
#include <optional>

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


// A stand-in tray: the StatusNotifierWatcher that a tray host registers, with a host marked present, so
// that the program shows its tray icon here. Every 300 ms it reads each registered item's tooltip title
// and whether its icon carries the session badge (a disc of the badge's colour), and prints them when
// they change.
class TrayWatcher : public QDBusVirtualObject {
public:
    explicit TrayWatcher(QDBusConnection bus) : bus_(std::move(bus)) {
        QObject::connect(&poll_, &QTimer::timeout, [this] { look(); });
        poll_.start(300);
    }

    QString introspect(const QString&) const override {
        return QStringLiteral(
            "<interface name=\"org.kde.StatusNotifierWatcher\">"
            "<method name=\"RegisterStatusNotifierItem\"><arg name=\"service\" type=\"s\" direction=\"in\"/></method>"
            "<method name=\"RegisterStatusNotifierHost\"><arg name=\"service\" type=\"s\" direction=\"in\"/></method>"
            "<property name=\"RegisteredStatusNotifierItems\" type=\"as\" access=\"read\"/>"
            "<property name=\"IsStatusNotifierHostRegistered\" type=\"b\" access=\"read\"/>"
            "<property name=\"ProtocolVersion\" type=\"i\" access=\"read\"/>"
            "</interface>");
    }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        const auto args = message.arguments();
        if (message.member() == "RegisterStatusNotifierItem" && args.size() == 1) {
            QString service = args[0].toString();
            if (service.startsWith('/')) service = message.service();  // a path on the caller's connection
            if (!items_.contains(service)) items_.append(service);
            connection.send(message.createReply());
            say({{"tray_item", service}});
            return true;
        }
        if (message.member() == "RegisterStatusNotifierHost" && args.size() == 1) {
            connection.send(message.createReply());
            return true;
        }
        if (message.interface() == "org.freedesktop.DBus.Properties" && message.member() == "Get" && args.size() == 2) {
            const QVariantMap all = properties();
            if (!all.contains(args[1].toString())) return false;
            connection.send(message.createReply(QVariant::fromValue(QDBusVariant(all.value(args[1].toString())))));
            return true;
        }
        if (message.interface() == "org.freedesktop.DBus.Properties" && message.member() == "GetAll") {
            connection.send(message.createReply(QVariant::fromValue(properties())));
            return true;
        }
        return false;
    }

private:
    QVariantMap properties() const {
        return {{"RegisteredStatusNotifierItems", items_}, {"IsStatusNotifierHostRegistered", true}, {"ProtocolVersion", 0}};
    }

    // Whether one of the item's pictures (a(iiay), ARGB32 in network byte order) holds the badge's colour.
    static bool badged(const QDBusArgument& images) {
        bool found = false;
        images.beginArray();
        while (!images.atEnd()) {
            int width = 0, height = 0;
            QByteArray data;
            images.beginStructure();
            images >> width >> height >> data;
            images.endStructure();
            for (qsizetype i = 0; i + 3 < data.size(); i += 4) {
                const auto a = static_cast<unsigned char>(data[i]), r = static_cast<unsigned char>(data[i + 1]),
                           g = static_cast<unsigned char>(data[i + 2]), b = static_cast<unsigned char>(data[i + 3]);
                if (a == 255 && std::abs(r - 128) <= 6 && std::abs(g - 64) <= 6 && std::abs(b - 200) <= 6) found = true;
            }
        }
        images.endArray();
        return found;
    }

    std::optional<QVariant> property(const QString& service, const QString& name) {
        auto get = QDBusMessage::createMethodCall(service, QStringLiteral("/StatusNotifierItem"),
                                                  QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
        get << QStringLiteral("org.kde.StatusNotifierItem") << name;
        const auto reply = bus_.call(get, QDBus::Block, 2000);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return std::nullopt;
        return qvariant_cast<QDBusVariant>(reply.arguments()[0]).variant();
    }

    void look() {
        for (const auto& service : items_) {
            const auto tip = property(service, QStringLiteral("ToolTip"));
            const auto icon = property(service, QStringLiteral("IconPixmap"));
            if (!tip || !icon) continue;
            QString title, text, iconName;
            const auto tipArg = qvariant_cast<QDBusArgument>(*tip);
            tipArg.beginStructure();
            tipArg >> iconName;
            badged(tipArg);
            tipArg >> title >> text;
            tipArg.endStructure();
            const bool badge = badged(qvariant_cast<QDBusArgument>(*icon));
            const QJsonObject seen{{"tray", title}, {"badge", badge}};
            if (seen == last_.value(service)) continue;
            last_[service] = seen;
            say(seen);
        }
    }

    QDBusConnection bus_;
    QStringList items_;
    QMap<QString, QJsonObject> last_;
    QTimer poll_;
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
    TrayWatcher tray(bus);
    if (!bus.registerVirtualObject(QStringLiteral("/StatusNotifierWatcher"), &tray) ||
        !bus.registerService(QStringLiteral("org.kde.StatusNotifierWatcher"))) {
        std::fprintf(stderr, "the tray watcher could not be registered: %s\n", qPrintable(bus.lastError().message()));
        return 1;
    }
    say({{"ready", true}});
    // Runs until the test ends it (SIGTERM).
    return app.exec();
}
