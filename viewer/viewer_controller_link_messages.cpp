// The host's messages about the link and itself ("limits", "permissions", the own transport's failures,
// the far relay, the tile ledger, the sync clock, its network report) and about the session's safety and
// continuation ("resume", "restart-refused"), and the reader of the server's status answer. All of it is
// peer input: a key of the wrong shape counts as missing and takes its default; nothing is answered with
// an error and nothing throws.

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/log/log.h"
#include "viewer/viewer_controller.h"

namespace kn {

namespace {

const Json* field(const Json& message, const char* key) {
    if (!message.is_object()) return nullptr;
    auto it = message.find(key);
    return it == message.end() ? nullptr : &*it;
}

// JSON true or false; a number that is exactly 0 or 1 reads as false or true.
std::optional<bool> flag(const Json& message, const char* key) {
    auto v = field(message, key);
    if (!v) return std::nullopt;
    if (v->is_boolean()) return v->get<bool>();
    if (v->is_number()) {
        const double d = v->get<double>();
        if (d == 0) return false;
        if (d == 1) return true;
    }
    return std::nullopt;
}

// Any number cut to a whole number, saturated first so that 1e300 stays a large number.
std::optional<std::int64_t> integer(const Json& message, const char* key) {
    auto v = field(message, key);
    if (!v || !v->is_number()) return std::nullopt;
    if (v->is_number_integer() && !v->is_number_unsigned()) return v->get<std::int64_t>();
    if (v->is_number_unsigned()) {
        auto u = v->get<std::uint64_t>();
        return u > std::uint64_t(INT64_MAX) ? INT64_MAX : std::int64_t(u);
    }
    const double d = v->get<double>();
    if (std::isnan(d)) return std::nullopt;
    if (d >= 9.2e18) return INT64_MAX;
    if (d <= -9.2e18) return INT64_MIN;
    return static_cast<std::int64_t>(d);
}

// Only an integral number.
std::optional<std::int64_t> wholeNumber(const Json& message, const char* key) {
    auto v = field(message, key);
    if (!v || !v->is_number()) return std::nullopt;
    if (v->is_number_integer()) return integer(message, key);
    const double d = v->get<double>();
    if (!std::isfinite(d) || std::trunc(d) != d) return std::nullopt;
    return integer(message, key);
}

std::optional<std::string> text(const Json& message, const char* key) {
    auto v = field(message, key);
    if (!v || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
}

}  // namespace

void ViewerController::takeLimits(const Json& message) {
    auto& h = hostFacts;
    h.takesLongSound = integer(message, "longMs").value_or(0) >= 60;
    channels.remoteReadsBinaryPointer = flag(message, "binPointer").value_or(false);
    channels.remoteReadsDeflate = flag(message, "deflate").value_or(false);
    h.takesTermAck = flag(message, "termAck").value_or(false);
    h.hasTermStream = flag(message, "termStream").value_or(false);
    h.readsMoveButtons = flag(message, "moveButtons").value_or(false);
    h.voiceAdapts = flag(message, "voiceAdapts").value_or(false);
    h.voicePauses = flag(message, "voicePauses").value_or(false);
    h.farRelay = integer(message, "farRelay").value_or(0) >= 1;
    // "down" and "up": positive finite numbers capped at 1e10, else none; the limits apply with the
    // voice abilities read above.
    takePeerLimits(message);
    own.remoteOwnTransport = wholeNumber(message, "ownLink") == 2;
    h.ownTunnel = wholeNumber(message, "ownTunnel") == 1;
    h.ownMove = wholeNumber(message, "ownMove") == 1;
    h.ownHold = wholeNumber(message, "ownHold") == 1;
    h.ownRestricted = wholeNumber(message, "ownRestricted") == 1;
    h.ownRollout = wholeNumber(message, "ownRollout") == 1;

    const bool takesOver = own.remoteOwnTransport && !h.ownHold;
    const bool wanted = services.ownTransportWanted && services.ownTransportWanted(h.ownRestricted, h.ownRollout, takesOver);
    if (own.ownWanted && !own.ownTurnedOnHere && !own.ownLink && own.remoteOwnTransport && !h.ownHold && !wanted) {
        own.ownWanted = false;
        changed("ownWanted");
        log::write("viewer", "the connection is WebRTC (the host's app would take the session over at once: before 0.39, "
                             "and only the rollout asks for KestrelonRTC)");
        sendToRemote(limitsMessage());
    }
    if (!own.ownWanted && !own.ownTurnedOffHere && wanted && own.remoteOwnTransport) {
        own.ownWanted = true;
        changed("ownWanted");
        log::write("viewer", std::string("the connection is KestrelonRTC (") +
                                 (h.ownRestricted ? "the host's network lets no UDP out" : "the host is among the server's share") +
                                 ")");
        sendToRemote(limitsMessage());
    }
    if (services.half) services.half->startOwnLink(*this);
    moveToOwnLink();
}

void ViewerController::takePermissions(const Json& message) {
    if (!message.is_object()) return;
    auto& h = hostFacts;
    std::map<std::string, bool> permissions;
    for (auto it = message.begin(); it != message.end(); ++it)
        if (it.value().is_boolean()) permissions[it.key()] = it.value().get<bool>();
    session.remotePermissions = permissions;
    changed("remotePermissions");
    auto allows = [&](const char* key) {
        auto it = permissions.find(key);
        return it != permissions.end() && it->second;
    };
    if (allows("files")) h.filesAsk.reset();
    else if (h.filesAsk == "forbidden") h.filesAsk.reset();
    if (session.mode == Mode::screen) {
        // A carried call is taken over again on each new connection.
        auto carried = book.carriedCall.lock();
        if (voice.carriesCall && carried && book.carriedOnConnection != connect.connectionNumber) carryCall(carried);
        if (h.deviceMicOn && allows("deviceMic")) sendToRemote({{"t", "device-mic"}, {"on", true}});
        if (h.deviceCameraOn && allows("deviceCamera")) sendToRemote({{"t", "device-camera"}, {"on", true}});
    }
    if (h.annotating && !allows("annotate")) {
        h.annotating = false;
        changed("annotating");
        log::write("viewer", "drawing not allowed there – stopped");
    }
    h.clipboardAccess = text(message, "clipboardAccess").value_or("allow");
    remoteClipboardAccessChanged(h.clipboardAccess);
    std::string names;
    for (const auto& [name, on] : permissions) {
        if (!on) continue;
        if (!names.empty()) names += ", ";
        names += name;
    }
    log::write("viewer", "remote allows " + names);
    if (session.mode == Mode::screen && !h.pictureTaken && !connect.observing) {
        h.pictureTaken = true;
        takePictureChoice();
    }
    // A host that keeps a tile store gets the summary now; a rest held back goes out last either way.
    if (allows("tileStore") && channels.input && channels.input->isOpen()) sendTileStoreSummary();
    sendTileStoreRest();
}

void ViewerController::remoteClipboardAccessChanged(const std::string& access) {
    if (access == rtc.remoteClipboardAccess) return;
    rtc.remoteClipboardAccess = access;
    auto clipboard = session.remotePermissions.find("clipboard");
    if ((clipboard != session.remotePermissions.end() && !clipboard->second) || session.mode != Mode::screen) return;
    if (access == "deny") {
        showNotice("The remote Mac doesn't let Kestrelon read its clipboard: what is copied there doesn't reach this "
                   "computer. There, under System Settings → Privacy & Security, allow Kestrelon to paste from other apps.",
                   std::chrono::seconds(14));
    } else if (access == "ask" || access == "default") {
        showNotice("The remote Mac asks before Kestrelon reads its clipboard: what is copied there reaches this computer "
                   "once it is allowed there. To skip the question, allow Kestrelon under System Settings → Privacy & "
                   "Security there.",
                   std::chrono::seconds(12));
    }
    log::write("viewer", "the remote Mac's clipboard access for Kestrelon: " + access);
}

void ViewerController::takeFarRelay(const Json& message) {
    if (flag(message, "on") != false) return;
    leaveFarRelay(text(message, "why").value_or("the remote computer"), true);
}

void ViewerController::takeOwnLost(const Json& message) {
    if (flag(message, "off").value_or(false)) {
        switchOwnOff("the remote Mac's server turned the new connection off; this session goes on over WebRTC");
        return;
    }
    ownLinkFailed();
}

void ViewerController::takeSync(const Json& message) {
    auto& rs = remoteSound;
    const bool answered = flag(message, "on") == true && rs.syncClock != nullptr;
    if (rs.syncAnswered != answered) {
        rs.syncAnswered = answered;
        changed("syncAnswered");
    }
    pictureLog(std::string("the remote computer ") + (answered ? "sends" : "doesn't send") + " the times for video editing");
}

void ViewerController::takeConnReport(const Json& message) {
    log::write("viewer", "the remote Mac's network: " + text(message, "network").value_or("?"));
    auto events = field(message, "events");
    if (!events || !events->is_array()) return;
    // The host's report is short; a flood of events is cut rather than written line by line.
    std::size_t written = 0;
    for (const auto& event : *events) {
        if (!event.is_array() || event.size() != 2 || !event[0].is_string() || !event[1].is_string()) continue;
        if (++written > 100) break;
        log::write("viewer", "the remote Mac saw at " + event[0].get<std::string>() + ": " + event[1].get<std::string>());
    }
}

void ViewerController::takeResume(const Json& message) { connect.resumeToken = text(message, "token"); }

void ViewerController::restartRefused(const Json& message) {
    auto& c = connect;
    auto reason = text(message, "reason");
    log::write("viewer", "restart refused there (" + reason.value_or("-") + ")");
    c.restarting = false;
    c.reconnectDeadline.reset();
    c.triedReconnecting = false;
    c.hostOffline = false;
    changed("restarting");
    std::string shown;
    if (reason == "cancelled") shown = "Not restarted: nobody confirmed Windows' administrator prompt on the remote computer.";
    else if (reason == "failed") shown = "The remote computer could not be restarted.";
    else if (session.remoteInfo && session.remoteInfo->isWindows())
        shown = "The permissions on the remote computer don't allow restarting it.";
    else shown = "The permissions on the remote Mac don't allow restarting it.";
    setNotice(shown);
    std::weak_ptr<ViewerController> weak = weak_from_this();
    dispatch::mainQueue().asyncAfter(std::chrono::seconds(8), [weak] {
        if (auto v = weak.lock()) v->setNotice(std::nullopt);
    });
}

void ViewerController::showNotice(const std::string& shown, dispatch::Duration after) {
    setNotice(shown);
    std::weak_ptr<ViewerController> weak = weak_from_this();
    dispatch::mainQueue().asyncAfter(after, [weak, shown] {
        auto v = weak.lock();
        if (v && v->session.notice == shown) v->setNotice(std::nullopt);
    });
}

ViewerController::StatusAnswer ViewerController::readStatusAnswer(const std::optional<std::string>& body,
                                                                  const std::string& remoteID) {
    // A status answer names a few computers; anything much larger is not one.
    constexpr std::size_t kMaxBody = 1 << 20;
    if (!body || body->size() > kMaxBody) return StatusAnswer::unknown;
    Json answer = Json::parse(*body, nullptr, false);
    if (answer.is_discarded() || !answer.is_object()) return StatusAnswer::unknown;
    auto listOfText = [&](const char* key) -> const Json* {
        auto it = answer.find(key);
        if (it == answer.end() || !it->is_array()) return nullptr;
        for (const auto& entry : *it)
            if (!entry.is_string()) return nullptr;
        return &*it;
    };
    auto names = [&](const Json* list) {
        return list && std::ranges::any_of(*list, [&](const Json& entry) { return entry.get_ref<const std::string&>() == remoteID; });
    };
    auto online = listOfText("online");
    if (!online) return StatusAnswer::unknown;
    if (names(online) || names(listOfText("reachable"))) return StatusAnswer::reachable;
    return StatusAnswer::unreachable;
}

}  // namespace kn
