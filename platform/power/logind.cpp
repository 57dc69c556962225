#include "platform/power/logind.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <atomic>

namespace kn::power {
namespace {

const QString kService = QStringLiteral("org.freedesktop.login1");
const QString kPath = QStringLiteral("/org/freedesktop/login1");
const QString kInterface = QStringLiteral("org.freedesktop.login1.Manager");
const QString kSignal = QStringLiteral("PrepareForSleep");

QDBusConnection connectionNamed(const QString& name, bool own) {
    return own ? QDBusConnection(name) : QDBusConnection::systemBus();
}

}  // namespace

std::unique_ptr<LogindWatcher> LogindWatcher::open(const std::string& busAddress, Handler handler) {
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

    std::unique_ptr<LogindWatcher> watcher(new LogindWatcher(name, own, std::move(handler)));
    if (!bus.connect(kService, kPath, kInterface, kSignal, watcher.get(), SLOT(prepareForSleep(bool)))) {
        watcher.reset();  // its destructor lets the connection go
        return nullptr;
    }
    return watcher;
}

LogindWatcher::LogindWatcher(QString connectionName, bool ownConnection, Handler handler)
    : connectionName_(std::move(connectionName)), ownConnection_(ownConnection), handler_(std::move(handler)) {}

LogindWatcher::~LogindWatcher() {
    auto bus = connectionNamed(connectionName_, ownConnection_);
    bus.disconnect(kService, kPath, kInterface, kSignal, this, SLOT(prepareForSleep(bool)));
    if (ownConnection_) QDBusConnection::disconnectFromBus(connectionName_);
}

void LogindWatcher::prepareForSleep(bool start) {
    if (handler_) handler_(start);
}

}  // namespace kn::power
