#pragma once
// What a session window shows around and over the picture: the toolbar above it and the status card
// over it. The card's Close and Cancel close the window; reconnect and the password hooks are the
// session owner's to set on the card's model. Hooks made as SessionWindowHooks are joined to the window.

#include <memory>

#include "viewer/toolbar/toolbar_hooks.h"

namespace kn {

namespace ui {
class SessionWindow;
}
class SessionToolbar;
class ConnectionStatusView;
class UnlockBarView;
class NoticeBannerView;
class PrivacyNoticeView;
class MonitorPickerView;
class StatsCardView;
class ViewerController;

struct SessionChrome {
    SessionToolbar* toolbar = nullptr;
    ConnectionStatusView* status = nullptr;
    UnlockBarView* unlockBar = nullptr;
    NoticeBannerView* notice = nullptr;
    PrivacyNoticeView* privacy = nullptr;  // while the remote user hides the screen
    MonitorPickerView* monitors = nullptr;
    StatsCardView* stats = nullptr;  // hidden until shown from the Display menu
};

SessionChrome addSessionChrome(ui::SessionWindow& window, const std::shared_ptr<ViewerController>& viewer,
                               std::shared_ptr<ToolbarHooks> hooks);

}  // namespace kn
