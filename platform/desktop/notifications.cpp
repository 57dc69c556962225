#include "platform/desktop/notifications.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QObject>
#include <QVariantMap>
#include <atomic>
#include <map>
#include <set>

namespace kn::desktop {

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");

}  // namespace

// The bus connection and the ids the server gave to our keys.
struct Notifications::State {
    QString connectionName;
    bool ownConnection = false;
    std::map<std::string, std::uint32_t> ids;  // our key -> the server's id
    std::map<std::string, int> pending;        // our key -> shows still waiting for their id
    std::set<std::string> closeWhenKnown;      // closed while its show was still waiting
    Notifications* owner = nullptr;

    QDBusConnection bus() const { return ownConnection ? QDBusConnection(connectionName) : QDBusConnection::sessionBus(); }
    std::optional<std::string> keyOf(std::uint32_t id) const {
        for (const auto& [key, known] : ids)
            if (known == id) return key;
        return std::nullopt;
    }
};

// Receives the server's signals (a QObject for the bus's slot connections).
class NotificationSignals : public QObject {
    Q_OBJECT
public:
    explicit NotificationSignals(std::weak_ptr<Notifications::State> state) : state_(std::move(state)) {}

public Q_SLOTS:
    void actionInvoked(uint id, const QString& action) {
        auto state = state_.lock();
        if (!state || !state->owner) return;
        auto key = state->keyOf(id);
        if (!key || !state->owner->onAction) return;  // not ours
        auto hook = state->owner->onAction;
        hook(*key, action.toStdString());
    }
    void notificationClosed(uint id, uint reason) {
        (void)reason;
        auto state = state_.lock();
        if (!state) return;
        if (auto key = state->keyOf(id)) state->ids.erase(*key);
    }

private:
    std::weak_ptr<Notifications::State> state_;
};

namespace {
// One receiver per live client, kept beside the state.
std::map<Notifications::State*, std::unique_ptr<NotificationSignals>>& receivers() {
    static auto* all = new std::map<Notifications::State*, std::unique_ptr<NotificationSignals>>;
    return *all;
}
}  // namespace

std::unique_ptr<Notifications> Notifications::open(const std::optional<std::string>& busAddress) {
    auto state = std::make_shared<State>();
    if (busAddress) {
        static std::atomic<int> counter{0};
        state->ownConnection = true;
        state->connectionName = QStringLiteral("kestrelon-notifications-%1").arg(++counter);
        QDBusConnection::connectToBus(QString::fromStdString(*busAddress), state->connectionName);
    }
    auto bus = state->bus();
    if (!bus.isConnected()) {
        if (state->ownConnection) QDBusConnection::disconnectFromBus(state->connectionName);
        return nullptr;
    }
    auto receiver = std::make_unique<NotificationSignals>(state);
    bus.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), receiver.get(),
                SLOT(actionInvoked(uint, QString)));
    bus.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), receiver.get(),
                SLOT(notificationClosed(uint, uint)));
    receivers()[state.get()] = std::move(receiver);
    std::unique_ptr<Notifications> client(new Notifications(state));
    state->owner = client.get();
    return client;
}

Notifications::Notifications(std::shared_ptr<State> state) : state_(std::move(state)) {}

Notifications::~Notifications() {
    state_->owner = nullptr;
    auto bus = state_->bus();
    if (auto it = receivers().find(state_.get()); it != receivers().end()) {
        bus.disconnect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), it->second.get(),
                       SLOT(actionInvoked(uint, QString)));
        bus.disconnect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), it->second.get(),
                       SLOT(notificationClosed(uint, uint)));
        receivers().erase(it);
    }
    if (state_->ownConnection) QDBusConnection::disconnectFromBus(state_->connectionName);
}

std::string Notifications::escaped(const std::string& text) {
    return QString::fromStdString(text).toHtmlEscaped().toStdString();
}

void Notifications::show(const Note& note) {
    QStringList actions;
    // "default" is the click on the body; servers offer it only when it is listed.
    actions << QStringLiteral("default") << QString();
    for (const auto& [key, label] : note.actions) actions << QString::fromStdString(key) << QString::fromStdString(label);
    QVariantMap hints;
    if (note.category) hints.insert(QStringLiteral("category"), QString::fromStdString(*note.category));
    if (note.sound) hints.insert(QStringLiteral("sound-name"), QStringLiteral("message-new-instant"));
    else hints.insert(QStringLiteral("suppress-sound"), true);
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("kestrelon"));
    const auto known = state_->ids.find(note.key);
    const std::uint32_t replaces = known == state_->ids.end() ? 0 : known->second;

    auto call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    call << QStringLiteral("Kestrelon") << static_cast<uint>(replaces) << QString()
         << QString::fromStdString(escaped(note.title)) << QString::fromStdString(escaped(note.body)) << actions
         << hints << static_cast<int>(-1);
    ++state_->pending[note.key];
    state_->closeWhenKnown.erase(note.key);
    auto* watcher = new QDBusPendingCallWatcher(state_->bus().asyncCall(call));
    std::weak_ptr<State> weak = state_;
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [weak, key = note.key](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        QDBusPendingReply<uint> reply = *w;
        auto state = weak.lock();
        if (!state) return;
        if (--state->pending[key] <= 0) state->pending.erase(key);
        if (reply.isError()) return;  // no server: nothing shown
        state->ids[key] = reply.value();
        if (!state->pending.contains(key) && state->closeWhenKnown.erase(key)) {
            auto close = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("CloseNotification"));
            close << reply.value();
            state->ids.erase(key);
            state->bus().asyncCall(close);
        }
    });
}

void Notifications::close(const std::string& key) {
    if (state_->pending.contains(key)) state_->closeWhenKnown.insert(key);
    auto known = state_->ids.find(key);
    if (known == state_->ids.end()) return;
    auto call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("CloseNotification"));
    call << static_cast<uint>(known->second);
    state_->ids.erase(known);
    state_->bus().asyncCall(call);
}

std::size_t Notifications::shownCount() const { return state_->ids.size(); }

}  // namespace kn::desktop

#include "notifications.moc"
