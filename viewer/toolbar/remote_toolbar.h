#pragma once
// The session toolbar's menus as values: each is built anew from the viewer's published state, the
// settings and the hooks whenever one of them changes, and each item's action calls the viewer or a
// hook. Holds the viewer weakly: once the session is gone every menu is empty.

#include <memory>
#include <string>

#include "viewer/toolbar/toolbar_hooks.h"
#include "viewer/toolbar/toolbar_menu.h"
#include "viewer/toolbar/toolbar_rules.h"

namespace kn {

class ViewerController;
class UserDefaults;

enum class ToolbarPart { monitor, session, display, keys, tools, sound, connection, notes, chat, ai, files, security, newTab };
// "Monitors", "Actions", ...: the item's label.
std::string partLabel(ToolbarPart part);
// "monitor", "session", ...
std::string rawValue(ToolbarPart part);
std::optional<ToolbarPart> toolbarPart(std::string_view raw);
// "Original size", with the zoom in per cent while the original view is zoomed.
std::string originalSizeTitle(ViewerPublished::ViewMode mode, double zoom);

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

    // Types the text on the remote computer (no Return follows).
    void typeText(const std::string& text);
    void confirmRestart();
    void confirmSafeModeRestart();
    void forceQuit();

    bool showForceQuit = false;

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
};

}  // namespace kn
