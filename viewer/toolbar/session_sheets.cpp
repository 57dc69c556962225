#include "viewer/toolbar/session_sheets.h"

#include "connect/signaling_client.h"
#include "platform/log/log.h"
#include "platform/net/url.h"
#include "viewer/toolbar/toolbar_rules.h"
#include "viewer/viewer_controller.h"

namespace kn {

std::string remoteComputerName(const ViewerController& viewer) {
    return viewer.session.remoteInfo ? viewer.session.remoteInfo->computer : groupedID(viewer.remoteID());
}

// ---- Force quit ----

ForceQuitSheet::ForceQuitSheet(std::weak_ptr<ViewerController> viewer, std::function<void()> done)
    : viewer_(std::move(viewer)), done_(std::move(done)) {
    std::weak_ptr<bool> waited = waited_;
    dispatch::mainQueue().asyncAfter(kAnswerWait, [waited] {
        if (auto w = waited.lock()) *w = true;
    });
}

std::string ForceQuitSheet::title() const {
    auto v = viewer_.lock();
    return v ? "Force Quit Apps on " + remoteComputerName(*v) : std::string();
}

bool ForceQuitSheet::waiting() const {
    auto v = viewer_.lock();
    return v && !v->shown.remoteApps;
}

std::optional<std::string> ForceQuitSheet::waitingText() const {
    if (!waiting() || !*waited_) return std::nullopt;
    return "The remote Mac doesn't answer. It may run an older Kestrelon version.";
}

void ForceQuitSheet::refresh() {
    auto v = viewer_.lock();
    if (!v) return;
    selection.reset();
    v->shown.remoteApps.reset();
    if (v->onChange) v->onChange("remoteApps");
    v->sendToRemote({{"t", "apps-request"}});
}

void ForceQuitSheet::forceQuit() {
    auto v = viewer_.lock();
    if (v && selection && v->shown.remoteApps) {
        for (const auto& app : *v->shown.remoteApps) {
            if (app.pid != *selection) continue;
            log::write("viewer", "Force quit the app " + app.name);
            v->sendToRemote({{"t", "force-quit"}, {"pid", app.pid}});
            break;
        }
    }
    selection.reset();
}

void ForceQuitSheet::finish() {
    if (done_) done_();
}

// ---- Unlock bar and notice ----

std::optional<std::string> authNoteText(const ViewerController& viewer) {
    const auto& note = viewer.security.authNote;
    if (!note) return std::nullopt;
    if (*note == "rejected")
        return saysWindows(viewer.session.remoteInfo)
                   ? "The password wasn't accepted there. If it signs in with a PIN, type the PIN."
                   : "The password wasn't accepted there.";
    return "Click into the password field there, then try again.";
}

UnlockBar::UnlockBar(std::weak_ptr<ViewerController> viewer, std::function<bool()> passwordSaved)
    : viewer_(std::move(viewer)), passwordSaved_(std::move(passwordSaved)) {}

bool UnlockBar::visible() {
    auto v = viewer_.lock();
    if (!v) return false;
    const auto& prompt = v->shown.authPrompt;
    // The hidden prompt counts for that prompt only: once it goes, the next one shows again.
    if (!prompt) dismissed_.reset();
    return prompt && dismissed_ != prompt && !refused(v->session.remotePermissions, "control") && !v->shown.viewOnly;
}

std::string UnlockBar::symbol() const {
    auto v = viewer_.lock();
    if (!v) return {};
    if (v->security.authNote) return "exclamationmark.circle";
    return v->shown.authPrompt == "lock" ? "lock.fill" : "key.fill";
}

std::string UnlockBar::text() const {
    auto v = viewer_.lock();
    if (!v) return {};
    if (auto note = authNoteText(*v)) return *note;
    const auto name = remoteComputerName(*v);
    return v->shown.authPrompt == "lock" ? name + " is locked." : name + " asks for a password.";
}

bool UnlockBar::typesSaved() const {
    auto v = viewer_.lock();
    if (!v || !v->session.remoteInfo || v->session.remoteInfo->account.empty()) return false;
    if (!passwordSaved_ || !passwordSaved_()) return false;
    if (v->security.authNote == "rejected") return false;
    return v->security.verification.kind() == PeerVerification::Case::verified;
}

void UnlockBar::hide() {
    if (auto v = viewer_.lock()) dismissed_ = v->shown.authPrompt;
}

std::optional<std::string> noticeBannerText(const ViewerController& viewer) { return viewer.session.notice; }

// ---- Quick note and invitation ----

std::string QuickNote::trimmed() const {
    const char* blanks = " \t\r\n\v\f";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

std::string InviteColleague::text() const {
    return "Send this link to a colleague with Kestrelon: it connects them to " + computer +
           ". The customer accepts them as they accepted you (with unattended access they get in directly). You work "
           "together in this session – or you leave and they take over.";
}

std::string InviteColleague::idLine() const { return "Or the ID: " + groupedID(remoteID); }

std::string InviteColleague::mailURL() const {
    const std::string subject = "Support session with " + computer;
    const std::string body = "Please join me in the support session with " + computer + ":\n\n" + link();
    return "mailto:?subject=" + net::percentEncode(subject) + "&body=" + net::percentEncode(body);
}

// ---- Sending to the remote Downloads folder ----

std::string sendToDownloadsMessage(const ViewerController& viewer) {
    return "Send to the Downloads folder of " +
           (viewer.session.remoteInfo ? viewer.session.remoteInfo->computer : std::string("the remote computer"));
}

void noteSendingToDownloads(ViewerController& viewer, const std::vector<std::string>& fileNames) {
    if (fileNames.empty()) return;
    const std::string text = "Sending " +
                             (fileNames.size() == 1 ? fileNames.front() : std::to_string(fileNames.size()) + " items") +
                             "… (progress under Files)";
    viewer.setNotice(text);
    // Only this notice goes: one that replaced it in the meantime stays.
    std::weak_ptr<ViewerController> weak = viewer.weak_from_this();
    dispatch::mainQueue().asyncAfter(kSendingNoticeTime, [weak, text] {
        auto v = weak.lock();
        if (v && v->session.notice == text) v->setNotice(std::nullopt);
    });
}

}  // namespace kn
