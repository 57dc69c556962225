#include "viewer/ui/session_window.h"

#include <QCloseEvent>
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
    if (isFullScreen()) {
        showNormal();
    } else {
        showFullScreen();
    }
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
