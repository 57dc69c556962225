#include "platform/power/session_actions.h"

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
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

namespace {
// The caller's own session: logind names it "auto" for whoever asks.
const QString kOwnSession = QStringLiteral("/org/freedesktop/login1/session/auto");

template <class F>
auto onBus(const std::string& busAddress, const char* name, F f) {
    QString connection = QString::fromUtf8(name);
    QDBusConnection bus = busAddress.empty() ? QDBusConnection::systemBus()
                                             : QDBusConnection::connectToBus(QString::fromStdString(busAddress), connection);
    auto result = f(bus);
    if (!busAddress.empty()) QDBusConnection::disconnectFromBus(connection);
    return result;
}
}  // namespace

std::expected<void, std::string> lockSession(const std::string& busAddress) {
    return onBus(busAddress, "kestrelon-session-lock", [](QDBusConnection& bus) -> std::expected<void, std::string> {
        if (!bus.isConnected()) return std::unexpected(std::string("no system bus answers"));
        QDBusInterface session(QStringLiteral("org.freedesktop.login1"), kOwnSession,
                               QStringLiteral("org.freedesktop.login1.Session"), bus);
        auto reply = session.call(QStringLiteral("Lock"));
        if (reply.type() == QDBusMessage::ErrorMessage) return std::unexpected(reply.errorMessage().toStdString());
        return {};
    });
}

std::optional<bool> sessionLockedHint(const std::string& busAddress) {
    return onBus(busAddress, "kestrelon-session-locked", [](QDBusConnection& bus) -> std::optional<bool> {
        if (!bus.isConnected()) return std::nullopt;
        QDBusInterface properties(QStringLiteral("org.freedesktop.login1"), kOwnSession,
                                  QStringLiteral("org.freedesktop.DBus.Properties"), bus);
        auto reply = properties.call(QStringLiteral("Get"), QStringLiteral("org.freedesktop.login1.Session"),
                                     QStringLiteral("LockedHint"));
        if (reply.type() == QDBusMessage::ErrorMessage || reply.arguments().isEmpty()) return std::nullopt;
        auto value = reply.arguments().first().value<QDBusVariant>().variant();
        if (value.typeId() != QMetaType::Bool) return std::nullopt;
        return value.toBool();
    });
}

std::optional<OwnSession> ownSession(const std::string& busAddress) {
    return onBus(busAddress, "kestrelon-session-own", [](QDBusConnection& bus) -> std::optional<OwnSession> {
        if (!bus.isConnected()) return std::nullopt;
        QDBusInterface properties(QStringLiteral("org.freedesktop.login1"), kOwnSession,
                                  QStringLiteral("org.freedesktop.DBus.Properties"), bus);
        auto property = [&](const char* name) -> std::optional<QVariant> {
            auto reply = properties.call(QStringLiteral("Get"), QStringLiteral("org.freedesktop.login1.Session"),
                                         QString::fromUtf8(name));
            if (reply.type() == QDBusMessage::ErrorMessage || reply.arguments().isEmpty()) return std::nullopt;
            return reply.arguments().first().value<QDBusVariant>().variant();
        };
        auto kind = property("Class");
        auto active = property("Active");
        if (!kind || kind->typeId() != QMetaType::QString || !active || active->typeId() != QMetaType::Bool)
            return std::nullopt;
        return OwnSession{kind->toString().toStdString(), active->toBool()};
    });
}

}  // namespace kn::power
