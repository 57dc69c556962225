#include "viewer/ui/remote_screen_view.h"

#include <QCursor>
#include <QDrag>
#include <QEventLoop>
#include <QMimeData>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <QUuid>
#include <filesystem>
#include <QEnterEvent>
#include <QNativeGestureEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QResizeEvent>
#include <QWheelEvent>
#include <QWindow>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>
#include <QPixmap>

#include "picture/ui/video_view.h"
#include "platform/input/composer.h"
#include "platform/input/input.h"
#include "platform/log/log.h"
#include "platform/log/trace.h"
#include "viewer/ui/annotation_canvas.h"
#include <fmt/format.h>

namespace kn {

namespace {

dispatch::Duration seconds(double s) {
    return std::chrono::duration_cast<dispatch::Duration>(std::chrono::duration<double>(std::max(0.0, s)));
}

// The view's button number: 0 left, 2 right, 1 every other button.
int viewButton(Qt::MouseButton b) {
    if (b == Qt::LeftButton) return 0;
    if (b == Qt::RightButton) return 2;
    return 1;
}

// The X button number behind Qt's, checked under its own number; 0 when it has none.
std::uint32_t xButton(Qt::MouseButton b) {
    switch (b) {
    case Qt::LeftButton: return 1;
    case Qt::MiddleButton: return 2;
    case Qt::RightButton: return 3;
    case Qt::BackButton: return 8;
    case Qt::ForwardButton: return 9;
    default: return 0;
    }
}

Modifiers modifiersOf(Qt::KeyboardModifiers m) {
    return {m.testFlag(Qt::ShiftModifier), m.testFlag(Qt::ControlModifier), m.testFlag(Qt::AltModifier),
            m.testFlag(Qt::MetaModifier)};
}

int scrollPhaseOf(Qt::ScrollPhase phase) {
    switch (phase) {
    case Qt::ScrollBegin: return scroll_phase::began;
    case Qt::ScrollUpdate: return scroll_phase::changed;
    case Qt::ScrollEnd: return scroll_phase::ended;
    default: return scroll_phase::none;
    }
}

}  // namespace

RemoteScreenView::RemoteScreenView(bool useGpuRenderer, InputSink sink, QWidget* parent)
    : QWidget(parent),
      sink_(sink),
      input_(std::move(sink)),
      composer_(QGuiApplication::platformName() == "xcb" ? input::openComposer() : nullptr),
      keyboard_(std::make_unique<RemoteScreenKeyboard>(sink_.sendToRemote, composer_.get())),
      videoView_(new VideoView(useGpuRenderer, this)) {
    // A key, button or scroll message lets a held-back app switch go first; a press ends a lone
    // modifier's tap.
    input_ = RemoteScreenInput(InputSink{sink_.sendToRemote, sink_.sendPointerMessage, [this] {
                                             keyboard_->flushPendingSwitch();
                                             if (sink_.flushPendingSwitch) sink_.flushPendingSwitch();
                                         },
                                         [this] {
                                             keyboard_->clearPendingModifier();
                                             if (sink_.pressed) sink_.pressed();
                                         }});
    // The bars around the picture are this widget's own black background: an opaque-paint flag would
    // leave them unpainted, showing what the picture drew there before a change of view mode.
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, Qt::black);
    setPalette(p);
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    std::weak_ptr<bool> alive = alive_;
    videoView_->model().onSizeChange = [this, alive](VideoViewModel::Size size) {
        if (alive.lock()) pictureSizeChanged({size.width, size.height});
    };
    layout_.backingScale = 2.0;
    // The drawings lie over the picture, under the remote pointer.
    canvas_ = new AnnotationCanvas(this);
    canvas_->area = [this] { return QRectF(pictureRectOnWidget()); };
    remotePointer_ = new QLabel(this);
    remotePointer_->setAttribute(Qt::WA_TransparentForMouseEvents);
    remotePointer_->setScaledContents(true);
    remotePointer_->hide();
    relayout();
}

RemoteScreenView::~RemoteScreenView() {
    alive_.reset();
    settleWork_.cancel();
    scrollWork_.cancel();
    switchWork_.cancel();
    for (auto& w : parking_) w.cancel();
    videoView_->model().onSizeChange = nullptr;
}

double RemoteScreenView::nowSeconds() const {
    return std::chrono::duration<double>(dispatch::now().time_since_epoch()).count();
}

