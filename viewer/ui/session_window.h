#pragma once
// One session's window: the remote screen view as its content, sized to the remote picture until the
// technician sizes it, full screen on request, and the close that either ends the session or, while
// tool windows of the session stay open, only hides the window.

#include <QMainWindow>
#include <QPointer>
#include <QToolBar>
#include <functional>

#include "viewer/screen/full_screen_bars.h"
#include "viewer/screen/session_window_sizing.h"
#include "viewer/ui/remote_screen_view.h"

namespace kn::ui {

class SessionWindow : public QMainWindow {
public:
    SessionWindow(bool useGpuRenderer, InputSink sink, QWidget* parent = nullptr);
    ~SessionWindow() override;

    RemoteScreenView& screenView() { return *screenView_; }
    SessionWindowSizing& sizing() { return sizing_; }

    // The window's own view of the session, set by whoever runs it.
    std::function<bool()> sessionEnded;   // the viewer's phase is ended
    std::function<bool()> hasOpenTools;   // the session keeps tool windows (browser, terminals)
    std::function<void(const char*)> onEndSession;  // called with "technician-ended"
    std::function<void()> onHiddenForTools;
    std::function<Json()> displays;       // the viewer's display records
    std::function<std::string()> currentDisplay;
    // The setting "fullScreenBars" is "shortcut"; none: the bars come with the pointer at the top.
    std::function<bool()> barsByShortcut;

    void toggleFullScreen();
    // The bars in full screen, and the way-out panel (none while hidden).
    const FullScreenBars& fullScreenBars() const { return bars_; }
    QWidget* wayOutPanel() const { return wayOut_; }
    void toggleBarsFromPanel();
    // The setting "fullScreenBars" changed.
    void barsSettingChanged();
    // The session's toolbar above the picture (the window takes it over).
    void setToolbar(QToolBar* toolbar) { addToolBar(Qt::TopToolBarArea, toolbar); }

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void fitToRemote(ViewSize pixels);
    double nowSeconds() const;

    void applyBars();
    void pointerMoved(QPointF global);
    void showWayOut();
    void hideWayOut();

    RemoteScreenView* screenView_;
    FullScreenBars bars_;
    QPointer<QWidget> wayOut_;
    SessionWindowSizing sizing_;
    // The window's X id while it is registered as a session window (for windowNumberAtPoint).
    std::optional<std::uint32_t> number_;
};

}  // namespace kn::ui
