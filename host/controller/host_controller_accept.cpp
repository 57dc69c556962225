// Admission: every admitted request becomes a host session here, whatever admitted it.

#include <fmt/format.h>

#include "app/foundation/feature_usage.h"
#include "host/controller/host_controller.h"
#include "platform/log/log.h"
#include "platform/text/uuid.h"

namespace kn {

void HostController::acceptRequest(Admission a) {
    auto& d = *defaults_;
    // 1. The session.
    auto session = services_.makeSession ? services_.makeSession(a.sid, a.technician, a.mode, a.control) : nullptr;
    if (!session) {
        log::write("host", fmt::format("session {} cannot start: this build makes no sessions", a.sid));
        return;
    }
    if (a.mode == ControlledSession::Mode::screen && !ManagedSettings::managedValue(d, ManagedSettings::remoteControl))
        session->allowControl = false;
    // 2. - 8. What the checks left for this session id.
    session->waitsForScreenPermission = screenWaitRequests.erase(a.sid) > 0;
    bool sharp = startsWithZovuzIrev.erase(a.sid) > 0;
    session->holdsVideoUntilCodec = sharp && a.mode == ControlledSession::Mode::screen;
    session->quietNotices = quietSessions.erase(a.sid) > 0;
    if (auto it = sendOffers.find(a.sid); it != sendOffers.end()) {
        session->sendOffer = it->second;
        sendOffers.erase(it);
    }
    if (auto it = requestAccounts.find(a.sid); it != requestAccounts.end()) {
        session->accountID = it->second;
        requestAccounts.erase(it);
    }
    session->sharesPicture = a.sharesPicture;
    session->remoteID = a.remoteID;
    session->viaLAN = a.viaLAN;
    if (a.view) session->applyRequestedView(*a.view);
    // 9.
    log::write("host", fmt::format("session {} accepted ({})", a.sid, a.kind));
    // 10. - 12.
    session->unattended = a.kind == "Unattended" || a.unattendedKey.has_value();
    session->passwordKey = a.passwordKey ? a.passwordKey : a.unattendedKey;
    session->browserBinds = a.browserBinds;
    if (a.profile) session->profileName = a.profile->displayName();
    session->resumed = a.kind == "Resumed";
    session->accountPassword = a.kind == "Account password";
    // 13. - 15. Profiles.
    std::optional<PermissionProfile> consentProfile;
    if (auto it = consentProfiles.find(a.sid); it != consentProfiles.end()) {
        consentProfile = PermissionProfile::byID(d, it->second);
        consentProfiles.erase(it);
    }
    if (a.kind != "Resumed" && (a.profile || consentProfile)) countFeature(Feature::hostPermissionProfile);
    if (a.profile) session->lockOnEnd = a.profile->lockOnEnd;
    else if (consentProfile) session->lockOnEnd = consentProfile->lockOnEnd;
    else if (a.kind == "Accepted") {
        auto p = PermissionProfile::find(d, "permissionProfilePrompt", PermissionProfile::kStandardID);
        session->lockOnEnd = p ? p->lockOnEnd : "default";
    } else session->lockOnEnd = "default";
    // 16. Locked screen bookkeeping.
    auto now = dispatch::wallNow();
    bool liveGrant = std::any_of(resumeGrants.begin(), resumeGrants.end(), [&](auto& g) { return g.second.expires > now; });
    if (sessions.empty() && !liveGrant) lockedWhenSupportBegan = false;
    if (a.screenLocked) {
        session->screenWasLocked = true;
        lockedWhenSupportBegan = true;
    }
    // 17. Permissions.
    if (a.permissions) {
        session->permissions = *a.permissions;
    } else if (auto it = consentPermissions.find(a.sid); it != consentPermissions.end()) {
        session->permissions = it->second;
        consentPermissions.erase(it);
    } else if (a.profile) {
        session->permissions = a.profile->permissions;
    } else {
        session->permissions = PermissionProfile::defaultPermissions(d, session->unattended || a.kind.starts_with("Supporter"));
    }
    session->permissionsChanged();
    // 18. A window for another monitor takes its main session's permissions.
    if (a.extraOf) {
        log::write("host", fmt::format("a window of the technician for another monitor (session {})",
                                                 a.extraOf->id.substr(0, 6)));
        session->extraOf = a.extraOf;
        session->permissions = a.extraOf->permissions;
        session->permissionsChanged();
        session->unattended = a.extraOf->unattended;
        session->passwordKey = a.extraOf->passwordKey;
    } else {
        // 19. Mode.
        switch (a.mode) {
            case ControlledSession::Mode::files:
                session->permissions.terminal = false;
                session->permissions.tunnel = false;
                session->permissionsChanged();
                break;
            case ControlledSession::Mode::terminal:
                if (!session->permissions.terminal) {
                    SignalMessage reject("reject");
                    reject.sid = a.sid;
                    reject.reason = "The terminal isn't allowed on this computer (Settings → Security).";
                    sendSignal(reject);
                    return;
                }
                break;
            case ControlledSession::Mode::call:
                session->permissions = SessionPermissions::none();
                session->permissions.microphone = true;
                session->permissionsChanged();
                session->allowControl = false;
                session->allowControlChanged();
                break;
            case ControlledSession::Mode::screen: break;
        }
    }
    // 20. At the login window.
    if (atLoginWindow()) {
        auto& p = session->permissions;
        p.clipboard = p.files = p.audio = p.privacy = p.terminal = p.tunnel = false;
        session->permissionsChanged();
    }
    // 21. - 22. Session log.
    if (!a.logID) {
        SessionLogEntry e;
        e.id = text::newUuidText();
        e.start = now;
        e.remoteID = a.remoteID;
        e.peer = a.technician.displayName();
        e.ip = a.ip;
        e.mode = a.extraOf ? "Screen" : modeLogName(a.mode);
        e.access = a.kind;
        session->logID = sessionLog_->begin(std::move(e));
        if (session->profileName) sessionLog_->addNote(session->logID, "Permission profile: " + *session->profileName);
        if (a.viaLAN) {
            countFeature(Feature::hostSessionLan);
            sessionLog_->addNote(session->logID, "In this network");
        }
    } else {
        session->logID = a.logID;
    }
    if (a.mode == ControlledSession::Mode::terminal && !a.extraOf) session->noticeState = ControlledSession::Notice::held;
    // 24. Publish.
    auto list = sessions;
    list.push_back(session);
    setSessions(std::move(list));
    sessionsChanged();
    // 27. Answer.
    SignalMessage accept("accept");
    accept.sid = a.sid;
    sendSignal(accept);
    // 28. - 30. A screen session's picture: the capture starts (or is running) before the session's
    // peer connection takes its video source.
    bool screen = a.mode == ControlledSession::Mode::screen;
    if (screen && services_.makeCapturer) {
        std::weak_ptr<bool> alive = alive_;
        std::weak_ptr<ControlledSession> weak = session;
        startCapturing()->await([this, alive, weak](std::optional<Error> error) {
            auto s = weak.lock();
            if (error && s && alive.lock()) captureFailed(s, *error);
        });
    }
    // 31. Start: the ICE servers are none over the LAN.
    session->setUp(a.viaLAN ? std::vector<IceServerConfig>{} : ice, screen, screen && wantsHEVC);
}

}  // namespace kn
