#pragma once
// logind's PrepareForSleep and PrepareForShutdown signals, heard on a D-Bus bus, and the delay
// inhibitor that holds a sleep back while the program finishes its work. Internal to this folder.

#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <string>

namespace kn::power {

class LogindWatcher : public QObject {
    Q_OBJECT

public:
    using Handler = std::function<void(bool goingToSleep)>;
    using ShutdownHandler = std::function<void(bool goingDown)>;

    // Listens on the bus at the address (empty: the system bus) when it answers and logind is on it;
    // nullptr otherwise. Main thread; the handlers run there.
    static std::unique_ptr<LogindWatcher> open(const std::string& busAddress, Handler handler,
                                               ShutdownHandler shutdown = {});
    ~LogindWatcher() override;

    // Takes a "delay" inhibitor for sleep (asked without waiting; a second ask while one is held or
    // asked does nothing), and lets it go: logind then lets the sleep go on.
    void holdSleep(const std::string& why);
    void releaseSleep();
    bool holdsSleep() const { return inhibitor_ >= 0; }

private Q_SLOTS:
    void prepareForSleep(bool start);
    void prepareForShutdown(bool start);

private:
    LogindWatcher(QString connectionName, bool ownConnection, Handler handler, ShutdownHandler shutdown);
    QString connectionName_;
    bool ownConnection_;
    Handler handler_;
    ShutdownHandler shutdown_;
    int inhibitor_ = -1;
    bool asking_ = false;
    bool releaseWhenTaken_ = false;
};

}  // namespace kn::power
