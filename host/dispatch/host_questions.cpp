#include "host/dispatch/host_questions.h"

#include <algorithm>

#include "platform/log/log.h"

namespace kn {

namespace {
using Mode = ControlledSession::Mode;
const char* kind(const ControlledSession& s) { return s.unattended ? "unattended" : "accepted"; }
}  // namespace

std::shared_ptr<ControlledSession> HostQuestions::live(const std::string& sessionID) const {
    if (!parts_.sessions) return nullptr;
    for (auto& s : parts_.sessions())
        if (s->id == sessionID) return s;
    return nullptr;
}

void HostQuestions::askCustomerForMicrophone(ControlledSession& session) {
    session.sendControl(Json{{"t", "customer-mic"}, {"on", micOn()}, {"by", ""}, {"asking", true}});
    if (micQuestion_) return;
    const std::string id = session.id;
    auto timeout = dispatch::mainQueue().asyncAfter(kMicQuestionLimit, [this, alive = std::weak_ptr<bool>(alive_), id] {
        if (!alive.expired()) micQuestionTimedOut(id);
    });
    micQuestion_.emplace(id, timeout);
    log::write("host", std::string("asking the customer for the microphone (") + kind(session) + " session)");
    if (parts_.showMicQuestion)
        parts_.showMicQuestion(session.technician.displayName(), [this, alive = std::weak_ptr<bool>(alive_), id](bool allowed) {
            if (!alive.expired()) micQuestionAnswered(allowed, id);
        });
}

void HostQuestions::micQuestionAnswered(bool allowed, const std::string& sessionID) {
    if (!micQuestion_ || micQuestion_->first != sessionID) return;
    auto session = live(sessionID);
    if (!session) return;
    micQuestion_->second.cancel();
    applyMicAnswer(session, allowed);
}

void HostQuestions::micQuestionTimedOut(const std::string& sessionID) {
    if (!micQuestion_ || micQuestion_->first != sessionID) return;
    if (parts_.closeMicQuestion) parts_.closeMicQuestion();
    applyMicAnswer(live(sessionID), std::nullopt);
}

void HostQuestions::applyMicAnswer(const std::shared_ptr<ControlledSession>& session, std::optional<bool> allowed) {
    micQuestion_.reset();
    if (!session || !session->connected) return;
    // An unattended session has no one to answer: silence counts as yes there.
    const bool yes = allowed.value_or(session->unattended);
    log::write("host", std::string("microphone ") +
                           (allowed ? (*allowed ? "allowed" : "declined")
                                    : (session->unattended ? "on without an answer (unattended)" : "not answered")));
    if (yes) {
        session->permissions.microphone = true;
        session->permissionsChanged();
        session->wantsVoice = true;
        if (parts_.updateCustomerVoice) parts_.updateCustomerVoice();
        if (parts_.requestMicrophoneOn) parts_.requestMicrophoneOn(*session);
        return;
    }
    session->sendControl(
        Json{{"t", "customer-mic"}, {"on", micOn()}, {"by", ""}, {"error", allowed ? "declined" : "no-answer"}});
    if (allowed && parts_.noteOnce) parts_.noteOnce(*session, "Microphone declined for " + session->technician.name);
}

void HostQuestions::askFiles(ControlledSession& session, const ControlFacts& facts) {
    auto held = live(session.id);
    if (!held || held.get() != &session || !session.connected) return;
    const bool allowed = (!parts_.fileTransferAllowed || parts_.fileTransferAllowed()) && facts.canControlOutsideFiles() &&
                         (facts.mode != Mode::terminal || facts.permissions.terminal);
    if (!allowed) return session.sendControl(Json{{"t", "ask-files"}, {"answer", "forbidden"}});
    if (session.permissions.files) {
        if (parts_.sendCapabilities) parts_.sendCapabilities(session);
        return;
    }
    session.sendControl(Json{{"t", "ask-files"}, {"answer", "asking"}});
    if (filesQuestion_ == session.id) return;
    if (std::find(filesWaiting_.begin(), filesWaiting_.end(), session.id) != filesWaiting_.end()) return;
    if (filesQuestion_) filesWaiting_.push_back(session.id);
    else askFilesNow(session);
}

void HostQuestions::askFilesNow(ControlledSession& session) {
    filesQuestion_ = session.id;
    log::write("host", std::string("asking the person here for file access (") + kind(session) + " session)");
    if (parts_.showFilesQuestion)
        parts_.showFilesQuestion(session.technician.displayName(),
                                 [this, alive = std::weak_ptr<bool>(alive_), id = session.id](bool allowed) {
                                     if (!alive.expired()) filesQuestionAnswered(allowed, id);
                                 });
}

void HostQuestions::filesQuestionAnswered(bool allowed, const std::string& sessionID) {
    if (filesQuestion_ != sessionID) return;
    if (auto session = live(sessionID)) applyFilesAnswer(*session, allowed);
    else {
        filesQuestion_.reset();
        askNextForFiles();
    }
}

void HostQuestions::applyFilesAnswer(ControlledSession& session, bool allowed) {
    filesQuestion_.reset();
    if (session.connected) {
        log::write("host", std::string("file access ") + (allowed ? "allowed" : "declined"));
        const std::string name = session.technician.name;
        if (allowed) {
            if (parts_.noteOnce) parts_.noteOnce(session, "File access allowed for " + name);
            session.permissions.files = true;
            session.permissionsChanged();
        } else {
            if (parts_.noteOnce) parts_.noteOnce(session, "File access declined for " + name);
            session.sendControl(Json{{"t", "ask-files"}, {"answer", "declined"}});
        }
    }
    askNextForFiles();
}

void HostQuestions::askNextForFiles() {
    if (filesQuestion_) return;
    while (!filesWaiting_.empty()) {
        const std::string id = filesWaiting_.front();
        filesWaiting_.erase(filesWaiting_.begin());
        auto session = live(id);
        if (session && session->connected && !session->permissions.files) return askFilesNow(*session);
    }
}

void HostQuestions::install(ControlDispatcher& dispatcher) {
    dispatcher.on("ask-files", [this](const ControlCall& c) { askFiles(*c.session, c.facts); });
}

}  // namespace kn
