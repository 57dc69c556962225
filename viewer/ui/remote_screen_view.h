#pragma once
// The session window's content: the remote picture (a VideoView placed where ScreenLayout says) and
// the technician's mouse and wheel over it, turned into input messages by RemoteScreenInput. The view
// knows the viewer only through the hooks it is given, so the window controller wires it to the
// session and tests wire it to a fake send path.

#include <QImage>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>

#include "platform/dispatch/dispatch.h"
#include "viewer/screen/remote_screen_geometry.h"
#include "viewer/screen/remote_screen_input.h"
#include "viewer/screen/remote_screen_keyboard.h"
#include "viewer/screen/drag_out.h"
#include "viewer/screen/remote_drawing.h"
#include "viewer/screen/shortcut_tap.h"
#include "viewer/screen/trackpad_swipes.h"

class QLabel;
class QNativeGestureEvent;

namespace kn {

class AnnotationCanvas;
class VideoView;
namespace input {
class Composer;
}

class RemoteScreenView : public QWidget {
public:
    RemoteScreenView(bool useGpuRenderer, InputSink sink, QWidget* parent = nullptr);
    ~RemoteScreenView() override;

    VideoView& videoView() { return *videoView_; }
    const ScreenLayout& screenLayout() const { return layout_; }
    RemoteScreenInput& input() { return input_; }
    RemoteScreenKeyboard& keyboard() { return *keyboard_; }
    // The drawings over the picture (their strokes come from the session).
    AnnotationCanvas& annotationCanvas() { return *canvas_; }

    // The picture rectangle in this widget's own (top-left) coordinates.
    QRect pictureRectOnWidget() const;

    // The viewer's published view mode and zoom, and the zoom (Display menu, pinching).
    void applyViewMode(ViewMode mode);
    void zoomBy(double factor, std::optional<ViewPoint> anchor = std::nullopt);
    double zoom() const { return zoom_; }
    // Pans so that a rectangle in display fractions is in sight (the remote focus and pointer).
    void reveal(const ViewRect& fractions, double margin);

    // Hooks, empty meaning nothing.
    std::function<void(ViewSize)> onRemoteSizeChange;     // the picture's pixel size
    std::function<void(ViewMode)> onViewModeChange;       // a zoom changed the viewer's mode
    std::function<void(double)> onZoomChange;             // the zoom factor to publish
    std::function<void(double, double, double)> onViewSize;  // width, height, backing scale
    // Whether the X button is held now; without one, held buttons are not checked.
    std::function<bool(std::uint32_t)> hardwareButtonDown;
    std::function<void()> onFitRequested;        // Ctrl+Super+0
    std::function<void()> onToggleFullScreen;    // Ctrl+Super+F
    // The scroll pacing's limits in bit/s: the setting "dataLimitUp" and the remote's download limit.
    double dataLimitUp = 0;
    double peerDownLimit = 0;
    // Whether the signed-in account is an operator's (the zoom is logged only then).
    std::function<bool()> isOperator;
    bool annotating = false;
    bool connected = true;
    // The setting "transmitShortcuts"; none counts as on.
    std::function<bool()> transmitShortcuts;
    // Takes or lets go of the keyboard for the remote computer's shortcuts (the window in front, the
    // session connected, the local shortcut key not held). Runs by itself on focus and activation changes.
    void updateShortcutGrab();
    bool holdsKeyboard() const { return tap_.holding(); }
    // Touchpad swipes: whether they go to the remote computer now (the setting "trackpadSwipes" and full
    // screen; none: never), and the Spaces action a finished swipe asks for (its raw value).
    std::function<bool()> swipesGoRemote;
    std::function<void(const std::string&)> onSpaceAction;
    // Drawing on the customer's screen while `annotating`: the tool ("pen", "arrow", "rectangle",
    // "circle", "eraser"), a pen point ("down", "drag", "up" with picture fractions), a finished shape
    // (fractions), the shape being drawn (fractions; empty: none) and a stroke to erase, by the strokes shown.
    std::string annotationTool = "pen";
    std::function<void(const std::string& phase, double x, double y)> onDrawPoint;
    std::function<void(const std::vector<ViewPoint>&)> onDrawShape, onDrawPreview;
    std::function<void(const std::string& id)> onErase;
    std::function<std::vector<DrawnStroke>()> drawnStrokes;
    // Dragging remote files out: whether the host refuses files, the question to the host (its answer to
    // the callback), the end of the host's own drag, the local drag of the files (none: a QDrag offering
    // them as text/uri-list, fetched by `fetchDragFiles` into the folder when a target asks).
    std::function<bool()> filesRefused;
    std::function<void(std::function<void(std::vector<RemoteDragFile>)>)> onDragQuery;
    std::function<void()> onDragCancel;
    std::function<void(const std::vector<RemoteDragFile>&)> startLocalDrag;
    std::function<void(std::vector<std::string> remotePaths, std::string folder, std::function<void(std::vector<std::string>)> done)>
        fetchDragFiles;
    // Every pointer move over the view, in global coordinates (the full-screen bars follow the top edge).
    std::function<void(QPointF)> onPointerMoved;