// X event times are the monotonic clock's milliseconds in 32 bits: the event's age is taken modulo
// 2^32 against now. An age over a minute (or no time at all) reads as unknown.
double RemoteScreenView::eventSeconds(std::uint64_t xTime) const {
    if (xTime == 0) return 0;
    const double now = nowSeconds();
    const auto nowMs = static_cast<std::uint32_t>(static_cast<std::uint64_t>(now * 1000.0));
    const std::uint32_t age = nowMs - static_cast<std::uint32_t>(xTime);
    if (age > 60000) return 0;
    return now - age / 1000.0;
}

QRect RemoteScreenView::pictureRectOnWidget() const {
    const ViewRect r = layout_.pictureRect();
    return QRect(static_cast<int>(r.x), static_cast<int>(layout_.bounds.height - r.maxY()), static_cast<int>(r.width),
                 static_cast<int>(r.height));
}

ViewPoint RemoteScreenView::viewPoint(QPointF w) const { return {w.x(), layout_.bounds.height - w.y()}; }

ButtonEvent RemoteScreenView::buttonEvent(const QMouseEvent* e, int button) const {
    ButtonEvent b;
    b.button = button;
    b.fraction = remoteFraction(viewPoint(e->position()), layout_.pictureRect());
    b.mods = modifiersOf(e->modifiers());
    b.timestamp = eventSeconds(e->timestamp());
    return b;
}

void RemoteScreenView::pictureSizeChanged(ViewSize size) {
    if (const auto zoom = layout_.setVideoSize(size)) {
        zoom_ = *zoom;
        if (onZoomChange) onZoomChange(zoom_);
    }
    relayout();
    if (onRemoteSizeChange) onRemoteSizeChange(size);
}

void RemoteScreenView::relayout() {
    layout_.bounds = {static_cast<double>(width()), static_cast<double>(height())};
    if (const QWindow* w = window()->windowHandle()) layout_.backingScale = w->devicePixelRatio();
    if (layout_.mode == ViewMode::original) layout_.clampPan();
    const bool stretch = layout_.mode == ViewMode::fill;
    if (videoView_->model().stretch != stretch) {
        videoView_->model().stretch = stretch;
        videoView_->model().applyStretch();
    }
    videoView_->setGeometry(pictureRectOnWidget());
    canvas_->setGeometry(rect());
    const auto geometry = cursorShape_ ? cursorGeometry(*cursorShape_, layout_.pictureRect().width) : std::nullopt;
    if (geometry != cursorMade_) remakeCursor();
    else placeRemotePointer();
    if (onViewSize) onViewSize(layout_.bounds.width, layout_.bounds.height, layout_.backingScale);
}

void RemoteScreenView::setRemoteCursor(const QImage& image, std::optional<RemoteCursorShape> shape) {
    cursorImage_ = image;
    cursorShape_ = image.isNull() ? std::nullopt : shape;
    remakeCursor();
}

void RemoteScreenView::setRemoteCursorPosition(std::optional<ViewPoint> position, std::optional<bool> byTechnician) {
    remotePosition_ = position;
    remoteByTechnician_ = byTechnician;
    placeRemotePointer();
}

