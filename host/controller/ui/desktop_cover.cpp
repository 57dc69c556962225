#include "host/controller/ui/desktop_cover.h"

#include <QGuiApplication>
#include <QPalette>
#include <QScreen>
#include <QTimer>
#include <fmt/format.h>

#include "platform/desktop/window_state.h"
#include "platform/log/log.h"

namespace kn::ui {

namespace {

// A calibrated white of 0.16: dark enough to cost next to nothing in the picture, not pure black.
const QColor kCoverColor = QColor::fromRgbF(0.16f, 0.16f, 0.16f, 1.0f);

QWidget* makeCover(QScreen* screen) {
    auto* window = new QWidget(nullptr, Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus |
                                            Qt::WindowTransparentForInput | Qt::NoDropShadowWindowHint);
    window->setAttribute(Qt::WA_ShowWithoutActivating);
    window->setAttribute(Qt::WA_TransparentForMouseEvents);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setAutoFillBackground(true);
    QPalette palette = window->palette();
    palette.setColor(QPalette::Window, kCoverColor);
    window->setPalette(palette);
    window->setWindowTitle(QStringLiteral("Kestrelon wallpaper cover"));
    window->setGeometry(screen->geometry());
    if (QGuiApplication::platformName() == QStringLiteral("xcb")) {
        // The window manager keeps a desktop window below the others on every workspace; without one the
        // window is lowered by hand once it is shown.
        auto id = static_cast<std::uint32_t>(window->winId());
        desktop::setDesktopType(id);
        desktop::setSticky(id, true);
        window->show();
        if (!desktop::windowManagerRuns()) desktop::lowerToBottom(id);
    } else {
        window->show();
    }
    return window;
}

}  // namespace

DesktopCover& DesktopCover::shared() {
    static DesktopCover* cover = new DesktopCover;  // lives as long as the process, like its windows
    return *cover;
}

std::vector<QWidget*> DesktopCover::windows() const {
    std::vector<QWidget*> out;
    for (auto& w : covers_)
        if (w) out.push_back(w.data());
    return out;
}

void DesktopCover::cover() {
    uncover();
    for (auto* screen : QGuiApplication::screens()) covers_.emplace_back(makeCover(screen));
    log::write("host", fmt::format("wallpaper covered on {} screen(s)", covers_.size()));
    watchScreens();
}

void DesktopCover::uncover() {
    for (auto& w : covers_)
        if (w) w->close();
    covers_.clear();
}

void DesktopCover::coverAgain() {
    if (!covers_.empty()) cover();
}

void DesktopCover::watchScreens() {
    if (watching_) return;
    watching_ = true;
    auto* app = qGuiApp;
    if (!app) return;
    // Rebuilt after the change has settled, never inside the screen's own signal.
    auto again = [this] { QTimer::singleShot(0, qGuiApp, [this] { coverAgain(); }); };
    auto follow = [again](QScreen* screen) {
        QObject::connect(screen, &QScreen::geometryChanged, qGuiApp, again);
    };
    for (auto* screen : QGuiApplication::screens()) follow(screen);
    QObject::connect(app, &QGuiApplication::screenAdded, app, [again, follow](QScreen* screen) {
        follow(screen);
        again();
    });
    QObject::connect(app, &QGuiApplication::screenRemoved, app, again);
}

}  // namespace kn::ui
