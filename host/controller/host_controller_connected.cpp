// A session that counts as connected: its capabilities, what a resumed session needs later, the
// follow-ups, and the customer's notice — held back while the technician only updates the program.

#include <fmt/format.h>

#include "host/controller/host_controller.h"
#include "platform/crypto/base64.h"
#include "platform/log/log.h"
#include "platform/text/uuid.h"

namespace kn {

namespace {
using Mode = ControlledSession::Mode;
using Notice = ControlledSession::Notice;

const char* connectedBody(Mode mode) {
    switch (mode) {
    case Mode::screen: return "They can see this screen.";
    case Mode::files: return "They can exchange files with this computer.";
    case Mode::terminal: return "They can run commands in a terminal on this computer – you see it in a window.";
    case Mode::call: return "You hear each other. Nothing on this screen is shared.";
    }
    return "";
}
}  // namespace

bool HostController::isKept(const ControlledSession& session) const {
    return std::any_of(sessions.begin(), sessions.end(), [&](auto& s) { return s.get() == &session; });
}

void HostController::afterDelay(const std::shared_ptr<ControlledSession>& session, std::chrono::milliseconds delay,
                                void (HostController::*step)(const std::shared_ptr<ControlledSession>&)) {
    std::weak_ptr<bool> alive = alive_;
    std::weak_ptr<ControlledSession> weak = session;
    dispatch::mainQueue().asyncAfter(delay, [this, alive, weak, step] {
        auto s = weak.lock();
        if (alive.lock() && s) (this->*step)(s);
    });
}

void HostController::sessionConnected(const std::shared_ptr<ControlledSession>& session) {
    sendCapabilities(session);
    auto main = session->extraOf.lock();
    if (session->accountID && !main) rememberTechnician(*session->accountID);
    afterDelay(session, std::chrono::seconds(2), &HostController::recheckCapabilities);
    afterDelay(session, std::chrono::milliseconds(3500), &HostController::wideColorsLater);
    if (main) {
        if (session->resumeToken) {
            std::erase_if(extraTokens, [&](auto& entry) {
                return std::none_of(sessions.begin(), sessions.end(), [&](auto& s) { return s->logID == entry.second; });
            });
            if (main->logID) extraTokens[*session->resumeToken] = *main->logID;
        }
        if (screenHidden) session->sendControl(Json{{"t", "privacy"}, {"on", true}});
        afterDelay(session, std::chrono::seconds(2), &HostController::pickExtraSessionDisplay);
        return;
    }
    if (session->mode == Mode::call) continuedCalls.erase(session->id);
    else sendChatHistory(session);
    auto notice = session->noticeNow();
    switch (notice.state) {
    case Notice::held: afterDelay(session, std::chrono::seconds(3), &HostController::endHeldWait); break;
    case Notice::quietUpdate:
        log::write("host", fmt::format("session {} back – still only the update, out of sight", session->id.substr(0, 6)));
        if (session->resumeToken)
            quietPasses[*session->resumeToken] = session->updateFinished ? std::nullopt : notice.updateRun;
        if (session->updateFinished && notice.updateRun) {
            std::string version = services_.appVersion ? services_.appVersion() : std::string();
            std::string text = "Kestrelon " + version + " is installed.\n";
            session->sendControl(Json{{"t", "script-out"}, {"id", *notice.updateRun},
                                      {"d", crypto::base64Encode(crypto::ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()))}});
            session->sendControl(Json{{"t", "script-exit"}, {"id", *notice.updateRun}, {"code", 0}});
            log::write("host", fmt::format("told the technician the update is over ({})", version));
        }
        break;
    case Notice::shown: noticeConnected(session); break;
    }
    if (session->resumeToken) {
        const auto& token = *session->resumeToken;
        // The grant is bound to the caller of this session: nobody else may take it over.
        resumeGrants[token] = ResumeGrant{dispatch::wallNow() + std::chrono::hours(24 * 365 * 100), session->technician,
                                          session->allowControl, session->mode, session->remoteID};
        if (session->logID) resumeLogIDs[token] = *session->logID;
        // A session resumed later takes its unattended key and its locked mark from here, so they are
        // stored under the token rather than taken out.
        if (session->unattended && session->passwordKey) unattendedTokens[token] = *session->passwordKey;
        if (session->screenWasLocked) lockedTokens.insert(token);
    }
    if (session->mode == Mode::screen) {
        if (screenHidden) session->sendControl(Json{{"t", "privacy"}, {"on", true}});
        if (videoLimited) session->sendControl(Json{{"t", "video-limit"}, {"on", true}});
    }
    updateCapture();
    changed();
}

void HostController::noticeConnected(const std::shared_ptr<ControlledSession>& session) {
    if (session->connectedNoticed) return;
    session->connectedNoticed = true;
    if (session->quietNotices || session->sendOffer) return;
    if (services_.postNotification)
        services_.postNotification(text::newUuidText(), session->technician.displayName() + " is connected",
                                   connectedBody(session->mode), "");
}

void HostController::sessionBecameShown(const std::shared_ptr<ControlledSession>& session) {
    if (!isKept(*session)) return;
    if (session->resumeToken) quietPasses.erase(*session->resumeToken);
    if (session->connected) noticeConnected(session);
    updateCapture();
    changed();
}

void HostController::quietUpdateStarted(const std::shared_ptr<ControlledSession>& session) {
    if (!isKept(*session)) return;
    log::write("host", fmt::format("session {} ({}) only updates Kestrelon – nothing shown here", session->id.substr(0, 6),
                                   session->technician.displayName()));
    if (session->resumeToken) quietPasses[*session->resumeToken] = session->noticeNow().updateRun;
}

void HostController::recheckCapabilities(const std::shared_ptr<ControlledSession>& session) {
    if (session->connected) sendCapabilities(session);
}

void HostController::pickExtraSessionDisplay(const std::shared_ptr<ControlledSession>& session) {
    if (session->ownDisplayChosen || !isKept(*session)) return;
    session->ownDisplayChosen = true;
}

void HostController::endHeldWait(const std::shared_ptr<ControlledSession>& session) {
    if (!isKept(*session) || session->noticeNow().state != Notice::held) return;
    session->setNoticeState(Notice::shown);
    sessionBecameShown(session);
}

}  // namespace kn