    // The remote cursor (its image and shape, none for no cursor) and where the host says the remote
    // pointer is, with whether the technician's input moved it last (none until the host says).
    void setRemoteCursor(const QImage& image, std::optional<RemoteCursorShape> shape);
    void setRemoteCursorPosition(std::optional<ViewPoint> position, std::optional<bool> byTechnician);
    // The remote pointer's drawn rectangle in this widget's coordinates, none while hidden.
    std::optional<QRect> remotePointerOnWidget() const;

    // Lets go of every button the remote computer holds for this view (the window left the front).
    void releaseHeldInput();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;

private:
    double nowSeconds() const;
    double eventSeconds(std::uint64_t xTime) const;
    ViewPoint viewPoint(QPointF widgetPoint) const;
    ButtonEvent buttonEvent(const QMouseEvent* event, int button) const;
    void pictureSizeChanged(ViewSize size);
    void relayout();
    void scheduleSettle();
    void scheduleButtonCheck();
    void scheduleScroll(std::optional<double> at);
    void updateEdgePan();
    void handleKey(QKeyEvent* event, bool down);
    bool handleSwipe(QNativeGestureEvent* event);
    void dragOutStep(QMouseEvent* event);
    void dragFilesOut(const std::vector<RemoteDragFile>& files);
    enum class DrawPhase { down, drag, up };
    void draw(QMouseEvent* event, DrawPhase phase);
    std::uint64_t keyFlags(Qt::KeyboardModifiers qt) const;

    void placeRemotePointer();
    void remakeCursor();

    ScreenLayout layout_;
    QImage cursorImage_;
    std::optional<RemoteCursorShape> cursorShape_;
    std::optional<CursorGeometry> cursorMade_;
    std::optional<ViewPoint> remotePosition_;
    std::optional<bool> remoteByTechnician_;
    QLabel* remotePointer_ = nullptr;
    AnnotationCanvas* canvas_ = nullptr;
    InputSink sink_;
    RemoteScreenInput input_;
    std::unique_ptr<input::Composer> composer_;
    std::unique_ptr<RemoteScreenKeyboard> keyboard_;
    std::set<std::uint16_t> heldModifierKeys_;
    ShortcutTap tap_;
    SwipeTracker swipe_;
    ViewPoint lastDrawPoint_{};
    DragOut dragOut_;
    std::optional<ViewPoint> shapeStart_;
    int swipeFingers_ = 0;
    bool swipeForRemote_ = false;
    dispatch::WorkItem switchWork_;
    VideoView* videoView_;
    double zoom_ = 1.0;
    bool pointerInside_ = false;
    dispatch::WorkItem settleWork_;
    dispatch::WorkItem scrollWork_;
    std::unique_ptr<dispatch::RepeatingTimer> buttonCheck_;
    std::unique_ptr<dispatch::RepeatingTimer> edgePan_;
    std::vector<dispatch::WorkItem> parking_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace kn
