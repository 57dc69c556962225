#include "app/ui/tray_icon.h"

#include <QApplication>
#include <QEvent>
#include <QIcon>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QWidget>

#include "platform/defaults/user_defaults.h"

namespace kn::ui {

void fillStatusMenu(QMenu* menu, const std::vector<MenuRow>& rows) {
    menu->clear();
    for (const auto& row : rows) {
        if (row.separator) {
            menu->addSeparator();
        } else if (!row.submenu.empty()) {
            QMenu* sub = menu->addMenu(QString::fromStdString(row.title).replace('&', "&&"));
            fillStatusMenu(sub, row.submenu);
        } else {
            // Titles carry names from other computers: no mnemonic may be read from an "&" in them.
            QString title = QString::fromStdString(row.title).replace('&', "&&");
            QAction* action = menu->addAction(title);
            action->setEnabled(row.enabled);
            if (row.action) QObject::connect(action, &QAction::triggered, menu, [run = row.action] { run(); });
        }
    }
}

QIcon badgedIcon(const QIcon& base, int count) {
    if (count <= 0) return base;
    QPixmap pixmap = base.pixmap(64, 64);
    if (pixmap.isNull()) pixmap = QPixmap(64, 64), pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    QRectF pill(pixmap.width() * 0.45, pixmap.height() * 0.45, pixmap.width() * 0.55, pixmap.height() * 0.55);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(128, 64, 200));
    painter.drawEllipse(pill);
    if (count >= 2) {
        QFont font = painter.font();
        font.setPixelSize(static_cast<int>(pill.height() * 0.7));
        font.setBold(true);
        painter.setFont(font);
        painter.setPen(Qt::white);
        painter.drawText(pill, Qt::AlignCenter, QString::number(count));
    }
    painter.end();
    return QIcon(pixmap);
}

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
    // The policy is kept for the windows' sake; the icon stays whenever a tray exists, since it is
    // the way back to the program and carries the session badge.
    policy_ = policy;
    icon_->setVisible(QSystemTrayIcon::isSystemTrayAvailable());
}

void TrayIcon::setLook(const StatusLook& look) {
    QIcon appIcon = QApplication::windowIcon();
    QIcon base = appIcon.isNull() ? QIcon::fromTheme("computer") : appIcon;
    icon_->setIcon(badgedIcon(base, look.badge));
    icon_->setToolTip(QString::fromStdString(look.tooltip));
}

QString TrayIcon::toolTip() const { return icon_->toolTip(); }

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
