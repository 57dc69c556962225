#pragma once
// The session toolbar's menus as values: each is built anew from the viewer's published state, the
// settings and the hooks whenever one of them changes, and each item's action calls the viewer or a
// hook. Holds the viewer weakly: once the session is gone every menu is empty.

#include <memory>
#include <string>

#include "viewer/toolbar/toolbar_hooks.h"
#include "viewer/toolbar/toolbar_menu.h"
#include "viewer/toolbar/toolbar_rules.h"
#include "viewer/viewer_controller.h"

namespace kn {

class UserDefaults;

enum class ToolbarPart { monitor, session, display, keys, tools, sound, connection, notes, chat, ai, files, security, newTab };
// "Monitors", "Actions", ...: the item's label.
std::string partLabel(ToolbarPart part);
// "monitor", "session", ...
std::string rawValue(ToolbarPart part);
std::optional<ToolbarPart> toolbarPart(std::string_view raw);
// "Original size", with the zoom in per cent while the original view is zoomed.
std::string originalSizeTitle(ViewerController::ViewMode mode, double zoom);

class RemoteToolbar {
public:
    RemoteToolbar(std::weak_ptr<ViewerController> viewer, std::shared_ptr<ToolbarHooks> hooks);

    // The help text of a part's menu; empty where the part carries none.
    std::string help(ToolbarPart part) const;
    ToolbarStyle style() const;

    MenuLabel actionsLabel() const;
    Menu actionsMenu();
    MenuLabel displayLabel() const { return {"Display", "desktopcomputer"}; }
    Menu displayMenu();
    Menu remoteResolutionMenu();
    MenuLabel keysLabel() const { return {"Keys", "keyboard"}; }
    Menu keysMenu();
    Menu macKeyCombinations(bool withForceQuit);
    Menu windowsKeyCombinations();
    Menu spacesSection();
    Menu passwordItems();

    // An item of the trailing parts (notes, chat, ai, files, newTab); a button, or a menu when `menu` is set.
    struct TrailingItem {
        std::string title, symbol, help;
        bool enabled = true;
        int unread = 0;          // chat: drawn as a count on a red capsule from 1 on
        bool notesDot = false;   // notes: an orange dot on the symbol
        std::optional<Menu> menu;
        std::function<void()> action;
    };
    std::optional<TrailingItem> trailingItem(ToolbarPart part);

    // The Sound item: the label shows an open microphone in colour.
    MenuLabel soundLabel() const;
    Menu soundMenu();
    // The Connection item: the transport that carries the session.
    MenuLabel connectionLabel() const { return {"Connection", "network"}; }
    Menu connectionMenu();

    MenuLabel toolsLabel() const;
    Menu toolsMenu();
    // The private network's section at the end of the Tools menu (vpn_panel.cpp).
    Menu vpnSection();
    Menu drawingControls();
    Menu drawingMenu();
    // The drawing item's symbol: the tool's, in the chosen colour.
    MenuLabel drawingLabel() const;
    void stopDrawing();

    // Types the text on the remote computer (no Return follows).
    void typeText(const std::string& text);
    void confirmRestart();
    void confirmSafeModeRestart();
    void forceQuit();

    // Set by the force-quit fallback (which may run after the toolbar is gone, so it holds the flag
    // and the hooks, never the toolbar).
    bool showForceQuit() const { return *showForceQuit_; }
    void forceQuitSheetDone() { *showForceQuit_ = false; }

private:
    std::shared_ptr<ViewerController> lock() const { return viewer_.lock(); }
    UserDefaults* defaults() const;
    void count(const std::string& feature);
    // Runs `f` with the viewer while it exists.
    template <class F>
    std::function<void()> withViewer(F f) {
        return [weak = viewer_, f = std::move(f)] {
            if (auto v = weak.lock()) f(*v);
        };
    }

    std::weak_ptr<ViewerController> viewer_;
    std::shared_ptr<ToolbarHooks> hooks_;
    std::shared_ptr<bool> showForceQuit_ = std::make_shared<bool>(false);
};

}  // namespace kn
