#pragma once
// The session manager's window for a screen session: the session window with its remote screen view,
// for one viewer. Starting shows the window (unless the session hides it) and opens the viewer's
// server link; an ended session marks the title and asks for attention; closing the window ends a
// live session and then tells the manager through onClose.
//
// The manager drops its reference from inside that close, so the window widget is deleted on a later
// turn of the event loop rather than from within its own close event.
//
// Joined to another session's tabs, the window becomes a tab of their container (session_tabs.h).

#include <QPointer>
#include <QRect>
#include <QWidget>
#include <memory>

#include "connect/session/session_manager.h"

namespace kn {

namespace ui {
class SessionWindow;
}

class RemoteWindowController final : public SessionWindow {
public:
    RemoteWindowController(std::shared_ptr<ViewerController> viewer, const SessionStart& start, bool useGpuRenderer);
    ~RemoteWindowController() override;
    RemoteWindowController(const RemoteWindowController&) = delete;
    RemoteWindowController& operator=(const RemoteWindowController&) = delete;

    Kind kind() const override { return Kind::remote; }
    std::shared_ptr<ViewerController> viewer() const override { return viewer_; }
    void start() override;
    bool isVisible() const override;
    void bringForward() override;
    void close() override;
    void joinTabsOf(SessionWindow& host) override;
    std::vector<SessionWindow*> tabbedWindows() const override;
    std::optional<ScreenRect> screen() const override;
    void centreOn(const ScreenRect& visible, bool fullScreen) override;

    // The window while it exists (none once it closed).
    ui::SessionWindow* window() const;
    // The controller whose session window this widget is; none for another widget.
    static RemoteWindowController* of(const QWidget* widget);

private:
    void joinPicture();
    void phaseChanged();
    void windowClosed();

    std::shared_ptr<ViewerController> viewer_;
    std::shared_ptr<webrtc::VideoRenderer> renderer_;  // the window's video view, as the viewer's sink
    SessionStart start_;
    QPointer<QWidget> widget_;
    ui::SessionWindow* window_ = nullptr;  // the widget as a session window; valid while widget_ is
    bool closed_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// Screen rectangles as the placement rules read them: y grows upwards from the bottom edge of the
// primary screen. `visibleScreenFrames` gives every screen's available area in the system's order.
ScreenRect screenRectOf(const QRect& rect);
QRect qtRectOf(const ScreenRect& rect);
std::vector<ScreenRect> visibleScreenFrames();

}  // namespace kn