// The local cursor takes the remote cursor's shape and size; the pointer layer draws the remote one.
void RemoteScreenView::remakeCursor() {
    const auto geometry = cursorShape_ ? cursorGeometry(*cursorShape_, layout_.pictureRect().width) : std::nullopt;
    cursorMade_ = geometry;
    if (geometry) {
        const QSize size(std::max(1, static_cast<int>(std::lround(geometry->size.width))),
                         std::max(1, static_cast<int>(std::lround(geometry->size.height))));
        const QPixmap scaled = QPixmap::fromImage(cursorImage_.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
        setCursor(QCursor(scaled, static_cast<int>(geometry->hot.x), static_cast<int>(geometry->hot.y)));
        remotePointer_->setPixmap(QPixmap::fromImage(cursorImage_));
    } else {
        setCursor(Qt::ArrowCursor);
    }
    placeRemotePointer();
}

std::optional<QRect> RemoteScreenView::remotePointerOnWidget() const {
    if (remotePointer_->isHidden()) return std::nullopt;
    return remotePointer_->geometry();
}

void RemoteScreenView::placeRemotePointer() {
    const auto frame = remotePointerFrame(remotePosition_, layout_.pictureRect(), cursorMade_);
    const bool wanted = frame && (!pointerInside_ || remotePointerWanted(*remotePosition_, remoteByTechnician_,
                                                                         input_.lastSentPoint(), input_.lastLocalMove(),
                                                                         nowSeconds()));
    if (!wanted) {
        remotePointer_->hide();
        return;
    }
    remotePointer_->setGeometry(static_cast<int>(std::floor(frame->x)),
                                static_cast<int>(std::floor(layout_.bounds.height - frame->maxY())),
                                static_cast<int>(std::lround(frame->width)), static_cast<int>(std::lround(frame->height)));
    remotePointer_->raise();
    remotePointer_->show();
}

void RemoteScreenView::applyViewMode(ViewMode mode) {
    if (layout_.applyViewMode(mode, zoom_)) {
        zoom_ = 1.0;
        if (onZoomChange) onZoomChange(zoom_);
    }
    relayout();
    updateEdgePan();
}

void RemoteScreenView::zoomBy(double factor, std::optional<ViewPoint> anchor) {
    const ZoomOutcome out = layout_.zoom(factor, anchor);
    if (!out.changed) return;
    if (!out.backToFit) {
        zoom_ = out.zoom;
        if (onZoomChange) onZoomChange(zoom_);
        if (isOperator && isOperator()) log::write("viewer", fmt::format("zoom {:.0f} %", zoom_ * 100));
    }
    if (out.modeChanged && onViewModeChange) onViewModeChange(*out.modeChanged);
    relayout();
    updateEdgePan();
}

void RemoteScreenView::reveal(const ViewRect& fractions, double margin) {
    if (layout_.reveal(fractions, margin)) relayout();
}

void RemoteScreenView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    relayout();
}

void RemoteScreenView::mousePressEvent(QMouseEvent* event) {
    setFocus(Qt::MouseFocusReason);
    if (event->button() == Qt::LeftButton && annotating) return draw(event, DrawPhase::down);  // the drawing tool takes it
    if (event->button() == Qt::LeftButton) dragOut_.reset();
    ButtonEvent b = buttonEvent(event, viewButton(event->button()));
    const std::uint32_t x = xButton(event->button());
    if (x != 0 && hardwareButtonDown && hardwareButtonDown(x)) b.hardware = x;
    if (b.button == 0) input_.setHoldsButton(true);
    input_.press(b, nowSeconds());
    scheduleButtonCheck();
}

void RemoteScreenView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && annotating) return draw(event, DrawPhase::up);
    if (event->button() == Qt::LeftButton) dragOut_.reset();
    const ButtonEvent b = buttonEvent(event, viewButton(event->button()));
    if (b.button == 0) input_.setHoldsButton(false);
    input_.release(b, nowSeconds());
}

void RemoteScreenView::mouseMoveEvent(QMouseEvent* event) {
    const double now = nowSeconds();
    if (onPointerMoved) onPointerMoved(event->globalPosition());
    // Qt reports drags as moves: a move with no button down means every release still owed was lost.
    if (event->buttons() == Qt::NoButton) input_.repairLostReleases(buttonEvent(event, 0), now);
    if (annotating && (event->buttons() & Qt::LeftButton)) return draw(event, DrawPhase::drag);
    if (!annotating && (event->buttons() & Qt::LeftButton)) dragOutStep(event);
    if (!rect().contains(event->position().toPoint())) return;
    if (annotating) return;
    if (input_.sendMove(remoteFraction(viewPoint(event->position()), layout_.pictureRect()), now)) {
        remotePointer_->hide();
        scheduleSettle();
    }
}

void RemoteScreenView::wheelEvent(QWheelEvent* event) {
    ScrollEvent s;
    s.precise = !event->pixelDelta().isNull();
    if (s.precise) {
        s.deltaX = event->pixelDelta().x();
        s.deltaY = event->pixelDelta().y();
    } else {
        s.deltaX = event->angleDelta().x() / 120.0;  // a notch is one line
        s.deltaY = event->angleDelta().y() / 120.0;
    }
    if (event->phase() == Qt::ScrollMomentum) {
        s.momentum = momentum_phase::changed;
    } else {
        s.phase = scrollPhaseOf(event->phase());
    }
    scheduleScroll(input_.scroll(s, nowSeconds(), dataLimitUp, peerDownLimit));
    event->accept();
}

