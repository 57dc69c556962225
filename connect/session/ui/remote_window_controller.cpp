#include "connect/session/ui/remote_window_controller.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>

#include "connect/signaling_client.h"
#include "picture/ui/video_view.h"
#include "platform/log/log.h"
#include "viewer/ui/connection_status_view.h"
#include "viewer/ui/remote_screen_view.h"
#include "viewer/ui/session_chrome.h"
#include "viewer/ui/session_hooks.h"
#include "viewer/ui/session_window.h"
#include "viewer/ui/viewer_input_sink.h"

namespace kn {

namespace {

using Phase = ViewerController::Phase;

// The session window that reports a close it accepted (a close that only hid the window for the
// session's tools reports nothing).
class ClosingSessionWindow final : public ui::SessionWindow {
public:
    using ui::SessionWindow::SessionWindow;
    std::function<void()> onClosed;

protected:
    void closeEvent(QCloseEvent* event) override {
        ui::SessionWindow::closeEvent(event);
        if (!event->isAccepted() || !onClosed) return;
        auto hook = onClosed;  // the hook may end this window's controller
        hook();
    }
};

// The warning sign with the text variation selector, before the title of an ended session.
constexpr const char* kEndedMark = "\u26A0\uFE0E ";

QString titleFor(const ViewerController& viewer) {
    return QStringLiteral("Kestrelon — ") + QString::fromStdString(groupedID(viewer.remoteID()));
}

}  // namespace

RemoteWindowController::RemoteWindowController(std::shared_ptr<ViewerController> viewer, const SessionStart& start,
                                               bool useGpuRenderer)
    : viewer_(std::move(viewer)), start_(start) {
    auto* window = new ClosingSessionWindow(useGpuRenderer, inputSinkFor(viewer_));
    widget_ = window;
    window_ = window;
    window->setWindowTitle(titleFor(*viewer_));
    std::weak_ptr<bool> alive = alive_;
    std::weak_ptr<ViewerController> weakViewer = viewer_;
    window->sessionEnded = [weakViewer] {
        auto v = weakViewer.lock();
        return !v || v->session.phase.kind == Phase::Kind::ended;
    };
    // No tool windows exist yet, so a close never only hides the window.
    window->hasOpenTools = [] { return false; };
    window->onEndSession = [weakViewer](const char* code) {
        if (auto v = weakViewer.lock()) v->endSession("Disconnected.", code);
    };
    window->onClosed = [this, alive] {
        if (!alive.expired()) windowClosed();
    };
    joinPicture();
    // The toolbar above the picture and the status card over it; a password typed on the card while
    // the remote user has not accepted goes to the manager, which connects again with it.
    auto chrome = addSessionChrome(*window, viewer_, std::make_shared<SessionWindowHooks>(viewer_));
    chrome.status->model().connectWithPassword = [this, alive](const std::string& password) {
        if (alive.expired() || !onPasswordEntered) return;
        auto hook = onPasswordEntered;  // the manager may replace this window's session meanwhile
        hook(password);
    };
    // The window's subscription comes before the manager's, which chains onto it.
    viewer_->onChange = [this, alive, before = std::move(viewer_->onChange)](const std::string& property) {
        if (before) before(property);
        if (property == "phase" && !alive.expired()) phaseChanged();
    };
}

// The viewer's picture in the window's video view: each picture of the screen codec, the codec's end,
// every decoded video frame; and the view's size back to the viewer, which asks the host for a fitting
// resolution.
void RemoteWindowController::joinPicture() {
    RemoteScreenView& screen = window_->screenView();
    QPointer<VideoView> video(&screen.videoView());
    viewer_->onCodecFrame = [video](const ViewerController::CodecFrame& frame) {
        if (!video) return;
        std::optional<std::vector<capture::Rect>> changed;
        if (frame.changed) {
            changed.emplace();
            changed->reserve(frame.changed->size());
            for (const auto& r : *frame.changed)
                changed->push_back({static_cast<int>(r.x), static_cast<int>(r.y), static_cast<int>(r.w), static_cast<int>(r.h)});
        }
        video->model().showCodecPicture(frame.surface, frame.complete, std::move(changed), static_cast<int>(frame.width),
                                        static_cast<int>(frame.height));
    };
    viewer_->onCodecOff = [video] {
        if (video) video->model().codecEnded();
    };
    renderer_ = video->model().shared_from_this();
    viewer_->addVideoRenderer(renderer_);
    std::weak_ptr<ViewerController> weakViewer = viewer_;
    screen.onViewSize = [weakViewer](double width, double height, double scale) {
        if (auto v = weakViewer.lock()) v->viewSizeChanged(width, height, scale);
    };
}

RemoteWindowController::~RemoteWindowController() {
    *alive_ = false;
    viewer_->onCodecFrame = nullptr;
    viewer_->onCodecOff = nullptr;
    if (renderer_) viewer_->removeVideoRenderer(renderer_);
    if (widget_) {
        static_cast<ClosingSessionWindow*>(window_)->onClosed = nullptr;
        widget_->hide();
        widget_->deleteLater();
    }
}

ui::SessionWindow* RemoteWindowController::window() const { return widget_ ? window_ : nullptr; }

void RemoteWindowController::start() {
    if (!widget_) return;
    if (!start_.hidesWindow) {
        window_->show();
        window_->raise();
        window_->activateWindow();
    }
    window_->screenView().setFocus();
    // Opening the server link sends the connect request.
    if (auto& link = viewer_->session.signaling; link && !link->isOpen()) link->open();
}

bool RemoteWindowController::isVisible() const { return widget_ && widget_->isVisible(); }

void RemoteWindowController::bringForward() {
    if (!widget_) return;
    start_.hidesWindow = false;
    widget_->show();
    widget_->raise();
    widget_->activateWindow();
}

void RemoteWindowController::close() {
    if (widget_) widget_->close();
}

void RemoteWindowController::phaseChanged() {
    if (!widget_ || viewer_->session.phase.kind != Phase::Kind::ended) return;
    // Return in the view can then start the session again.
    window_->screenView().setFocus();
    if (!window_->windowTitle().startsWith(QString::fromUtf8(kEndedMark)))
        window_->setWindowTitle(QString::fromUtf8(kEndedMark) + window_->windowTitle());
    QApplication::alert(window_);
}

void RemoteWindowController::windowClosed() {
    if (std::exchange(closed_, true)) return;
    // The manager may drop this controller from inside the hook; keep the hook itself alive meanwhile.
    auto hook = onClose;
    if (hook) hook();
}

std::optional<ScreenRect> RemoteWindowController::screen() const {
    if (!widget_) return std::nullopt;
    const QScreen* s = widget_->screen();
    if (!s) return std::nullopt;
    return screenRectOf(s->availableGeometry());
}

void RemoteWindowController::centreOn(const ScreenRect& visible, bool fullScreen) {
    if (!widget_) return;
    const QRect area = qtRectOf(visible);
    QRect frame = widget_->frameGeometry();
    frame.moveCenter(area.center());
    widget_->move(frame.topLeft());
    if (fullScreen && !widget_->isFullScreen()) window_->toggleFullScreen();
}

namespace {
// The bottom edge of the primary screen, where upward y starts.
int primaryBottom() {
    const QScreen* primary = QGuiApplication::primaryScreen();
    return primary ? primary->geometry().y() + primary->geometry().height() : 0;
}
}  // namespace

ScreenRect screenRectOf(const QRect& rect) {
    return {static_cast<double>(rect.x()), static_cast<double>(primaryBottom() - (rect.y() + rect.height())),
            static_cast<double>(rect.width()), static_cast<double>(rect.height())};
}

QRect qtRectOf(const ScreenRect& rect) {
    return QRect(static_cast<int>(rect.x), static_cast<int>(primaryBottom() - rect.maxY()), static_cast<int>(rect.width),
                 static_cast<int>(rect.height));
}

std::vector<ScreenRect> visibleScreenFrames() {
    std::vector<ScreenRect> frames;
    for (const QScreen* s : QGuiApplication::screens()) frames.push_back(screenRectOf(s->availableGeometry()));
    return frames;
}

}  // namespace kn
