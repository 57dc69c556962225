#include "viewer/ui/session_chrome.h"

#include <QPointer>

#include "viewer/ui/connection_status_view.h"
#include "viewer/ui/session_hooks.h"
#include "viewer/ui/session_overlays.h"
#include "viewer/ui/session_toolbar.h"
#include "viewer/ui/stats_card_view.h"
#include "viewer/ui/session_window.h"

namespace kn {

SessionChrome addSessionChrome(ui::SessionWindow& window, const std::shared_ptr<ViewerController>& viewer,
                               std::shared_ptr<ToolbarHooks> hooks) {
    SessionChrome chrome;
    chrome.toolbar = new SessionToolbar(viewer, hooks, &window);
    chrome.monitors = new MonitorPickerView(viewer, hooks, chrome.toolbar);
    chrome.toolbar->insertWidget(chrome.toolbar->actions().value(0), chrome.monitors);
    window.setToolbar(chrome.toolbar);
    chrome.unlockBar = new UnlockBarView(viewer, hooks, &window.screenView());
    chrome.privacy = new PrivacyNoticeView(viewer, &window.screenView());
    chrome.notice = new NoticeBannerView(viewer, &window.screenView());
    chrome.stats = new StatsCardView(viewer, &window.screenView());
    chrome.stats->move(12, 12);
    chrome.stats->hide();
    chrome.stats->close = [card = QPointer<StatsCardView>(chrome.stats)] {
        if (card) card->hide();
    };
    // Window hooks join the window's own parts: the zoom, the view mode and the statistics card.
    if (auto own = std::dynamic_pointer_cast<SessionWindowHooks>(hooks)) own->attach(window, chrome.stats);
    chrome.status = new ConnectionStatusView(viewer, &window.screenView());
    chrome.status->model().close = [w = QPointer<ui::SessionWindow>(&window)] {
        if (w) w->close();
    };
    chrome.status->refresh();
    return chrome;
}

}  // namespace kn
