#pragma once
// The small sheets and bars of a session window as rules: the force-quit list, the unlock bar, the
// notice, the quick note, the invitation, the private network's route notes and the sending to the
// remote Downloads folder.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/dispatch.h"

namespace kn {

class ViewerController;

// The computer's name as the sheets show it: the remote info's, else the ID grouped in threes.
std::string remoteComputerName(const ViewerController& viewer);

class ForceQuitSheet {
public:
    static constexpr auto kAnswerWait = std::chrono::seconds(4);
    // Starts the 4-second wait for the host's list.
    ForceQuitSheet(std::weak_ptr<ViewerController> viewer, std::function<void()> done);

    std::string title() const;
    // While the host has not answered: the spinner, or after 4 s the text about an older version.
    bool waiting() const;
    std::optional<std::string> waitingText() const;
    std::optional<int> selection;
    bool canForceQuit() const { return selection.has_value(); }
    void refresh();
    void forceQuit();
    void finish();

private:
    std::weak_ptr<ViewerController> viewer_;
    std::function<void()> done_;
    std::shared_ptr<bool> waited_ = std::make_shared<bool>(false);
};

// "The password wasn't accepted there." and its kin; none without a note.
std::optional<std::string> authNoteText(const ViewerController& viewer);

class UnlockBar {
public:
    UnlockBar(std::weak_ptr<ViewerController> viewer, std::function<bool()> passwordSaved);
    bool visible();
    std::string symbol() const;
    std::string text() const;
    // The typing button: the saved password only into a host that proved who it is.
    bool typesSaved() const;
    std::string buttonTitle() const { return typesSaved() ? "Type Password" : "Type Password…"; }
    void hide();

private:
    std::weak_ptr<ViewerController> viewer_;
    std::function<bool()> passwordSaved_;
    std::optional<std::string> dismissed_;
};

// The notice banner's text; none hides it.
std::optional<std::string> noticeBannerText(const ViewerController& viewer);

struct QuickNote {
    std::string text;
    bool task = false;
    std::string placeholder() const { return task ? "What is still to be done" : "What you did or noticed"; }
    std::string buttonTitle() const { return task ? "Add Task" : "Add Note"; }
    // The text without white space and line breaks at its ends.
    std::string trimmed() const;
    bool canAdd() const { return !trimmed().empty(); }
};

struct InviteColleague {
    std::string remoteID;
    std::string computer;
    std::string link() const { return "kestrelon://connect/" + remoteID; }
    std::string text() const;
    std::string idLine() const;
    // "mailto:?subject=…&body=…"
    std::string mailURL() const;
};

// The notice after items went to the remote Downloads folder: "Sending report.pdf… (progress under
// Files)" or "Sending 2 items… (progress under Files)". Cleared 8 s later while it still shows.
void noteSendingToDownloads(ViewerController& viewer, const std::vector<std::string>& fileNames);
constexpr auto kSendingNoticeTime = std::chrono::seconds(8);
std::string sendToDownloadsMessage(const ViewerController& viewer);

}  // namespace kn