void RemoteScreenView::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    pointerInside_ = true;
    updateEdgePan();
    placeRemotePointer();
}

void RemoteScreenView::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    const ViewPoint p = viewPoint(QPointF(mapFromGlobal(QCursor::pos())));
    if (const auto target = input_.parkOnExit(viewPointFraction(p, layout_.pictureRect()), annotating)) {
        for (auto& w : parking_) w.cancel();
        parking_.clear();
        std::weak_ptr<bool> alive = alive_;
        for (int k = 0; k < RemoteScreenInput::kParkingMoves; ++k) {
            parking_.push_back(dispatch::mainQueue().asyncAfter(seconds(k * 0.05), [this, alive, k, t = *target] {
                if (alive.lock()) input_.parkStep(k, t, pointerInside_);
            }));
        }
    }
    pointerInside_ = false;
    updateEdgePan();
    placeRemotePointer();
    input_.leave();
}

void RemoteScreenView::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    updateShortcutGrab();
}

void RemoteScreenView::updateShortcutGrab() {
    // Only X11 has a keyboard grab that keeps the window manager's bindings away.
    if (QGuiApplication::platformName() != "xcb") return;
    QWindow* handle = window()->windowHandle();
    ShortcutTapState state;
    state.connected = connected;
    state.transmitShortcuts = !transmitShortcuts || transmitShortcuts();
    state.windowActive = handle && window()->isActiveWindow() && hasFocus();
    std::uint64_t flags = 0;
    for (std::uint16_t code : heldModifierKeys_) {
        if (code == 54) flags |= key_flags::rightCommand;
        if (code == 55) flags |= key_flags::leftCommand;
    }
    state.localKeyHeld = localKeyHeld(keyboard_->localKey, flags);
    switch (tap_.wanted(state)) {
        case ShortcutTap::Change::grab: tap_.grabbed(handle->setKeyboardGrabEnabled(true)); break;
        case ShortcutTap::Change::release:
            if (handle) handle->setKeyboardGrabEnabled(false);
            tap_.released();
            break;
        case ShortcutTap::Change::none: break;
    }
}

void RemoteScreenView::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    updateShortcutGrab();
    releaseHeldInput();  // keys and buttons held here would stay down on the remote computer
}

void RemoteScreenView::releaseHeldInput() {
    keyboard_->releaseHeldInput();
    input_.releaseAllButtons("the session window is no longer in front", nowSeconds());
    heldModifierKeys_.clear();
    if (sink_.sendToRemote) sink_.sendToRemote(Json{{"t", "mods"}, {"mods", Modifiers{}.json()}});
}

// Flags of the message vocabulary from the modifier keys this view saw go down (with their device
// bits), joined with Qt's state for keys that were already held when the view got the focus.
std::uint64_t RemoteScreenView::keyFlags(Qt::KeyboardModifiers qt) const {
    std::uint64_t flags = 0;
    if (qt.testFlag(Qt::ShiftModifier)) flags |= key_flags::shift;
    if (qt.testFlag(Qt::ControlModifier)) flags |= key_flags::control;
    if (qt.testFlag(Qt::AltModifier)) flags |= key_flags::alt;
    if (qt.testFlag(Qt::MetaModifier)) flags |= key_flags::command;
    for (std::uint16_t code : heldModifierKeys_) {
        const auto name = webKeyNames().find(code);
        if (name != webKeyNames().end()) flags |= flagOfKeyName(name->second);
    }
    return flags;
}

void RemoteScreenView::dragOutStep(QMouseEvent* event) {
    const bool inside = rect().contains(event->position().toPoint());
    auto step = dragOut_.moved(inside, filesRefused && filesRefused());
    if (step.ask && onDragQuery) {
        QPointer<RemoteScreenView> self(this);
        onDragQuery([self](std::vector<RemoteDragFile> files) {
            if (self) self->dragOut_.answered(files);
        });
    }
    if (step.start.empty()) return;
    // The host ends its own drag; the left button's later release is not sent.
    if (onDragCancel) onDragCancel();
    input_.handOverButton(0, nowSeconds());
    if (startLocalDrag) startLocalDrag(step.start);
    else dragFilesOut(step.start);
    dragOut_.reset();
}

