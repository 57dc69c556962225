#pragma once
// logind's PrepareForSleep signal, heard on a D-Bus bus. Internal to this folder.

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

    // Listens on the bus at the address (empty: the system bus) when it answers and logind is on it;
    // nullptr otherwise. Main thread; the handler runs there.
    static std::unique_ptr<LogindWatcher> open(const std::string& busAddress, Handler handler);
    ~LogindWatcher() override;

private slots:
    void prepareForSleep(bool start);

private:
    LogindWatcher(QString connectionName, bool ownConnection, Handler handler);
    QString connectionName_;
    bool ownConnection_;
    Handler handler_;
};

}  // namespace kn::power
