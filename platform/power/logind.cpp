#include "platform/power/logind.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>
#include <QPointer>
#include <atomic>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

namespace kn::power {
namespace {

const QString kService = QStringLiteral("org.freedesktop.login1");
const QString kPath = QStringLiteral("/org/freedesktop/login1");
const QString kInterface = QStringLiteral("org.freedesktop.login1.Manager");
const QString kSignal = QStringLiteral("PrepareForSleep");
const QString kShutdownSignal = QStringLiteral("PrepareForShutdown");

QDBusConnection connectionNamed(const QString& name, bool own) {
    return own ? QDBusConnection(name) : QDBusConnection::systemBus();
}

}  // namespace

std::unique_ptr<LogindWatcher> LogindWatcher::open(const std::string& busAddress, Handler handler,
                                                   ShutdownHandler shutdown) {
    bool own = !busAddress.empty();
    QString name;
    if (own) {
        static std::atomic<int> counter{0};
        name = QStringLiteral("kestrelon-power-%1").arg(++counter);
        QDBusConnection::connectToBus(QString::fromStdString(busAddress), name);
    } else {
        name = QDBusConnection::systemBus().name();
    }
    auto bus = connectionNamed(name, own);
    auto drop = [&] {
        if (own) QDBusConnection::disconnectFromBus(name);
        return nullptr;
    };
    if (!bus.isConnected() || !bus.interface()) return drop();
    auto registered = bus.interface()->isServiceRegistered(kService);
    if (!registered.isValid() || !registered.value()) return drop();

    std::unique_ptr<LogindWatcher> watcher(new LogindWatcher(name, own, std::move(handler), std::move(shutdown)));
    if (!bus.connect(kService, kPath, kInterface, kSignal, watcher.get(), SLOT(prepareForSleep(bool))) ||
        !bus.connect(kService, kPath, kInterface, kShutdownSignal, watcher.get(), SLOT(prepareForShutdown(bool)))) {
        watcher.reset();  // its destructor lets the connection go
        return nullptr;
    }
    return watcher;
}

LogindWatcher::LogindWatcher(QString connectionName, bool ownConnection, Handler handler, ShutdownHandler shutdown)
    : connectionName_(std::move(connectionName)),
      ownConnection_(ownConnection),
      handler_(std::move(handler)),
      shutdown_(std::move(shutdown)) {}

LogindWatcher::~LogindWatcher() {
    releaseSleep();
    auto bus = connectionNamed(connectionName_, ownConnection_);
    bus.disconnect(kService, kPath, kInterface, kSignal, this, SLOT(prepareForSleep(bool)));
    bus.disconnect(kService, kPath, kInterface, kShutdownSignal, this, SLOT(prepareForShutdown(bool)));
    if (ownConnection_) QDBusConnection::disconnectFromBus(connectionName_);
}

void LogindWatcher::prepareForSleep(bool start) {
    if (handler_) handler_(start);
}

void LogindWatcher::prepareForShutdown(bool start) {
    if (shutdown_) shutdown_(start);
}

void LogindWatcher::holdSleep(const std::string& why) {
    releaseWhenTaken_ = false;
    if (inhibitor_ >= 0 || asking_) return;
    auto call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Inhibit"));
    call << QStringLiteral("sleep") << QStringLiteral("Kestrelon") << QString::fromStdString(why) << QStringLiteral("delay");
    asking_ = true;
    auto* answer = new QDBusPendingCallWatcher(connectionNamed(connectionName_, ownConnection_).asyncCall(call));
    QPointer<LogindWatcher> self = this;
    connect(answer, &QDBusPendingCallWatcher::finished, [self](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        QDBusPendingReply<QDBusUnixFileDescriptor> reply = *w;
        if (!self) return;
        self->asking_ = false;
        if (reply.isError() || !reply.value().isValid()) return;  // no inhibitor: the sleep simply goes on
        // The reply's descriptor closes with the reply; keep a duplicate of our own.
        int fd = ::fcntl(reply.value().fileDescriptor(), F_DUPFD_CLOEXEC, 0);
        if (fd < 0) return;
        if (std::exchange(self->releaseWhenTaken_, false)) {
            ::close(fd);
            return;
        }
        self->inhibitor_ = fd;
    });
}

void LogindWatcher::releaseSleep() {
    if (asking_) releaseWhenTaken_ = true;
    if (inhibitor_ < 0) return;
    ::close(inhibitor_);
    inhibitor_ = -1;
}

}  // namespace kn::power
