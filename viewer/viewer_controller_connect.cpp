// The connect request: the viewer's first word to the computer each time its signalling link opens,
// and the step from the LAN link to the server link when the computer does not answer on the LAN.

#include "viewer/viewer_controller.h"

#include "app/foundation/reason_message.h"
#include "connect/host_token.h"
#include "host/controller/technician_identity.h"
#include "platform/log/log.h"

namespace kn {

namespace {

const char* modeText(ViewerController::Mode mode) {
    switch (mode) {
    case ViewerController::Mode::files: return "files";
    case ViewerController::Mode::terminal: return "terminal";
    case ViewerController::Mode::call: return "call";
    case ViewerController::Mode::screen: break;
    }
    return nullptr;
}

std::optional<std::string> nonEmpty(const std::string& text) {
    return text.empty() ? std::nullopt : std::optional<std::string>(text);
}

std::optional<std::string> nonEmpty(const std::optional<std::string>& text) {
    return text && !text->empty() ? text : std::nullopt;
}

}  // namespace

ViewerController::ConnectDecision ViewerController::connectRequest() {
    auto& c = connect;
    const auto& id = session.remoteID;
    const bool call = session.mode == Mode::call;

    // The resume value: a further monitor rides on its parent's token, then our own, then a call-back.
    std::optional<std::string> resume;
    if (auto parent = c.monitorOf.lock(); c.isMonitorViewer && parent)
        resume = parent->connect.resumeToken.value_or("") + "#monitor";
    else if (c.resumeToken)
        resume = c.resumeToken;
    else if (call && c.callbackPass)
        resume = "back:" + *c.callbackPass;
    auto otp = c.twoFactorCode;

    bool withheld = false;
    if (session.signalingIsLAN && session.signaling && services.links) {
        auto facts = services.links->lanFacts(*session.signaling);
        if (facts.hostID != id)
            return {std::nullopt, "Another computer answered at this address (" + groupedID(facts.hostID) + ").",
                    "lan-other"};
        c.lanCode = facts.code;
        c.lanMisses = 0;
        changed("lanCode");
        if (call && !facts.hostTakesCalls)
            return {std::nullopt, reasonMessage("no-calls", std::nullopt, true).value_or(""), "no-calls"};
        const bool lanKeyOnly =
            !PinStore::shared().pin("host", id).pinned() && services.links->lanKnowsKey(id);
        withheld = facts.peerKnown != true || lanKeyOnly;
        session.lanWithholdsPassword = withheld;
        log::write("LAN", id + " answered (" + (facts.peerKnown == true ? "known" : "not known yet") + "), code " +
                              facts.code);
        if (withheld) {
            if (!(lanKeyOnly && call)) resume.reset();
            otp.reset();
            if (session.accessKey)
                log::write("LAN", id + " not known yet – its password stays here, the request is asked");
        }
    }

    SignalMessage m("connect");
    m.id = id;
    m.name = session.profile.name;
    m.resume = resume;
    session.resumeAsked = resume.has_value() && resume == c.resumeToken;
    if (auto text = modeText(session.mode)) m.mode = text;
    if (session.accessKey && !call && !withheld && services.requestProof)
        m.auth = services.requestProof(*session.accessKey, id);
    m.company = nonEmpty(session.profile.company);
    m.avatar = nonEmpty(session.profile.avatar);
    m.phone = nonEmpty(session.profile.phone);
    m.email = nonEmpty(session.profile.email);
    m.website = nonEmpty(session.profile.web);
    if (session.defaults) {
        m.from = nonEmpty(session.defaults->string("hostID"));
        // Our own tokens prove who asks; a computer that has not proven its key on the LAN gets neither.
        if (!withheld) m.fromToken = nonEmpty(knownHostToken());
    }
    if (!withheld && services.accountToken) m.accountToken = nonEmpty(services.accountToken());
    m.otp = otp;
    m.view = c.viewHint;
    if (call || c.calling) m.call = true;
    if (session.mode == Mode::screen && !c.observing) m.picture = requestedPicture();
    m.with = c.groupWith;
    if (session.mode == Mode::screen) m.screenWait = 1;
    m.note = nonEmpty(oneLineNote(c.requestNote));
    if (session.mode == Mode::files) m.send = c.sendOffer;
    return {std::move(m), {}, {}};
}

void ViewerController::sendConnectRequest() {
    auto decision = connectRequest();
    if (!decision.message) {
        endSession(decision.endText, decision.endCode);
        return;
    }
    if (session.signaling) session.signaling->send(std::move(*decision.message));
    if (session.phase.kind != Phase::Kind::reconnecting) movePhase({Phase::Kind::waitingForConsent});
}

bool ViewerController::leaveLANLink() {
    if (!session.signalingIsLAN || !session.signaling || !services.links) return false;
    services.links->forgetLanRoute(session.remoteID);
    log::write("LAN", session.remoteID + " doesn't answer in this network – through the server");
    auto server = services.links->serverLink();
    if (!server) return false;
    auto lan = std::move(session.signaling);
    server->onOpen = std::move(lan->onOpen);
    server->onMessage = std::move(lan->onMessage);
    server->onClose = std::move(lan->onClose);
    lan->onOpen = nullptr;
    lan->onMessage = nullptr;
    lan->onClose = nullptr;
    lan->close({}, [] {});
    session.signaling = std::move(server);
    session.signalingIsLAN = false;
    connect.lanCode.reset();
    session.lanWithholdsPassword = false;
    connect.lanMisses = 0;
    changed("lanCode");
    return true;
}

}  // namespace kn
