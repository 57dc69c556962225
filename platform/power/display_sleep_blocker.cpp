#include "platform/power/display_sleep_blocker.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>
#include <fcntl.h>
#include <unistd.h>
#include <xcb/dpms.h>
#include <xcb/xcb.h>

#include <atomic>
#include <cstdlib>
#include <mutex>

#include "platform/log/log.h"

namespace kn::power {

namespace {

constexpr int kCallTimeoutMs = 2000;

// A bus by address (its own named connection) or the standard one.
QDBusConnection bus(const std::string& address, bool system) {
    if (address.empty()) return system ? QDBusConnection::systemBus() : QDBusConnection::sessionBus();
    QString name = QStringLiteral("kestrelon-sleep-%1").arg(QString::fromStdString(address));
    return QDBusConnection::connectToBus(QString::fromStdString(address), name);
}

QDBusMessage call(QDBusConnection connection, QDBusMessage message) {
    if (!connection.isConnected()) return {};
    // The answer may come from this process's own loop (a stand-in service): keep it running.
    return connection.call(message, QDBus::BlockWithGui, kCallTimeoutMs);
}

}  // namespace

DisplaySleepBlocker::DisplaySleepBlocker(Type type, Sources sources) : type_(type), sources_(std::move(sources)) {}

DisplaySleepBlocker::~DisplaySleepBlocker() { release(); }

void DisplaySleepBlocker::setActive(bool on, const std::string& reason) {
    if (!on) {
        release();
        return;
    }
    if (active_) return;
    const QString why = QString::fromStdString(reason);
    if (type_ == Type::system) {
        auto m = QDBusMessage::createMethodCall("org.freedesktop.login1", "/org/freedesktop/login1",
                                                "org.freedesktop.login1.Manager", "Inhibit");
        m << QStringLiteral("idle") << QStringLiteral("Kestrelon") << why << QStringLiteral("block");
        auto reply = call(bus(sources_.systemBus, true), m);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return;
        auto fd = qvariant_cast<QDBusUnixFileDescriptor>(reply.arguments().at(0));
        if (!fd.isValid()) return;
        inhibitor_ = ::fcntl(fd.fileDescriptor(), F_DUPFD_CLOEXEC, 0);
        active_ = inhibitor_ >= 0;
        return;
    }
    auto m = QDBusMessage::createMethodCall("org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                                            "org.freedesktop.ScreenSaver", "Inhibit");
    m << QStringLiteral("Kestrelon") << why;
    auto reply = call(bus(sources_.sessionBus, false), m);
    if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
        cookie_ = reply.arguments().at(0).toUInt();
        active_ = true;
        return;
    }
    // No screen saver service: the X server's own screen saver is suspended while this connection lives.
    const char* name = sources_.display ? sources_.display->c_str() : nullptr;
    Display* x = XOpenDisplay(name);
    if (!x) return;
    int event = 0, error = 0;
    if (!XScreenSaverQueryExtension(x, &event, &error)) {
        XCloseDisplay(x);
        return;
    }
    XScreenSaverSuspend(x, True);
    XFlush(x);
    suspended_ = x;
    active_ = true;
}

void DisplaySleepBlocker::release() {
    if (!active_) return;
    active_ = false;
    if (inhibitor_ >= 0) {
        ::close(inhibitor_);
        inhibitor_ = -1;
    }
    if (suspended_) {
        auto* x = static_cast<Display*>(suspended_);
        XScreenSaverSuspend(x, False);
        XCloseDisplay(x);
        suspended_ = nullptr;
    }
    if (type_ == Type::display && !suspended_ && cookie_ != 0) {
        auto m = QDBusMessage::createMethodCall("org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                                                "org.freedesktop.ScreenSaver", "UnInhibit");
        m << cookie_;
        auto connection = bus(sources_.sessionBus, false);
        if (connection.isConnected()) connection.send(m);
        cookie_ = 0;
    }
}

bool DisplaySleepBlocker::declareUserActivity(const std::optional<std::string>& display) {
    static std::mutex mutex;
    static bool refused = false;
    std::lock_guard lock(mutex);
    bool made = false;
    if (xcb_connection_t* c = xcb_connect(display ? display->c_str() : nullptr, nullptr); c) {
        if (!xcb_connection_has_error(c)) {
            xcb_force_screen_saver(c, XCB_SCREEN_SAVER_RESET);
            auto* ext = xcb_get_extension_data(c, &xcb_dpms_id);
            if (ext && ext->present) xcb_dpms_force_level(c, XCB_DPMS_DPMS_MODE_ON);
            // A round trip, so that the requests reached the server before the connection goes.
            std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
            made = !xcb_connection_has_error(c);
        }
        xcb_disconnect(c);
    }
    if (made) refused = false;
    else if (!refused) {
        refused = true;
        log::write("power", "the display can't be woken: no X server answers");
    }
    return made;
}

}  // namespace kn::power
