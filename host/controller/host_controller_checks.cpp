// The checks of a connection request, in their fixed order: the first check that decides ends it.

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "host/controller/host_controller.h"
#include "host/controller/request_facts.h"
#include "host/controller/resume_tokens.h"
#include "platform/log/log.h"
#include "platform/text/uuid.h"

namespace kn {

namespace {
void hostLog(const std::string& sentence) { log::write("host", sentence); }

// Sets that grow with incoming requests are emptied whole at 51 entries, before the next is added.
template <class C>
void bound(C& c) {
    if (c.size() >= 51) c.clear();
}

const char* kNoScreenPermission =
    "The remote computer has not allowed Kestrelon to record the screen yet.";
}  // namespace

void HostController::rejectRequest(const std::string& sid, const std::string& code, const std::string& sentence) {
    SignalMessage m("reject");
    m.sid = sid;
    m.code = code;
    m.reason = sentence;
    sendSignal(m);
}

void HostController::plainRefusal(const std::string& sid, const std::string& code) {
    SignalMessage m("reject");
    m.sid = sid;
    m.reason = code;
    sendSignal(m);
}

void HostController::logRefusal(const std::string& text, const std::string& callerID, const TechnicianIdentity& identity,
                                const std::string& ip, ControlledSession::Mode mode) {
    SessionLogEntry e;
    e.id = text::newUuidText();
    e.incoming = true;
    e.start = dispatch::wallNow();
    e.end = e.start;
    e.remoteID = callerID;
    e.peer = identity.displayName();
    e.ip = ip;
    e.mode = modeLogName(mode);
    e.access = text;
    sessionLog_->begin(std::move(e));
}

std::vector<std::string> HostController::quickPasswordDigests() const {
    std::vector<std::string> out;
    // The lower-cased spellings, and the same spellings in capitals, as the main window shows the
    // password: a technician's side digests the typed text unchanged, so the password typed exactly as
    // shown must admit too.
    for (auto& form : accessPasswordSpellings(quickPassword)) {
        out.push_back(UnattendedPasswords::passwordDigest(id, form));
        std::string shown = form;
        std::ranges::transform(shown, shown.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
        if (shown != form) out.push_back(UnattendedPasswords::passwordDigest(id, shown));
    }
    return out;
}

void HostController::renewQuickPassword() {
    quickPassword = newAccessPassword();
    wrongQuickProofs_ = 0;
    refreshUnattended();
    changed();
}

void HostController::checkRequest(const SignalMessage& m, const std::optional<std::string>& lanCode) {
    // 1. Session id.
    if (!m.sid) return;
    RequestFacts f;
    f.sid = *m.sid;
    f.viaLAN = lanCode.has_value();
    f.lanCode = lanCode;
    auto& d = *defaults_;
    bool loginWindow = atLoginWindow();

    // 2. Picture.
    if (m.picture == "zovuzIrev" || (m.picture == "auto" && d.boolean("uplinkSlow"))) {
        bound(startsWithZovuzIrev);
        startsWithZovuzIrev.insert(f.sid);
    }

    // 3. Mode.
    if (m.mode == "files") {
        if (loginWindow)
            return rejectRequest(f.sid, "login-window-files",
                                 "This computer is at the login window: file transfer is available once someone is signed in.");
        if (!ManagedSettings::managedValue(d, ManagedSettings::fileTransfer))
            return rejectRequest(f.sid, "no-files", "File transfer is switched off on this computer.");
        f.mode = ControlledSession::Mode::files;
    } else if (m.mode == "terminal") {
        if (loginWindow)
            return rejectRequest(f.sid, "no-terminal", "This computer can't open a terminal for a session (at the login window).");
        if (!ManagedSettings::managedValue(d, ManagedSettings::terminal))
            return rejectRequest(f.sid, "no-terminal", "The terminal is switched off on this computer.");
        f.mode = ControlledSession::Mode::terminal;
    } else if (m.mode == "call") {
        if (loginWindow)
            return rejectRequest(f.sid, "call-login-window", "This computer is at the login window: nobody there to answer a call.");
        if (!ManagedSettings::managedValue(d, ManagedSettings::microphone))
            return rejectRequest(f.sid, "calls-off", "Calls are switched off on this computer.");
        f.mode = ControlledSession::Mode::call;
    }

    // 4. Screen recording.
    if (f.mode == ControlledSession::Mode::screen && !loginWindow && !screenWaitRequests.contains(f.sid)) {
        bool works = !services_.screenCaptureWorks || services_.screenCaptureWorks();
        if (!works) return waitForScreenRecording(m, lanCode);
    }

    // 5. Identity.
    f.identity = TechnicianIdentity::make(m.name, m.company, m.avatar, m.phone, m.email, m.website);
    f.identity.note = oneLineNote(m.note);
    if (!f.identity.note.empty())
        log::line(fmt::format("Kestrelon: the request comes with a note ({} characters)", charCount(f.identity.note)));

    // 6. Caller.
    if (!f.viaLAN) {
        if (m.verified && !m.verified->company.empty() && !m.verified->domain.empty()) {
            f.identity.verifiedCompany = prefixChars(m.verified->company, 120);
            f.identity.verifiedDomain = AccessSettings::normalDomain(m.verified->domain);
        }
        f.callerID = m.from.value_or("");
    }
    f.callerIP = m.ip.value_or("unknown");

    // 7. Own account.
    bound(quietSessions);
    if (!f.viaLAN && m.account && services_.signedInAccountID) {
        auto mine = services_.signedInAccountID();
        if (mine && *mine == m.account->id) quietSessions.insert(f.sid);
    }
    // 8. Account of the request.
    bound(requestAccounts);
    if (!f.viaLAN && m.account) requestAccounts[f.sid] = m.account->id;

    // 9. Block and allow lists. Over the LAN the stated "from" is compared with ID entries too, so a
    // blocked computer cannot come in through the local network; it can only refuse, never admit.
    std::optional<std::string> callerForLists;
    if (!f.callerID.empty()) callerForLists = f.callerID;
    std::optional<std::string> lanDigits;
    if (f.viaLAN && m.from) lanDigits = digitsOnly(*m.from);
    switch (access_.checkAccess(callerForLists, f.callerIP, lanDigits)) {
        case AccessSettings::Access::blocked:
            plainRefusal(f.sid, "access-denied");
            return logRefusal("Blocked", f.callerID, f.identity, f.callerIP, f.mode);
        case AccessSettings::Access::notOnAllowList:
            plainRefusal(f.sid, "access-denied");
            return logRefusal("Not on allow list", f.callerID, f.identity, f.callerIP, f.mode);
        case AccessSettings::Access::allowed: break;
    }

    // 10. Verified teams.
    std::optional<std::string> verifiedDomain;
    if (f.identity.isVerified()) verifiedDomain = f.identity.verifiedDomain;
    if (!access_.verifiedTeamAllowed(verifiedDomain)) {
        hostLog(fmt::format("request from {} refused – not a verified company on this computer's list",
                            verifiedDomain.value_or("an unverified team")));
        plainRefusal(f.sid, "not-verified-team");
        return logRefusal("Not a verified company on the list", f.callerID, f.identity, f.callerIP, f.mode);
    }

    // 11. - 13. Resume tokens.
    if (extraWindowOrJoin(m, f)) return;
    if (groupCallPass(m, f)) return;
    if (resumedSession(m, f)) return;

    // 14. File offers.
    if (f.mode == ControlledSession::Mode::files && m.send && (!m.send->files.empty() || m.send->count > 0)) {
        FileOffer offer;
        offer.sid = f.sid;
        offer.offer = *m.send;
        offer.technician = f.identity;
        offer.callerID = f.callerID;
        offer.lanFromID = f.viaLAN ? digitsOnly(m.from.value_or("")) : "";
        offer.ip = f.callerIP;
        if (!f.viaLAN && m.account) offer.account = m.account->id;
        offer.viaLAN = f.viaLAN;
        offer.lanCode = lanCode;
        offer.view = m.view;
        return receiveFileOffer(std::move(offer));
    }

    bool allowsUnattended = ManagedSettings::managedValue(d, ManagedSettings::unattendedAccess);
    // 15. No password.
    if (!m.auth) {
        if (loginWindow) {
            rejectRequest(f.sid, "login-window-password",
                          "This computer is at the login window: connect with its unattended access password.");
            return logRefusal("No password (login window)", f.callerID, f.identity, f.callerIP, f.mode);
        }
    } else if (f.mode != ControlledSession::Mode::call) {
        // 16. Password. Too many wrong passwords or codes from this IP (or from everyone) stop every
        // password check for a while; the request is refused before any proof is looked at.
        if (loginLimiter_.isLimited(f.callerIP)) {
            plainRefusal(f.sid, "locked-out");
            return logRefusal("Too many wrong passwords", f.callerID, f.identity, f.callerIP, f.mode);
        }
        bool inHours = UnattendedHours::withinHours(d);
        if (allowsUnattended && !loginWindow) {
            const auto digests = quickPasswordDigests();
            if (auto index = unattended_.check(*m.auth, digests, id)) {
                renewQuickPassword();
                auto a = admissionFor(f, m, "Password");
                a.control = true;
                // The session proves the same password back, as the technician's side expects of every
                // session it asked for with a password.
                a.passwordKey = digests[*index];
                return acceptRequest(std::move(a));
            }
        }
        bool askPerson = false;
        if (!inHours) {
            hostLog(fmt::format("unattended access outside its times ({}) – the person at this computer is asked",
                                UnattendedHours::hoursText(d)));
            if (loginWindow) {
                rejectRequest(f.sid, "outside-hours",
                              "Unattended access to this computer is only allowed at set times, and nobody there can accept right now.");
                return logRefusal("Outside the times for unattended access (login window)", f.callerID, f.identity,
                                  f.callerIP, f.mode);
            }
            askPerson = true;
        } else if (!allowsUnattended) {
            if (loginWindow) {
                rejectRequest(f.sid, "login-window-password",
                              "This computer is at the login window: connect with its unattended access password.");
                return logRefusal("No password (login window)", f.callerID, f.identity, f.callerIP, f.mode);
            }
            askPerson = true;
        }
        if (!askPerson) {
            auto match = unattended_.matchPassword(*m.auth, id);
            if (!match) {
                loginLimiter_.recordFailure(f.callerIP);
                // The access password is drawn anew once it has been guessed at too often.
                if (++wrongQuickProofs_ >= 5) renewQuickPassword();
                plainRefusal(f.sid, "bad-password");
                return logRefusal("Wrong password", f.callerID, f.identity, f.callerIP, f.mode);
            }
            auto profile = PermissionProfile::byID(d, match->password.profileID);
            if (!profile) profile = PermissionProfile::byID(d, PermissionProfile::unattendedProfileID());
            if (!profile->enabled) {
                hostLog(fmt::format("unattended password of the switched-off profile {} – refused", profile->displayName()));
                plainRefusal(f.sid, "bad-password");
                return logRefusal("Password of a switched-off profile (" + profile->displayName() + ")", f.callerID,
                                  f.identity, f.callerIP, f.mode);
            }
            auto secret = keychain_->read("unattended-totp");
            if (secret && *secret) {
                if (!m.otp) return plainRefusal(f.sid, "2fa-required");
                if (!twoFactor_.verify(*m.otp, **secret)) {
                    loginLimiter_.recordFailure(f.callerIP);
                    plainRefusal(f.sid, "bad-2fa");
                    return logRefusal("Wrong two-factor code", f.callerID, f.identity, f.callerIP, f.mode);
                }
            }
            bool binds = m.auth->bind ? *m.auth->bind == 1 : (m.auth->proof2 && !m.auth->proof2->empty());
            auto a = admissionFor(f, m, "Unattended");
            a.control = profile->permissions.control;
            a.profile = profile;
            a.passwordKey = match->stored;
            a.browserBinds = binds;
            return acceptRequest(std::move(a));
        }
    }

    // 17. Allowed supporters.
    if (!f.viaLAN && f.mode != ControlledSession::Mode::call && m.account) {
        if (auto s = supporters_->find(m.account->id)) {
            bool fits = s->access == Supporter::Access::once ||
                        (allowsUnattended && UnattendedHours::withinHours(d));
            if (fits && s->admits(f.identity.isVerified(), f.identity.verifiedDomain)) {
                auto profile = PermissionProfile::supportersProfile(d);
                if (s->permissions) profile.permissions = *s->permissions;
                auto a = admissionFor(f, m, s->access == Supporter::Access::once ? "Supporter (one-time)" : "Supporter (unattended)");
                a.control = profile.permissions.control;
                a.profile = profile;
                acceptRequest(std::move(a));
                if (auto session = sessionWithID(f.sid)) session->supporterID = s->id;
                return;
            }
        }
    }

    // 18. Consent.
    ConsentAsk ask;
    ask.sid = f.sid;
    ask.technician = f.identity;
    ask.remoteID = f.callerID;
    ask.ip = f.callerIP;
    ask.mode = f.mode;
    ask.lanCode = lanCode;
    ask.offersUnattended = !f.viaLAN && f.mode == ControlledSession::Mode::screen && m.account && f.identity.isVerified() &&
                           allowsUnattended;
    if (f.mode == ControlledSession::Mode::call) {
        for (auto& name : m.with.value_or(std::vector<std::string>{})) {
            if (ask.groupWith.size() == 15) break;
            auto cut = prefixChars(name, 40);
            if (!cut.empty()) ask.groupWith.push_back(cut);
        }
        if (m.resume) ask.callBack = ResumeTokens::callBackReference(*m.resume);
        if (ask.callBack && !f.callerID.empty()) ask.callerKey = f.callerID;
    }
    std::weak_ptr<bool> alive = alive_;
    askConsent(ask, [this, alive, ask, request = m](ConsentAnswer answer, bool control) {
        if (!alive.expired()) consentAnswered(answer, control, ask, request);
    });
}

void HostController::waitForScreenRecording(SignalMessage message, std::optional<std::string> lanCode) {
    std::weak_ptr<bool> alive = alive_;
    auto answer = [this, alive, message, lanCode](bool works) {
        if (alive.expired()) return;
        if (works) {
            setHasScreenPermission(true);
            return checkRequest(message, lanCode);
        }
        if (message.screenWait == 1) {
            screenWaitRequests.insert(*message.sid);
            return checkRequest(message, lanCode);
        }
        rejectRequest(*message.sid, "no-screen-permission", kNoScreenPermission);
    };
    if (services_.probeScreenAccess) {
        services_.probeScreenAccess(answer);
    } else {
        bool works = !services_.screenCaptureWorks || services_.screenCaptureWorks();
        dispatch::mainQueue().async([answer, works] { answer(works); });
    }
}

}  // namespace kn
