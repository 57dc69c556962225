#include "viewer/ui/session_window.h"

#include <QCloseEvent>
#include <QCursor>
#include <QFrame>
#include <QHBoxLayout>
#include <QPushButton>
#include <QGuiApplication>
#include <QScreen>
#include <chrono>

#include "platform/dispatch/dispatch.h"
#include "platform/log/log.h"
#include "viewer/screen/session_window_numbers.h"

namespace kn::ui {

SessionWindow::SessionWindow(bool useGpuRenderer, InputSink sink, QWidget* parent)
    : QMainWindow(parent), screenView_(new RemoteScreenView(useGpuRenderer, std::move(sink), this)) {
    setWindowTitle("Kestrelon");
    setCentralWidget(screenView_);
    setMinimumSize(760, 300);
    resize(1280, 800);
    sizing_.asked({1280, 800}, nowSeconds());
    screenView_->onRemoteSizeChange = [this](ViewSize pixels) { fitToRemote(pixels); };
    screenView_->onToggleFullScreen = [this] { toggleFullScreen(); };
    screenView_->onPointerMoved = [this](QPointF global) { pointerMoved(global); };
    screenView_->setFocus();
}

SessionWindow::~SessionWindow() {
    if (number_) removeSessionWindowNumber(*number_);
}

void SessionWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (!number_ && QGuiApplication::platformName() == "xcb") {
        number_ = static_cast<std::uint32_t>(winId());
        addSessionWindowNumber(*number_);
    }
}

double SessionWindow::nowSeconds() const {
    return std::chrono::duration<double>(dispatch::now().time_since_epoch()).count();
}

void SessionWindow::fitToRemote(ViewSize pixels) {
    const QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen();
    if (!s) return;
    const QRect avail = s->availableGeometry();
    FitRequest r;
    r.width = pixels.width;
    r.height = pixels.height;
    // The rule is written bottom-up: the visible area from its own bottom-left corner.
    r.visible = {0, 0, static_cast<double>(avail.width()), static_cast<double>(avail.height())};
    r.chrome = std::max(0, frameGeometry().height() - screenView_->height());
    r.fullScreen = isFullScreen();
    if (displays) r.displays = displays();
    if (currentDisplay) r.currentDisplay = currentDisplay();
    const auto frame = sizing_.fitToRemote(r, nowSeconds());
    if (!frame) return;
    const int top = avail.top() + static_cast<int>(avail.height() - frame->maxY());
    const int left = avail.left() + static_cast<int>(frame->x);
    const int frameExtra = frameGeometry().height() - height();  // the window manager's title bar
    const QSize size(static_cast<int>(frame->width), static_cast<int>(frame->height) - frameExtra);
    sizing_.asked({static_cast<double>(size.width()), static_cast<double>(size.height())}, nowSeconds());
    resize(size);
    move(left, top);
}

void SessionWindow::toggleFullScreen() {
    if (isFullScreen() || bars_.inFullScreen()) {
        hideWayOut();
        bars_.leave();
        showNormal();
    } else {
        bars_.enter(barsByShortcut && barsByShortcut());
        showFullScreen();
        log::write("viewer", std::string("full screen, bars ") + (bars_.byShortcut() ? "by shortcut" : "by pointer"));
    }
    applyBars();
}

void SessionWindow::applyBars() {
    const bool visible = bars_.barsVisible();
    if (auto* menu = menuWidget()) menu->setVisible(visible);
    for (auto* bar : findChildren<QToolBar*>(QString(), Qt::FindDirectChildrenOnly)) bar->setVisible(visible);
}

void SessionWindow::barsSettingChanged() {
    if (bars_.settingChanged(barsByShortcut && barsByShortcut())) {
        log::write("viewer", std::string("full screen bars now ") + (bars_.byShortcut() ? "by shortcut" : "by pointer"));
        applyBars();
    }
}

void SessionWindow::toggleBarsFromPanel() {
    bars_.toggleBars();
    applyBars();
    if (bars_.inFullScreen()) showWayOut();  // anew, with the other title
}

void SessionWindow::pointerMoved(QPointF global) {
    if (!bars_.inFullScreen()) return;
    const QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen();
    if (!s) return;
    const double y = global.y() - s->geometry().top();
    const bool before = bars_.barsVisible();
    const auto schedule = bars_.pointerMoved(y, nowSeconds());
    if (bars_.barsVisible() != before) applyBars();
    QPointer<SessionWindow> self(this);
    auto pointerY = [self] {
        const QScreen* s = self->screen() ? self->screen() : QGuiApplication::primaryScreen();
        return double(QCursor::pos().y() - (s ? s->geometry().top() : 0));
    };
    if (schedule.dwellAt) {
        const double recorded = *schedule.dwellAt - FullScreenBars::kDwell;
        dispatch::mainQueue().asyncAfter(std::chrono::milliseconds(600), [self, recorded, pointerY] {
            if (self && self->bars_.dwellCheck(recorded, pointerY())) self->showWayOut();
        });
    }
    if (schedule.hideAt)
        dispatch::mainQueue().asyncAfter(std::chrono::milliseconds(1200), [self, pointerY] {
            if (self && self->bars_.hideCheck(pointerY())) self->hideWayOut();
        });
}

void SessionWindow::showWayOut() {
    hideWayOut();
    bars_.handleOpened();
    auto* panel = new QFrame(this);
    panel->setObjectName("wayOut");
    panel->setFrameShape(QFrame::StyledPanel);
    panel->setAutoFillBackground(true);
    auto* row = new QHBoxLayout(panel);
    row->setContentsMargins(12, 8, 12, 8);
    row->setSpacing(8);
    auto* exit = new QPushButton("Exit Full Screen", panel);
    connect(exit, &QPushButton::clicked, this, [this] { toggleFullScreen(); });
    row->addWidget(exit);
    if (auto title = bars_.toggleTitle()) {
        auto* toggle = new QPushButton(*title, panel);
        connect(toggle, &QPushButton::clicked, this, [this] { toggleBarsFromPanel(); });
        row->addWidget(toggle);
    }
    panel->adjustSize();
    panel->move((width() - panel->width()) / 2, 32);
    panel->show();
    panel->raise();
    wayOut_ = panel;
    log::write("viewer", "full screen, the pointer at the top: way out shown");
}

void SessionWindow::hideWayOut() {
    if (wayOut_) {
        wayOut_->hide();
        wayOut_->deleteLater();
    }
    wayOut_ = nullptr;
    bars_.handleClosed();
}

void SessionWindow::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    sizing_.windowResized({static_cast<double>(width()), static_cast<double>(height())}, nowSeconds());
}

void SessionWindow::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && !isActiveWindow()) screenView_->releaseHeldInput();
}

void SessionWindow::closeEvent(QCloseEvent* event) {
    const bool ended = sessionEnded && sessionEnded();
    const bool tools = hasOpenTools && hasOpenTools();
    if (closeOutcome(ended, false, tools) == CloseOutcome::hideForTools) {
        log::write("viewer", "the screen closed – the session stays for its browser and terminals");
        screenView_->releaseHeldInput();
        hide();
        event->ignore();
        if (onHiddenForTools) onHiddenForTools();
        return;
    }
    event->accept();
    if (number_) removeSessionWindowNumber(*std::exchange(number_, std::nullopt));
    if (!ended && onEndSession) onEndSession(kTechnicianEnded);
}

}  // namespace kn::ui
