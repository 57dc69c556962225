#include "app/ui/tray_icon.h"

#include <QApplication>
#include <QEvent>
#include <QIcon>
#include <QMenu>
#include <QWidget>

#include "platform/defaults/user_defaults.h"

namespace kn::ui {

TrayIcon::TrayIcon(UserDefaults& defaults, std::function<void(QMenu*)> fillMenu, std::function<void()> activated,
                   std::function<void(bool)> setHostInBackground)
    : fillMenu_(std::move(fillMenu)),
      menu_(std::make_unique<QMenu>()),
      icon_(new QSystemTrayIcon(this)),
      visibility_(DockVisibility::Hooks{
          .showMenuBarItem = [&defaults] { return defaults.boolean("showMenuBarItem"); },
          .windows = [this] { return windowFacts(); },
          .policy = [this] { return policy_; },
          .setPolicy = [this](ActivationPolicy p) { setPolicy(p); },
          .activate = {},
          .setHostInBackground = std::move(setHostInBackground),
      }) {
    QIcon appIcon = QApplication::windowIcon();
    icon_->setIcon(appIcon.isNull() ? QIcon::fromTheme("computer") : appIcon);
    icon_->setToolTip("Kestrelon");
    icon_->setContextMenu(menu_.get());
    // Built anew each time it opens, so that it shows the present book and sessions; filled once now
    // for trays that read the menu before they show it.
    connect(menu_.get(), &QMenu::aboutToShow, this, [this] {
        if (fillMenu_) fillMenu_(menu_.get());
    });
    if (fillMenu_) fillMenu_(menu_.get());
    connect(icon_, &QSystemTrayIcon::activated, this,
            [activated = std::move(activated)](QSystemTrayIcon::ActivationReason reason) {
                if (reason == QSystemTrayIcon::Trigger && activated) activated();
            });
    if (QSystemTrayIcon::isSystemTrayAvailable()) icon_->show();
}

TrayIcon::~TrayIcon() {
    if (filtering_ && qApp) qApp->removeEventFilter(this);
}

void TrayIcon::mainVisibilityChanged(bool visible) {
    visibility_.mainVisibilityChanged(visible);
    watchClosesIfNeeded();
}

void TrayIcon::setPolicy(ActivationPolicy policy) {
    policy_ = policy;
    icon_->setVisible(policy == ActivationPolicy::regular && QSystemTrayIcon::isSystemTrayAvailable());
}

void TrayIcon::watchClosesIfNeeded() {
    // Once a hide of the main window left other windows open, their closing decides; the watch stays.
    if (visibility_.watchingCloses() && !filtering_) {
        qApp->installEventFilter(this);
        filtering_ = true;
    }
}

bool TrayIcon::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Close) {
        auto* widget = qobject_cast<QWidget*>(watched);
        if (widget && widget->isWindow()) visibility_.windowWillClose(widget);
    }
    return false;
}

std::vector<WindowFacts> TrayIcon::windowFacts() const {
    std::vector<WindowFacts> facts;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        Qt::WindowType type = w->windowType();
        if (type != Qt::Window && type != Qt::Dialog && type != Qt::Tool) continue;  // menus, pop-ups, tips
        Qt::WindowFlags flags = w->windowFlags();
        facts.push_back(WindowFacts{
            .handle = w,
            .identifier = w->objectName().toStdString(),
            .isPanel = type == Qt::Tool,
            .normalLevel = !flags.testFlag(Qt::WindowStaysOnTopHint),
            .titled = !flags.testFlag(Qt::FramelessWindowHint),
            .visible = w->isVisible(),
            .minimized = w->isMinimized(),
        });
    }
    return facts;
}

}  // namespace kn::ui
