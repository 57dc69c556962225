#pragma once
// The toolbar's hooks that belong to one session window: the zoom and view mode of its screen view, the
// statistics card over the picture, the questions and password prompts shown modally on the window, and
// the window's screens. Made before the window's chrome and attached to it by addSessionChrome; the
// program's own parts (address book, notes, settings) are a subclass's to fill.

#include <QPointer>
#include <QString>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <functional>
#include <memory>

#include "viewer/toolbar/toolbar_hooks.h"
#include "viewer/viewer_controller.h"

class QWidget;

namespace kn {

namespace ui {
class SessionWindow;
}
class RemoteScreenView;
class StatsCardView;
class ViewerController;

class SessionWindowHooks : public ToolbarHooks {
public:
    explicit SessionWindowHooks(std::weak_ptr<ViewerController> viewer) : viewer_(std::move(viewer)) {}

    // Joins the hooks to the window: its screen view follows the viewer's view mode and publishes its
    // zoom and the mode a zoom leaves it in.
    void attach(ui::SessionWindow& window, StatsCardView* stats);

    void presentSheet(ToolbarSheet sheet) override;
    // "Computer Info…": the details panel, one per window; it asks the host when it opens.
    void openInfo() override;
    void zoomBy(double factor) override;
    bool statsShown() override;
    void showStats(bool on) override;
    int localScreens() override;
    int ask(const ToolbarQuestion& question) override;
    std::vector<KeyMacro> macros() override { return MacroStore::shared().macros(); }
    void askPassword(const std::string& computer, const std::string& account) override;
    void askAndTypeRemotePassword() override;
    // "Copy Text from Screen…": the copy-text window on the picture shown now.
    void copyTextFromScreen() override;
    void quickNote() override;
    void openColorTest() override;
    void openFiles() override;
    void openChat() override;
    void openNotes() override;
    void openManage() override;
    void openTerminal() override;
    // "Remove Last Drawing" and "Clear Drawings" of the Tools menu.
    void removeLastDrawing() override;
    void clearDrawings() override;

    // The private network panel in a tool window of this session (one; shown again when open).
    void openVPNPanel(bool hidesWindow = false);

    // The sheets of the parts that own the tunnels and the customer's devices; empty: those items show
    // nothing. Each gets the viewer and the action that closes it.
    std::function<QWidget*(std::weak_ptr<ViewerController>, std::function<void()>, QWidget*)> tunnelsSheet, devicesSheet;

    // Asks for a password on the window; none when cancelled or left empty. Tests replace it.
    std::function<std::optional<std::string>(const std::string& title, const std::string& label)> passwordPrompt;
    // Adds a quick note (text, whether it is a task) to the session log's entry of that id; empty: the
    // session log's owner is not joined and the note goes nowhere.
    std::function<void(const std::string& entryID, const std::string& text, bool task)> sessionLogNote;
    // A print job of the remote computer: the received document, its title, who sent it and the remote
    // ID; `answer` takes whether it was printed and on which printer (none: not printed).
    struct PrintJob {
        std::filesystem::path file;
        std::string title, from, peerID;
        std::function<void(bool printed, std::optional<std::string> printer)> answer;
    };
    // Queues a job to be shown over the window (the printing part's); empty at attach: jobs are dropped.
    std::function<void(PrintJob, QWidget* window)> showPrintJob;
    // Adds a line to the note of the session log's entry of that id; empty: not joined.
    std::function<void(const std::string& entryID, const std::string& line)> sessionLogAddToNote;
    // The session's side windows, each its owner's: made once per session window by this slot (empty, or
    // none made: that window is not part of this program) and shown again on the next request. The
    // parent is the session window for those that close with it, none for the notes and the terminal.
    enum class SideWindow { files, chat, notes, manage, colorTest, pointColors, terminal };
    std::function<QWidget*(SideWindow, std::weak_ptr<ViewerController>, QWidget* parent)> makeSideWindow;
    // A chat message arrived (the chat's owner calls it): the "Ping" sound, and the chat shown without
    // taking the focus. `playSound` plays a desktop event sound by name; empty: silent.
    void chatMessageArrived();
    std::function<void(const std::string&)> playSound;
    // The computer of this session as a new address-book entry (the notes window's "save"): a new id,
    // the remote ID, the computer's name and facts, made and last connected now. Counted, handed to
    // `saveEntry` (the address book's), and the session's access key kept for it by `storeEntryPassword`.
    struct ComputerEntry {
        std::string id, remoteID, name;
        std::optional<RemoteInfo> info;
        double created = 0, lastConnected = 0;  // seconds since 1970
    };
    void saveComputer();
    std::function<void(const ComputerEntry&)> saveEntry;
    std::function<void(const std::string& entryID, const std::vector<std::uint8_t>& accessKey)> storeEntryPassword;
    // The remote browser's saved tabs for a computer (the browser's owner): whether there are any, and
    // reopening them in the viewer's browser session. Both empty: nothing is reopened.
    std::function<bool(const std::string& remoteID)> hasSavedTabs;
    std::function<void(std::shared_ptr<ViewerController>)> reopenSavedTabs;
    static constexpr auto kTabsWait = std::chrono::seconds(2);
    // The side window of that kind while it is open (tests).
    QWidget* sideWindow(SideWindow kind) const;
    // Asks for the remote computer's two-factor code (its prompt shown); none when cancelled. Tests
    // replace it; empty: a sheet on the window.
    std::function<std::optional<std::string>(const std::string& prompt)> askTwoFactor;
    // Shows a question modally; the pressed button's index, -1 when dismissed. Tests replace it.
    std::function<int(const ToolbarQuestion&)> question;

private:
    void attachDrawing(RemoteScreenView& screen);
    void attachPrintJobs(ui::SessionWindow& window);
    // The session's tool window of that name, made (empty) when none is open.
    QWidget* toolWindow(const QString& name, const QString& title);
    static std::optional<std::string> twoFactorSheet(QWidget* window, const std::string& prompt);
    std::optional<std::string> promptPassword(const std::string& title, const std::string& label);

    std::weak_ptr<ViewerController> viewer_;
    QPointer<ui::SessionWindow> window_;
    QPointer<StatsCardView> stats_;
    bool askingTwoFactor_ = false;
    bool tabsChecked_ = false;
    void checkSavedTabs();
    QWidget* side(SideWindow kind, bool make);
    std::map<SideWindow, QPointer<QWidget>> sideWindows_;
};

}  // namespace kn
