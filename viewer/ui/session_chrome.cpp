#include "viewer/ui/session_chrome.h"

#include <QPointer>

#include "viewer/ui/connection_status_view.h"
#include "viewer/ui/session_toolbar.h"
#include "viewer/ui/session_window.h"

namespace kn {

SessionChrome addSessionChrome(SessionWindow& window, const std::shared_ptr<ViewerController>& viewer,
                               std::shared_ptr<ToolbarHooks> hooks) {
    SessionChrome chrome;
    chrome.toolbar = new SessionToolbar(viewer, std::move(hooks), &window);
    window.setToolbar(chrome.toolbar);
    chrome.status = new ConnectionStatusView(viewer, &window.screenView());
    chrome.status->model().close = [w = QPointer<SessionWindow>(&window)] {
        if (w) w->close();
    };
    chrome.status->refresh();
    return chrome;
}

}  // namespace kn
