#include "connect/session/ui/remote_window_controller.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>

#include "connect/session/ui/session_tabs.h"
#include "connect/signaling_client.h"
#include "picture/ui/video_view.h"
#include "platform/input/input.h"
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
// session's tools reports nothing) and its becoming or ceasing to be the active window.
class ClosingSessionWindow final : public ui::SessionWindow {
public:
    using ui::SessionWindow::SessionWindow;
    std::function<void()> onClosed;
    std::function<void(bool)> onActiveChanged;

protected:
    void closeEvent(QCloseEvent* event) override {
        ui::SessionWindow::closeEvent(event);
        if (!event->isAccepted() || !onClosed) return;
        auto hook = onClosed;  // the hook may end this window's controller
        hook();
    }
    void changeEvent(QEvent* event) override {
        ui::SessionWindow::changeEvent(event);
        if (event->type() == QEvent::ActivationChange && onActiveChanged) onActiveChanged(isActiveWindow());
    }
};

// The paste shortcut in the remote screen view (Ctrl+V): taken
// before the view sends it, so that the clipboard reaches the host before the paste keys do. The key's
// release and repeats of a taken press go nowhere.
class PasteKeyFilter final : public QObject {
public:
    PasteKeyFilter(QObject* parent, std::function<void(const std::map<std::string, bool>&)> paste)
        : QObject(parent), paste_(std::move(paste)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease)
            return QObject::eventFilter(watched, event);
        auto* key = static_cast<QKeyEvent*>(event);
        // The letter V of the layout; in a layout without Latin letters, the key in V's place.
        const auto code = input::virtualCodeOf(static_cast<std::uint8_t>(key->nativeScanCode()));
        const bool latin = key->key() >= Qt::Key_A && key->key() <= Qt::Key_Z;
        const bool isV = key->key() == Qt::Key_V || (!latin && code && *code == kVirtualV);
        if (!isV) return false;
        if (event->type() == QEvent::KeyRelease) {
            if (key->isAutoRepeat()) return taken_;
            return std::exchange(taken_, false);
        }
        if (taken_) return true;  // a repeat of the taken press
        const auto mods = key->modifiers();
        if ((mods & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) != Qt::ControlModifier) return false;
        taken_ = true;
        std::map<std::string, bool> held{{"control", true}};
        if (mods & Qt::ShiftModifier) held["shift"] = true;
        paste_(held);
        return true;
    }

private:
    static constexpr std::uint16_t kVirtualV = 9;
    std::function<void(const std::map<std::string, bool>&)> paste_;
    bool taken_ = false;
};

// A paste in the session window: copied files travel as a file paste; otherwise the paste keys wait
// for the clipboard to reach the host, or go at once when there is nothing new to send.
void pasteInSession(ViewerController& viewer, const std::map<std::string, bool>& mods) {
    if (auto& board = viewer.services.clipboard; board && board->kinds().files) {
        auto content = board->read();
        std::vector<std::filesystem::path> urls(content.files.begin(), content.files.end());
        if (viewer.pasteFiles(urls, mods)) return;
    }
    viewer.holdPaste(mods);
    if (!viewer.syncClipboard(true)) viewer.sendPendingPaste();
}

// The warning sign with the text variation selector, before the title of an ended session.
constexpr const char* kEndedMark = "\u26A0\uFE0E ";

constexpr const char* kControllerProperty = "kestrelonWindowController";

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
    window->setProperty(kControllerProperty, QVariant::fromValue(reinterpret_cast<quintptr>(this)));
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
    // What the technician copies follows to the host while this is the active window.
    window->onActiveChanged = [weakViewer](bool active) {
        if (auto v = weakViewer.lock()) v->setClipboardWatch(active);
    };
    window->screenView().installEventFilter(new PasteKeyFilter(&window->screenView(), [weakViewer](const auto& mods) {
        if (auto v = weakViewer.lock()) pasteInSession(*v, mods);
    }));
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
    viewer_->setClipboardWatch(false);
    viewer_->onCodecFrame = nullptr;
    viewer_->onCodecOff = nullptr;
    if (renderer_) viewer_->removeVideoRenderer(renderer_);
    if (widget_) {
        widget_->setProperty(kControllerProperty, QVariant());
        static_cast<ClosingSessionWindow*>(window_)->onClosed = nullptr;
        static_cast<ClosingSessionWindow*>(window_)->onActiveChanged = nullptr;
        widget_->hide();
        widget_->deleteLater();
    }
}

ui::SessionWindow* RemoteWindowController::window() const { return widget_ ? window_ : nullptr; }

RemoteWindowController* RemoteWindowController::of(const QWidget* widget) {
    if (!widget) return nullptr;
    auto value = widget->property(kControllerProperty);
    return value.isValid() ? reinterpret_cast<RemoteWindowController*>(value.value<quintptr>()) : nullptr;
}

void RemoteWindowController::joinTabsOf(SessionWindow& host) {
    auto* other = dynamic_cast<RemoteWindowController*>(&host);
    if (!widget_ || !other || !other->widget_ || other == this) return;
    SessionTabs::join(widget_, other->widget_);
}

std::vector<SessionWindow*> RemoteWindowController::tabbedWindows() const {
    std::vector<SessionWindow*> out;
    auto* tabs = SessionTabs::of(widget_);
    if (!tabs) return out;
    for (auto* page : tabs->pages())
        if (auto* c = of(page)) out.push_back(c);
    return out;
}

void RemoteWindowController::start() {
    if (!widget_) return;
    if (auto* tabs = SessionTabs::of(widget_)) {
        if (!start_.hidesWindow) tabs->select(tabs->tabWidget().indexOf(widget_));
    } else if (!start_.hidesWindow) {
        window_->show();
        window_->raise();
        window_->activateWindow();
    }
    window_->screenView().setFocus();
    // Opening the server link sends the connect request.
    if (auto& link = viewer_->session.signaling; link && !link->isOpen()) link->open();
}

bool RemoteWindowController::isVisible() const {
    if (!widget_) return false;
    if (SessionTabs::of(widget_)) return widget_->window()->isVisible();
    return widget_->isVisible();
}

void RemoteWindowController::bringForward() {
    if (!widget_) return;
    start_.hidesWindow = false;
    if (auto* tabs = SessionTabs::of(widget_)) return tabs->select(tabs->tabWidget().indexOf(widget_));
    widget_->show();
    widget_->raise();
    widget_->activateWindow();
}

void RemoteWindowController::close() {
    if (widget_) widget_->close();
}

void RemoteWindowController::phaseChanged() {
    if (!widget_) return;
    // A session started again in this window watches the clipboard again while the window is active.
    if (viewer_->session.phase.kind == Phase::Kind::connected && window_->isActiveWindow()) viewer_->setClipboardWatch(true);
    // The keyboard goes to the remote computer's shortcuts only while the session is connected.
    window_->screenView().connected = viewer_->session.phase.kind == Phase::Kind::connected;
    window_->screenView().updateShortcutGrab();
    if (viewer_->session.phase.kind != Phase::Kind::ended) return;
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
    const QScreen* s = widget_->window()->screen();
    if (!s) return std::nullopt;
    return screenRectOf(s->availableGeometry());
}

void RemoteWindowController::centreOn(const ScreenRect& visible, bool fullScreen) {
    if (!widget_) return;
    const QRect area = qtRectOf(visible);
    QWidget* top = widget_->window();
    QRect frame = top->frameGeometry();
    frame.moveCenter(area.center());
    top->move(frame.topLeft());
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
