#pragma once
// What the toolbar's menus call that the viewer controller does not do itself: the session window's
// actions (zoom, the statistics card), the sheets and dialogs, and the parts of the program not joined
// to the session yet (the address book, the key macros, the saved passwords of remote users). Whatever
// the controller does itself (keys, picture, displays, resolution, ending) the menus call on it
// directly. Every call has a harmless default, so a missing part makes its item do nothing.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/settings/key_macros.h"

namespace kn {

enum class ToolbarSheet { forceQuit, tunnels, devices, updates, invite };

// A modal question: `answer` gets the index of the button pressed (-1 when dismissed).
struct ToolbarQuestion {
    std::string title;
    std::string text;
    std::vector<std::string> buttons;
};

class ToolbarHooks {
public:
    virtual ~ToolbarHooks() = default;
    // The session window's actions.
    virtual void newTab() {}
    virtual void openInfo() {}
    virtual void openNotes() {}
    virtual void quickNote() {}
    virtual void openColorTest() {}
    virtual void presentSheet(ToolbarSheet) {}
    // Shows the question modally on the session window and gives the button's index (-1: dismissed).
    virtual int ask(const ToolbarQuestion&) { return -1; }
    virtual void openSettings(const std::string& tab) { (void)tab; }
    // The viewer's operations that belong to parts built elsewhere.
    virtual void switchSides() {}
    virtual void logInUser() {}
    virtual void screenSharingAsUser() {}
    virtual void setColorPicking(bool earlier) { (void)earlier; }
    virtual void zoomBy(double factor) { (void)factor; }
    virtual void openMonitorWindows() {}
    virtual void openMonitorsOnMyScreens() {}
    virtual bool statsShown() { return false; }
    virtual void showStats(bool on) { (void)on; }
    virtual void speedTest() {}
    virtual int localScreens() { return 1; }
    // The address book: whether the computer is in it, its groups as (id, path) depth first, and saving.
    virtual bool inAddressBook(const std::string& remoteID) { return (void)remoteID, false; }
    virtual std::vector<std::pair<std::string, std::string>> addressBookGroups() { return {}; }
    virtual void saveToAddressBook(const std::optional<std::string>& groupID) { (void)groupID; }
    virtual bool isOperator() { return false; }
    // Key macros and the remote users' saved passwords.
    virtual std::vector<KeyMacro> macros() { return {}; }
    virtual bool hasSavedPassword(const std::string& remoteID, const std::string& account) {
        return (void)remoteID, (void)account, false;
    }
    virtual void typeSavedPassword(const std::string& account, const std::string& computer) {
        (void)account, (void)computer;
    }
    virtual void askPassword(const std::string& computer, const std::string& account) { (void)computer, (void)account; }
    virtual void forgetPassword(const std::string& remoteID, const std::string& account) {
        (void)remoteID, (void)account;
    }
    // The Tools menu's windows and the drawing.
    virtual void takeScreenshot() {}
    virtual void copyTextFromScreen() {}
    virtual void toggleAssistant() {}
    virtual void openTerminal() {}
    virtual void joinTerminal(const std::string& key) { (void)key; }
    virtual void openTelnet() {}
    virtual void openMailCheck() {}
    virtual void runScripts(const std::string& remoteID, const std::string& name) { (void)remoteID, (void)name; }
    virtual void openManage() {}
    virtual void openBrowser() {}
    virtual void annotatingChanged(bool earlier) { (void)earlier; }
    virtual void removeLastDrawing() {}
    virtual void clearDrawings() {}
    virtual bool teamRecordsSessions() { return false; }
    // The trailing items.
    virtual void openFiles() {}
    virtual void openChat() {}
    virtual void sendFilesToDownloads() {}
    virtual int chatUnread() { return 0; }
    virtual bool hasNotes(const std::string& remoteID) { return (void)remoteID, false; }
    // The connect link to the monitor shown; the unlock bar's typing (the saved password, or one asked for).
    virtual std::string monitorLink() { return {}; }
    virtual void typeRemotePassword() {}
    virtual void askAndTypeRemotePassword() {}
};

}  // namespace kn
