#pragma once
// Hooks that record each call as a short line ("sheet updates", "restart safe"), for the toolbar's
// tests and the views' tests.

#include <string>
#include <vector>

#include "viewer/toolbar/toolbar_hooks.h"

namespace kn::fakes {

struct ToolbarCalls final : ToolbarHooks {
    std::vector<std::string> calls;
    std::vector<ToolbarQuestion> asked;
    int answer = -1;
    bool inBook = false, operatorAccount = false, shownStats = false, savedPassword = false;
    int screens = 1;
    std::vector<std::pair<std::string, std::string>> groups;
    std::vector<KeyMacro> keyMacros;

    void newTab() override { calls.push_back("newTab"); }
    void openInfo() override { calls.push_back("openInfo"); }
    void openNotes() override { calls.push_back("openNotes"); }
    void quickNote() override { calls.push_back("quickNote"); }
    void openColorTest() override { calls.push_back("colorTest"); }
    void presentSheet(ToolbarSheet s) override {
        static const char* names[] = {"forceQuit", "tunnels", "devices", "updates", "invite"};
        calls.push_back(std::string("sheet ") + names[static_cast<int>(s)]);
    }
    int ask(const ToolbarQuestion& q) override {
        asked.push_back(q);
        return answer;
    }
    void openSettings(const std::string& tab) override { calls.push_back("settings " + tab); }
    void switchSides() override { calls.push_back("switchSides"); }
    void logInUser() override { calls.push_back("logInUser"); }
    void setColorPicking(bool earlier) override { calls.push_back(earlier ? "colorPicking was on" : "colorPicking was off"); }
    void zoomBy(double f) override { calls.push_back("zoom " + std::to_string(f)); }
    bool statsShown() override { return shownStats; }
    void showStats(bool on) override { calls.push_back(on ? "stats on" : "stats off"); }
    void speedTest() override { calls.push_back("speedTest"); }
    int localScreens() override { return screens; }
    bool inAddressBook(const std::string&) override { return inBook; }
    std::vector<std::pair<std::string, std::string>> addressBookGroups() override { return groups; }
    void saveToAddressBook(const std::optional<std::string>& g) override { calls.push_back("save " + g.value_or("-")); }
    bool isOperator() override { return operatorAccount; }
    std::vector<KeyMacro> macros() override { return keyMacros; }
    bool hasSavedPassword(const std::string&, const std::string&) override { return savedPassword; }
    void typeSavedPassword(const std::string& a, const std::string& c) override { calls.push_back("typeSaved " + a + " " + c); }
    void askPassword(const std::string& c, const std::string& a) override { calls.push_back("ask " + c + " " + a); }
    void forgetPassword(const std::string& id, const std::string& a) override { calls.push_back("forget " + id + " " + a); }
    void takeScreenshot() override { calls.push_back("screenshot"); }
    void openTerminal() override { calls.push_back("terminal"); }
    void joinTerminal(const std::string& key) override { calls.push_back("join " + key); }
    void runScripts(const std::string& id, const std::string& name) override { calls.push_back("scripts " + id + " " + name); }
    void openManage() override { calls.push_back("manage"); }
    void openBrowser() override { calls.push_back("browser"); }
    void annotatingChanged(bool earlier) override { calls.push_back(earlier ? "annotating was on" : "annotating was off"); }
    void clearDrawings() override { calls.push_back("clearDrawings"); }
    bool teamRecordsSessions() override { return teamRecords; }
    bool teamRecords = false;
    void openFiles() override { calls.push_back("files"); }
    void sendFilesToDownloads() override { calls.push_back("sendToDownloads"); }
    int chatUnread() override { return unread; }
    bool hasNotes(const std::string&) override { return notes; }
    int unread = 0;
    bool notes = false;
    std::string monitorLink() override { return "kestrelon://connect/123456789?monitor=2"; }
    void typeRemotePassword() override { calls.push_back("typeRemotePassword"); }
    void askAndTypeRemotePassword() override { calls.push_back("askAndTypeRemotePassword"); }
};

}  // namespace kn::fakes