namespace {

// Offers remote files as text/uri-list, fetched into a folder of their own when a drop target asks.
class RemoteFilesMime final : public QMimeData {
public:
    RemoteFilesMime(std::vector<RemoteDragFile> files, std::filesystem::path folder,
                    std::function<void(std::vector<std::string>, std::string, std::function<void(std::vector<std::string>)>)> fetch)
        : files_(std::move(files)), folder_(std::move(folder)), fetch_(std::move(fetch)) {}
    // The drag's data goes once the drop is over (X keeps it until the target said it finished, which
    // comes after the target asked). A target copies the files out of the folder: it goes a minute
    // later, or at once when nothing was taken.
    ~RemoteFilesMime() override {
        auto remove = [folder = folder_] {
            std::error_code ignored;
            std::filesystem::remove_all(folder, ignored);
        };
        if (asked_) dispatch::mainQueue().asyncAfter(std::chrono::seconds(60), remove);
        else remove();
    }
        QStringList formats() const override { return {"text/uri-list"}; }
    bool hasFormat(const QString& type) const override { return type == "text/uri-list"; }

protected:
    QVariant retrieveData(const QString& type, QMetaType) const override {
        if (type != "text/uri-list" || !fetch_) return {};
        if (!asked_) {
            asked_ = true;
            std::vector<std::string> paths;
            for (const auto& f : files_) paths.push_back(f.path);
            std::error_code ignored;
            std::filesystem::create_directories(folder_, ignored);
            // The target waits for its data: the fetch runs on the main loop meanwhile, 60 s at most.
            QEventLoop wait;
            bool done = false;
            fetch_(paths, folder_.string(), [&, alive = alive_](std::vector<std::string> local) {
                if (!*alive) return;
                fetched_ = std::move(local);
                done = true;
                wait.quit();
            });
            if (!done) {
                QTimer::singleShot(60'000, &wait, &QEventLoop::quit);
                wait.exec();
            }
            *alive_ = false;
            if (!done) log::write("viewer", "a drop target gave up waiting for the dragged files");
        }
        QList<QUrl> urls;
        for (const auto& f : fetched_) urls.push_back(QUrl::fromLocalFile(QString::fromStdString(f)));
        QByteArray list;
        for (const auto& u : urls) list += u.toEncoded() + "\r\n";
        return list;
    }

private:
    std::vector<RemoteDragFile> files_;
    std::filesystem::path folder_;
    std::function<void(std::vector<std::string>, std::string, std::function<void(std::vector<std::string>)>)> fetch_;
    mutable bool asked_ = false;
    mutable std::vector<std::string> fetched_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace

void RemoteScreenView::dragFilesOut(const std::vector<RemoteDragFile>& files) {
    const auto folder = std::filesystem::temp_directory_path() / ("Kestrelon-drag-" + QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString());
    auto* drag = new QDrag(this);
    drag->setMimeData(new RemoteFilesMime(files, folder, fetchDragFiles));
    drag->exec(Qt::CopyAction);
}

void RemoteScreenView::draw(QMouseEvent* event, DrawPhase phase) {
    const auto tool = drawingToolNamed(annotationTool).value_or(DrawingTool::pen);
    const ViewRect r = layout_.pictureRect();
    const ViewPoint p = viewPoint(event->position());
    static constexpr const char* kPhase[] = {"down", "drag", "up"};
    const char* phaseName = kPhase[static_cast<int>(phase)];
    switch (tool) {
        case DrawingTool::pen: {
            auto f = pictureFractions({p}, r);
            const bool on = !f.empty() && f[0].x >= 0 && f[0].x <= 1 && f[0].y >= 0 && f[0].y <= 1;
            if (on) {
                lastDrawPoint_ = f[0];
                if (onDrawPoint) onDrawPoint(phaseName, f[0].x, f[0].y);
            } else if (phase == DrawPhase::up && onDrawPoint) {
                // A stroke that left the remote display ends where it was last on it.
                onDrawPoint(phaseName, lastDrawPoint_.x, lastDrawPoint_.y);
            }
            return;
        }
        case DrawingTool::eraser: {
            if (phase == DrawPhase::up || !drawnStrokes) return;
            if (auto id = strokeHit(drawnStrokes(), p, r); id && onErase) onErase(*id);
            return;
        }
        case DrawingTool::arrow:
        case DrawingTool::rectangle:
        case DrawingTool::circle: {
            const ViewPoint clamped{std::clamp(p.x, r.x, std::max(r.x, r.maxX())), std::clamp(p.y, r.y, std::max(r.y, r.maxY()))};
            if (phase == DrawPhase::down) {
                shapeStart_ = clamped;
                return;
            }
            if (!shapeStart_ || !(r.width > 0) || !(r.height > 0)) return;
            const ViewPoint s = *shapeStart_;
            const ViewPoint e = constrainedEnd(tool, s, clamped, event->modifiers().testFlag(Qt::ShiftModifier));
            const auto points = pictureFractions(shapePoints(tool, s, e), r);
            if (phase == DrawPhase::drag) {
                if (onDrawPreview) onDrawPreview(points);
                return;
            }
            if (onDrawPreview) onDrawPreview({});
            shapeStart_.reset();
            // A click without a drag draws nothing.
            if (std::hypot(e.x - s.x, e.y - s.y) >= 4 && onDrawShape) onDrawShape(points);
            return;
        }
    }
}

bool RemoteScreenView::handleSwipe(QNativeGestureEvent* event) {
    const double w = width(), h = height();
    switch (event->gestureType()) {
        case Qt::BeginNativeGesture: {
            swipeFingers_ = event->fingerCount();
            std::uint64_t flags = 0;
            for (std::uint16_t code : heldModifierKeys_) {
                if (code == 54) flags |= key_flags::rightCommand;
                if (code == 55) flags |= key_flags::leftCommand;
            }
            swipeForRemote_ = connected && swipesGoRemote && swipesGoRemote() &&
                              !swipeStaysHere(swipeFingers_, localKeyHeld(keyboard_->localKey, flags));
            if (!swipeForRemote_) return false;
            swipe_.trackTravel(1, 0, 0, w, h, swipeFingers_);
            return true;
        }
        case Qt::PanNativeGesture:
        case Qt::SwipeNativeGesture:
            if (!swipeForRemote_) return false;
            swipe_.trackTravel(2, event->delta().x(), event->delta().y(), w, h, swipeFingers_);
            return true;
        case Qt::EndNativeGesture: {
            if (!std::exchange(swipeForRemote_, false)) return false;
            if (auto action = swipe_.trackTravel(4, 0, 0, w, h, swipeFingers_); action && onSpaceAction) onSpaceAction(*action);
            return true;
        }
        default: return false;
    }
}

bool RemoteScreenView::event(QEvent* event) {
    if (event->type() == QEvent::NativeGesture && handleSwipe(static_cast<QNativeGestureEvent*>(event))) {
        event->accept();
        return true;
    }
    if (event->type() == QEvent::WindowActivate || event->type() == QEvent::WindowDeactivate) {
        const bool handled = QWidget::event(event);
        updateShortcutGrab();
        return handled;
    }
    // With the focus in a connected view, shortcuts go to the remote computer unless the local
    // Super key is held.
    if (event->type() == QEvent::ShortcutOverride && connected) {
        const bool localHeld = (keyboard_->localKey == LocalShortcutKey::right && heldModifierKeys_.contains(54)) ||
                               (keyboard_->localKey == LocalShortcutKey::left && heldModifierKeys_.contains(55));
        if (!localHeld) {
            event->accept();
            return true;
        }
    }
    return QWidget::event(event);
}

void RemoteScreenView::keyPressEvent(QKeyEvent* event) { handleKey(event, true); }
void RemoteScreenView::keyReleaseEvent(QKeyEvent* event) { handleKey(event, false); }

void RemoteScreenView::handleKey(QKeyEvent* event, bool down) {
    if (down && trace::on()) trace::write("viewer-key");
    const auto code = input::virtualCodeOf(static_cast<std::uint8_t>(event->nativeScanCode()));
    if (!code) {
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
    const auto name = webKeyNames().find(*code);
    const bool modifier = name != webKeyNames().end() && modifierKeyNames().contains(name->second);
    if (modifier) {
        if (down) heldModifierKeys_.insert(*code);
        else heldModifierKeys_.erase(*code);
        // The local shortcut key lets go of the keyboard while it is held.
        if (*code == 54 || *code == 55) updateShortcutGrab();
        // X reports the state before the event: the flags come from the keys this view saw alone.
        keyboard_->flagsChanged(KeyEvent{*code, keyFlags({}), false, {}});
        return;
    }
    KeyEvent key{*code, keyFlags(event->modifiers()), event->isAutoRepeat(), event->text().toStdString()};
    // Qt gives function and arrow keys no text; the message rules know them by a function-key character.
    if (key.characters.empty()) key.characters = "\xef\x9c\x80";  // U+F700
    const bool super = (key.flags & key_flags::command) != 0;
    if (super && (*code == 48 || *code == 50)) {  // Super-Tab and Super-grave: the app switcher
        if (auto id = keyboard_->appSwitchKey(*code, down, key.flags, key.repeat)) {
            std::weak_ptr<bool> alive = alive_;
            switchWork_.cancel();
            switchWork_ = dispatch::mainQueue().asyncAfter(seconds(RemoteScreenKeyboard::kSwitchHold), [this, alive, id] {
                if (alive.lock()) keyboard_->switchHoldEnded(*id);
            });
        }
        return;
    }
    if (!down) {
        keyboard_->keyUp(key);
        return;
    }
    switch (localKeyAction(key)) {
    case LocalKeyAction::zoomIn: zoomBy(1.25); return;
    case LocalKeyAction::zoomOut: zoomBy(0.8); return;
    case LocalKeyAction::fit:
        if (onFitRequested) onFitRequested();
        return;
    case LocalKeyAction::toggleFullScreen:
        if (onToggleFullScreen) onToggleFullScreen();
        return;
    case LocalKeyAction::none: break;
    }
    if ((key.flags & (key_flags::control | key_flags::command)) == (key_flags::control | key_flags::command) &&
        *code == 3)
        return;  // Ctrl+Super+F held down: its repeats do nothing
    keyboard_->keyDown(key);
}

void RemoteScreenView::scheduleSettle() {
    const auto at = input_.settleCheckAt();
    if (!at || settleWork_) return;  // one check in flight at a time; it re-arms itself
    std::weak_ptr<bool> alive = alive_;
    settleWork_ = dispatch::mainQueue().asyncAfter(seconds(*at - nowSeconds()), [this, alive] {
        if (!alive.lock()) return;
        settleWork_ = {};
        input_.settleCheck(nowSeconds());
        scheduleSettle();
    });
}

void RemoteScreenView::scheduleButtonCheck() {
    if (!input_.buttonCheckRunning() || buttonCheck_ || !hardwareButtonDown) return;
    std::weak_ptr<bool> alive = alive_;
    buttonCheck_ = std::make_unique<dispatch::RepeatingTimer>(
        dispatch::mainQueue(), seconds(RemoteScreenInput::kButtonCheckInterval), [this, alive] {
            if (!alive.lock()) return;
            const auto mods = modifiersOf(QGuiApplication::queryKeyboardModifiers());
            if (!input_.checkButtons(nowSeconds(), mods, hardwareButtonDown)) {
                dispatch::mainQueue().async([this, alive] {
                    if (alive.lock()) buttonCheck_.reset();
                });
            }
        });
}

void RemoteScreenView::scheduleScroll(std::optional<double> at) {
    if (!at) {
        scrollWork_.cancel();
        scrollWork_ = {};
        return;
    }
    if (scrollWork_) return;
    std::weak_ptr<bool> alive = alive_;
    scrollWork_ = dispatch::mainQueue().asyncAfter(seconds(*at - nowSeconds()), [this, alive] {
        if (!alive.lock()) return;
        scrollWork_ = {};
        input_.sendScrollSteps(nowSeconds());
    });
}

void RemoteScreenView::updateEdgePan() {
    const bool wanted = pointerInside_ && layout_.mode == ViewMode::original && window()->isVisible();
    if (!wanted) {
        edgePan_.reset();
        return;
    }
    std::weak_ptr<bool> alive = alive_;
    edgePan_ = std::make_unique<dispatch::RepeatingTimer>(dispatch::mainQueue(), seconds(1.0 / 60), [this, alive] {
        if (!alive.lock() || layout_.mode != ViewMode::original || !pointerInside_) return;
        const ViewPoint p = viewPoint(QPointF(mapFromGlobal(QCursor::pos())));
        if (!layout_.edgePanStep(p)) return;
        relayout();
        if (!annotating && connected && input_.sendMoveAtViewPoint(p, layout_.pictureRect(), nowSeconds()))
            scheduleSettle();
    });
}

}  // namespace kn
