#pragma once
// A private D-Bus daemon for one test, so that stand-ins for system services (logind, the notification
// server) can sit on a bus of their own. Needs an event loop (the test mains make one).

#include <QProcess>
#include <QStandardPaths>
#include <QString>

#include "testing/main_loop.h"

namespace kn::testing {

class PrivateBus {
public:
    // False when there is no dbus-daemon or it did not start (the test then skips).
    bool start() {
        const QString daemon = QStandardPaths::findExecutable("dbus-daemon");
        if (daemon.isEmpty()) return false;
        process_.start(daemon, {"--session", "--nofork", "--print-address=1"});
        if (!process_.waitForStarted() || !runUntil([&] { return process_.canReadLine(); })) return false;
        address_ = QString::fromUtf8(process_.readLine()).trimmed();
        return !address_.isEmpty();
    }
    ~PrivateBus() {
        if (process_.state() == QProcess::NotRunning) return;
        process_.terminate();
        process_.waitForFinished();
    }
    const QString& address() const { return address_; }

private:
    QProcess process_;
    QString address_;
};

}  // namespace kn::testing
