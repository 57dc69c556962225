#include "platform/power/session_actions.h"

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QString>
#include <cstdlib>
#include <unistd.h>

namespace kn::power {

std::expected<void, std::string> requestSessionAction(const std::string& kind, const std::string& busAddress) {
    QString name = QStringLiteral("kestrelon-session-action");
    QDBusConnection bus = busAddress.empty()
                              ? QDBusConnection::systemBus()
                              : QDBusConnection::connectToBus(QString::fromStdString(busAddress), name);
    auto done = [&](std::expected<void, std::string> result) {
        if (!busAddress.empty()) QDBusConnection::disconnectFromBus(name);
        return result;
    };
    if (!bus.isConnected()) return done(std::unexpected(std::string("no system bus answers")));
    QDBusInterface manager(QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
                           QStringLiteral("org.freedesktop.login1.Manager"), bus);
    QDBusMessage reply;
    if (kind == "sleep") {
        reply = manager.call(QStringLiteral("Suspend"), false);
    } else if (kind == "restart") {
        reply = manager.call(QStringLiteral("Reboot"), false);
    } else if (kind == "shutdown") {
        reply = manager.call(QStringLiteral("PowerOff"), false);
    } else if (kind == "logout") {
        const char* session = std::getenv("XDG_SESSION_ID");
        if (session && *session) {
            reply = manager.call(QStringLiteral("TerminateSession"), QString::fromUtf8(session));
        } else {
            QDBusMessage found = manager.call(QStringLiteral("GetSessionByPID"), static_cast<uint>(::getpid()));
            if (found.type() == QDBusMessage::ErrorMessage)
                return done(std::unexpected(found.errorMessage().toStdString()));
            auto path = found.arguments().value(0).value<QDBusObjectPath>().path();
            QDBusInterface own(QStringLiteral("org.freedesktop.login1"), path,
                               QStringLiteral("org.freedesktop.login1.Session"), bus);
            reply = own.call(QStringLiteral("Terminate"));
        }
    } else {
        return done(std::unexpected("no such action: " + kind));
    }
    if (reply.type() == QDBusMessage::ErrorMessage) return done(std::unexpected(reply.errorMessage().toStdString()));
    return done({});
}

}  // namespace kn::power
