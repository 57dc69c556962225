// Sending: every in-session message goes through sendToRemote (the two holds, then the own link or the
// "input" channel, numbered and encoded); pointer messages take their own, unordered road; the chat,
// tunnel and key actions build their messages here.

#include <algorithm>
#include <array>
#include <string_view>

#include "connect/channel_message_codec.h"
#include "platform/crypto/base64.h"
#include "viewer/viewer_controller.h"

namespace kn {

namespace {

template <std::size_t N>
bool isOneOf(const std::optional<std::string>& type, const std::array<std::string_view, N>& set) {
    return type && std::ranges::find(set, *type) != set.end();
}

constexpr std::array<std::string_view, 6> kActivity{"key", "text", "md", "mu", "wh", "mods"};
constexpr std::array<std::string_view, 3> kPasteHeld{"key", "text", "mods"};
// An administrator's password for updates is typing too: it waits for the host's proof like the others.
constexpr std::array<std::string_view, 10> kTyping{"key",      "text",    "mods",         "clipboard",   "script-run",
                                                   "task-run", "term-in", "user-session", "auth-answer", "updates-install"};
constexpr std::array<std::string_view, 7> kNumbered{"key", "text", "md", "mu", "wh", "mods", "app-switch"};

const std::string kCheckingNotice = "Checking the connection’s security – your typing follows in a moment.";

std::optional<std::string> typeOf(const Json& message) {
    if (!message.is_object()) return std::nullopt;
    auto it = message.find("t");
    if (it == message.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

webrtc::DataBuffer toDataBuffer(const connect::ChannelBuffer& buffer) {
    return {std::string(buffer.data.begin(), buffer.data.end()), buffer.binary};
}

Json allModifiers(bool shift, bool control, bool alt, bool meta) {
    return {{"shift", shift}, {"control", control}, {"alt", alt}, {"meta", meta}};
}

}  // namespace

const std::string& checkingSecurityNotice() { return kCheckingNotice; }

bool ViewerController::ownLinkTakesMessages() const {
    if (!own.ownLink) return false;
    auto f = own.ownLink->flags();
    return f.ready && f.peerReady && (f.carrying || !f.holds);
}

void ViewerController::sendToRemote(Json message) {
    auto type = typeOf(message);
    if (isOneOf(type, kActivity)) session.lastActivity = dispatch::now();
    if (type == "wh") ++channels.scrollStepsSent;

    if (paste.pendingPasteMods && isOneOf(type, kPasteHeld)) {
        if (paste.pasteHeld.size() < kMaxPasteHeld) paste.pasteHeld.push_back(std::move(message));
        return;
    }

    // Typing waits for the host's proof only where there is something to prove against: a key pinned
    // for this computer. An entry that does not decode still counts as pinned, since the check will
    // refuse every key against it; the typing must not reach that host first.
    if (isOneOf(type, kTyping) && !security.hostProved && session.phase.kind == Phase::Kind::connected &&
        PinStore::shared().pin("host", session.remoteID).pinned()) {
        bool first = security.heldInput.empty();
        security.heldInput.push_back(std::move(message));
        if (first) setNotice(kCheckingNotice);
        return;
    }
    sendOnChannel(std::move(message));
}

void ViewerController::sendOnChannel(Json message) {
    if (!message.is_object()) return;
    auto type = typeOf(message);
    bool ownTakes = ownLinkTakesMessages();
    bool inputOpen = channels.input && channels.input->isOpen();
    if (session.mode != Mode::call && !ownTakes && !inputOpen) return;

    if (!own.numbersInput && own.ownWanted && own.remoteOwnTransport) own.numbersInput = true;
    bool numbered = own.numbersInput && isOneOf(type, kNumbered);
    if (numbered) {
        ++own.inputNumber;  // wraps from 4,294,967,295 to 0
        message["q"] = own.inputNumber;
    }

    auto encoded = connect::encodeChannelMessage(message, channels.remoteReadsDeflate);
    if (!encoded) return;
    auto buffer = toDataBuffer(*encoded);

    if (ownTakes && own.ownLink->sendInput(buffer.data, buffer.binary, numbered, 0)) return;

    if (numbered && own.ownLink) {
        auto f = own.ownLink->flags();
        if (f.holds && !f.carrying) {
            auto now = dispatch::now();
            auto& recent = own.recentChannelInput;
            while (!recent.empty() && now - recent.front().at > kRecentInputAge) recent.pop_front();
            if (recent.size() < kMaxRecentInput) recent.push_back({now, buffer.data, buffer.binary});
        }
    }

    auto input = channels.input;
    if (!input) return;
    if (session.mode == Mode::call) {
        if (!senderQueue) return;
        senderQueue->async([input, buffer = std::move(buffer)] {
            if (input->isOpen()) input->send(buffer);
        });
        return;
    }
    // The gate above saw it open (or the own link would have taken the message); a channel that
    // closed since refuses the send itself. Asking a WebRTC channel its state costs a thread hop.
    input->send(buffer);
}

void ViewerController::sendPointerMessage(const Json& message) {
    session.lastActivity = dispatch::now();
    if (typeOf(message) == "mm") ++channels.pointerMovesSent;
    std::optional<connect::ChannelBuffer> encoded;
    if (channels.remoteReadsBinaryPointer) encoded = connect::encodeCompactInput(message);
    if (!encoded) encoded = connect::encodeChannelMessage(message, false);
    if (!encoded) return;
    auto buffer = toDataBuffer(*encoded);
    if (own.ownLink && own.ownLink->sendInput(buffer.data, buffer.binary, false, 1)) return;
    if (channels.pointer && channels.pointer->isOpen()) channels.pointer->send(buffer);
    else if (channels.input) channels.input->send(buffer);  // refused by a channel that is not open
}

void ViewerController::releaseModifiers() {
    sendToRemote({{"t", "mods"}, {"mods", allModifiers(false, false, false, false)}});
}

std::string toString(ViewerController::SpaceAction action) {
    using A = ViewerController::SpaceAction;
    switch (action) {
    case A::missionControl: return "mission-control";
    case A::appWindows: return "app-windows";
    case A::desktop: return "desktop";
    case A::launchpad: return "launchpad";
    case A::left: return "left";
    case A::right: return "right";
    }
    return {};
}

void ViewerController::pressRemoteKey(const std::string& code, bool shift, bool control, bool alt, bool meta) {
    auto mods = allModifiers(shift, control, alt, meta);
    sendToRemote({{"t", "key"}, {"code", code}, {"down", true}, {"mods", mods}});
    sendToRemote({{"t", "key"}, {"code", code}, {"down", false}, {"mods", mods}});
    releaseModifiers();
}

void ViewerController::sendSpaceAction(SpaceAction action) {
    auto control = session.remotePermissions.find("control");
    if (control != session.remotePermissions.end() && !control->second) return;
    if (session.mode != Mode::screen) return;
    countFeature("remote_spaces");
    auto spaces = session.remotePermissions.find("spaces");
    if (spaces != session.remotePermissions.end() && spaces->second) {
        sendToRemote({{"t", "space"}, {"action", toString(action)}});
        return;
    }
    switch (action) {
    case SpaceAction::missionControl: return pressRemoteKey("ArrowUp", false, true, false, false);
    case SpaceAction::appWindows: return pressRemoteKey("ArrowDown", false, true, false, false);
    case SpaceAction::desktop: return pressRemoteKey("F11", false, false, false, false);
    case SpaceAction::left: return pressRemoteKey("ArrowLeft", false, true, false, false);
    case SpaceAction::right: return pressRemoteKey("ArrowRight", false, true, false, false);
    case SpaceAction::launchpad: return;
    }
}

void ViewerController::openTunnelChannel(const std::string& conn, const std::string& host, std::uint16_t port,
                                         bool web, bool login, const std::optional<std::string>& early, bool telnet) {
    Json message{{"t", "tunnel-open"}, {"conn", conn}, {"host", host}, {"port", port}};
    message[web ? "web" : "paced"] = true;
    if (telnet) message["telnet"] = true;
    if (login) message["login"] = true;
    if (early) message["early"] = crypto::base64Encode(crypto::ByteView(
                   reinterpret_cast<const std::uint8_t*>(early->data()), early->size()));
    sendToRemote(std::move(message));
}

void ViewerController::sendTunnelProbe(const std::string& c, double ts) {
    if (!channels.pointer) return;
    auto encoded = connect::encodeChannelMessage(Json{{"t", "tprobe"}, {"c", c}, {"ts", ts}}, false);
    if (encoded) channels.pointer->send(toDataBuffer(*encoded));
}

void ViewerController::sendChat(const std::string& text, Recipient recipient, const std::string& personID) {
    Json message{{"t", "chat"}, {"text", text}, {"name", session.profileName}};
    if (services.chat)
        if (auto id = services.chat->sentID()) message["id"] = *id;
    if (recipient == Recipient::technicians) message["to"] = "technicians";
    if (recipient == Recipient::person) message["to"] = Json::array({personID});
    sendToRemote(std::move(message));
}

void ViewerController::sendChatPreview(const std::string& messageID, const Json& preview) {
    sendToRemote({{"t", "chat-preview"}, {"id", messageID}, {"preview", preview}});
}

void ViewerController::sendChatReaction(const std::string& messageID, const std::string& emoji, bool on) {
    sendToRemote({{"t", "chat-react"}, {"id", messageID}, {"emoji", emoji}, {"on", on}, {"name", session.profileName}});
}

void ViewerController::sendChatFile(const std::string& fileID, const std::filesystem::path& file) {
    if (session.mode != Mode::call || !services.chat) return;
    std::weak_ptr<ViewerController> weak = weak_from_this();
    services.chat->sendFile(
        fileID, file, Json{{"sender", session.profileName}},
        [weak](Json piece) {
            if (auto v = weak.lock()) v->sendToRemote(std::move(piece));
        },
        [weak]() -> std::uint64_t {
            auto v = weak.lock();
            return v ? v->inputBuffered() : 0;
        });
}

std::uint64_t ViewerController::inputBuffered() const {
    return channels.input ? channels.input->bufferedAmount() : 0;
}

}  // namespace kn
