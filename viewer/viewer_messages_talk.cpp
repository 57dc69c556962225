// The host's messages about the session's talk: chat, the group call's control messages, call state, the
// customer's microphone, how the host plays the technician's voice and its reception report. A session
// that is a leg of a group call hands most of them to the group call, which passes them on.

#include <algorithm>
#include <array>
#include <cmath>
#include <fmt/format.h>

#include "app/foundation/reason_message.h"
#include "host/dispatch/chat_messages.h"
#include "platform/log/log.h"
#include "platform/text/uuid.h"
#include "viewer/viewer_controller.h"
#include "viewer/viewer_messages.h"

namespace kn {

namespace {

using namespace hostmsg;

constexpr std::array<std::string_view, 14> kCallControl{
    "call-hand", "call-reaction", "call-control", "call-vote", "call-poll-new", "call-poll-close", "call-ask",
    "call-upvote", "call-answered", "call-link", "call-pass", "call-takeover-done", "call-backup", "call-view"};

// A history message counts as known when the chat holds one of the same text and name less than 2 s
// apart; a missing time is the distant past, so two missing times are equal.
bool knownHistory(const ChatModel& chat, const std::string& text, const std::string& name, std::optional<double> time) {
    constexpr double kDistantPast = -63113904000.0;  // year 1 in seconds since 1970
    const double at = time.value_or(kDistantPast);
    for (const auto& m : chat.messages())
        if (m.text == text && m.name == name && std::fabs(m.time.value_or(kDistantPast) - at) < 2) return true;
    return false;
}

std::optional<double> finiteNumber(const Json& message, const char* key) {
    auto it = message.find(key);
    if (it == message.end() || !it->is_number()) return std::nullopt;
    const double v = it->get<double>();
    return std::isfinite(v) ? std::optional(v) : std::nullopt;
}

// A preview read as the chat keeps it; none when missing or unreadable.
std::optional<Json> readPreview(const Json& message) {
    auto it = message.find("preview");
    if (it == message.end()) return std::nullopt;
    auto preview = LinkPreview::fromJson(*it);
    return preview ? std::optional(preview->json()) : std::nullopt;
}

// An id that holds a UUID.
std::optional<std::string> uuidField(const Json& message, const char* key) {
    auto id = hostmsg::text(message, key, 64);
    return id && text::Uuid::parse(*id) ? id : std::nullopt;
}

std::string percent(std::optional<double> volume) {
    return volume ? fmt::format("{:.0f} %", *volume * 100) : std::string("not adjustable");
}

}  // namespace

bool ViewerMessages::talk(ViewerController& v, const std::string& type, const Json& m) {
    auto group = v.call.group.lock();
    auto* chat = v.services.chat.get();

    if (type == "chat") {
        auto body = hostmsg::text(m, "text");
        if (!body) return true;
        const std::string name = hostmsg::text(m, "name", 256).value_or("Customer");
        const auto time = finiteNumber(m, "time");
        const bool history = flag(m, "history", false);
        if (history && chat && knownHistory(*chat, *body, name, time)) return true;
        auto preview = readPreview(m);
        auto id = uuidField(m, "id");
        if (group && !history) {
            group->relayChat(v, *body, id, preview);
            return true;
        }
        if (chat)
            chat->addIncoming({*body, name, hostmsg::text(m, "role", 256), time, history, hostmsg::text(m, "private", 256), id, preview});
        if (!history && v.services.notifier) v.services.notifier->post("Message from " + name, *body, text::newUuidText());
        return true;
    }
    if (type == "chat-react") {
        auto id = uuidField(m, "id");
        auto emoji = hostmsg::text(m, "emoji", 64);
        if (!id || !emoji) return true;
        const bool on = flag(m, "on", true);
        if (group) group->relayReaction(v, *id, *emoji, on);
        else if (chat) chat->applyReaction(*emoji, hostmsg::text(m, "name", 256).value_or("Customer"), on, *id);
        return true;
    }
    if (type == "chat-file" || type == "chat-chunk" || type == "chat-file-end") {
        // Reached only for a group call's leg; the session's own files go to the controller's receiver.
        if (group) group->relayChatFile(v, m);
        return true;
    }
    if (type == "chat-preview") {
        auto id = uuidField(m, "id");
        auto preview = readPreview(m);
        if (!id || !preview) return true;
        if (group) group->relayPreview(v, *id, *preview);
        else if (chat) chat->attachPreview(*preview, *id);
        return true;
    }
    if (type == "chat-people") {
        auto people = list(m, "people", kMaxPeople);
        if (people.refused) {
            refuse(type, "people");
            return true;
        }
        std::vector<ChatModel::Person> out;
        if (people.list)
            for (const auto& p : *people.list) {
                if (!p.is_object()) continue;
                auto id = hostmsg::text(p, "id", 256), name = hostmsg::text(p, "name", 256);
                if (!id || !name) continue;
                out.push_back({*id, *name, hostmsg::text(p, "role", 256).value_or("technician")});
            }
        if (chat) chat->setPeople(out);
        return true;
    }
    if (std::find(kCallControl.begin(), kCallControl.end(), type) != kCallControl.end()) {
        if (group) group->handleCallMessage(v, m);
        else if (type == "call-view" && parts_.callViewReport) parts_.callViewReport(v, m);
        return true;
    }

    auto& t = v.talk;
    if (type == "camera") {
        t.remoteCameraOn = flag(m, "on", false);
        published(v, "remoteCameraOn");
        return true;
    }
    if (type == "call-hold") {
        const bool on = flag(m, "on", false);
        if (v.mode() != ViewerController::Mode::call || on == t.heldThere) return true;
        log::write("call", std::string("the other side ") + (on ? "put the call on hold" : "took the call back from hold"));
        t.heldThere = on;
        t.holdChangedAt = dispatch::now();
        published(v, "heldThere");
        if (!on && !group && v.services.customerVoice) v.services.customerVoice->resetDecoder();
        if (group) group->memberHoldChanged(v);
        return true;
    }
    if (type == "share") {
        if (parts_.remoteShareChanged) parts_.remoteShareChanged(v, m);
        return true;
    }
    if (type == "device-camera" || type == "device-mic") {
        v.remoteDeviceState(m, type == "device-camera");
        return true;
    }
    if (type == "permissions") {
        if (v.mode() == ViewerController::Mode::call) callPermissions(v, m);
        return true;
    }
    if (type == "customer-mic") {
        customerMic(v, m);
        return true;
    }
    if (type == "voice-status") {
        if (flag(m, "ok", false)) {
            const std::string device = hostmsg::text(m, "device", 256).value_or("?");
            const auto volume = finiteNumber(m, "volume");
            const bool muted = flag(m, "muted", false);
            log::write("viewer", fmt::format("the remote Mac plays the voice on {} (volume {}, muted {})", device,
                                             percent(volume), muted ? 1 : 0));
            const long p = volume ? std::lround(std::clamp(*volume * 100, -1e6, 1e6)) : 100;
            std::string line = "The remote Mac plays your voice on “" + device;
            if (muted) line += "” – muted there.";
            else if (p >= 10) line += "”.";
            else line += "” – at " + std::to_string(p) + " % volume.";
            v.showNotice(line, std::chrono::seconds(6));
        } else {
            const std::string error = hostmsg::text(m, "error", 512).value_or("?");
            log::write("viewer", "the remote Mac can't play the voice: " + error);
            v.showNotice("The remote Mac can't play your voice: " + error, std::chrono::seconds(8));
        }
        return true;
    }
    if (type == "voice-report") {
        auto& r = t.voiceReport ? *t.voiceReport : t.voiceReport.emplace(ViewerController::Talk::VoiceReport{});
        r.got += ViewerController::messageCount(m, "got");
        r.lost += ViewerController::messageCount(m, "lost");
        r.late += ViewerController::messageCount(m, "late");
        r.ranOut += ViewerController::messageCount(m, "ranOut");
        return true;
    }
    return false;
}

void ViewerMessages::callPermissions(ViewerController& v, const Json& m) {
    auto& t = v.talk;
    auto group = v.call.group.lock();
    if (!flag(m, "call", false)) {
        v.endSession(reasonMessage("no-calls", std::nullopt, true).value_or("no-calls"), "no-calls");
        return;
    }
    if (parts_.callStarted) parts_.callStarted(v);
    t.callCameraAvailable = flag(m, "camera", false);
    published(v, "callCameraAvailable");
    if (!group && parts_.sendCameraWish) parts_.sendCameraWish(v);
    t.callShareAvailable = flag(m, "share", false);
    published(v, "callShareAvailable");
    if (t.callShareAvailable) {
        if (group) group->shareChanged(v);
        else if (!parts_.resendShare || !parts_.resendShare(v)) v.sendToRemote({{"t", "share"}, {"on", false}});
    }
    if (!group && t.startsWithVideo && !v.call.cameraOn) {
        t.startsWithVideo = false;
        if (t.callCameraAvailable) v.setCallCamera(true);
        else {
            t.cameraProblem = "This computer can't take video calls yet (it needs a newer Kestrelon) – the call goes on without video.";
            published(v, "cameraProblem");
        }
    }
}

void ViewerMessages::customerMic(ViewerController& v, const Json& m) {
    auto& t = v.talk;
    const bool on = flag(m, "on", false);
    const bool changed = v.sound.customerMicOn.exchange(on) != on;
    if (changed) {
        published(v, "customerMicOn");
        if (parts_.customerMicChanged) parts_.customerMicChanged(v, on);
    }
    auto processing = m.find("processing");
    const bool hasProcessing = processing != m.end() && processing->is_boolean();
    if (hasProcessing) {
        t.customerMicProcessing = processing->get<bool>();
        published(v, "customerMicProcessing");
    }
    const bool sync = flag(m, "processingSync", false);
    v.voice.remoteProcessingSync = sync;
    if (!on) t.customerProcessingSet = false;
    if (on && sync && hasProcessing) {
        const auto* d = v.session.defaults;
        const bool wanted = !d || !d->object("customerEchoCancel") || d->boolean("customerEchoCancel");
        if (wanted != t.customerMicProcessing && !t.customerProcessingSet) {
            t.customerProcessingSet = true;
            log::write("viewer", fmt::format("the customer's microphone came on {} echo cancellation – set as here",
                                             t.customerMicProcessing ? "with" : "without"));
            v.sendToRemote({{"t", "customer-mic-processing"}, {"processing", wanted}});
        }
    }
    const bool systemAsks = hostmsg::text(m, "waiting", 64) == std::optional<std::string>("system");
    v.voice.customerMicAsking = flag(m, "asking", false) || systemAsks;
    published(v, "customerMicAsking");
    if (!on && v.services.customerVoice) v.services.customerVoice->flush();

    const auto error = hostmsg::text(m, "error", 512);
    std::optional<std::string> notice;
    if (hostmsg::text(m, "reason", 64) == std::optional<std::string>("no-microphone")) {
        notice = "The remote Mac has no microphone.";
    } else if (error) {
        if (*error == "not-allowed") notice = "The customer hasn't allowed their microphone in this session.";
        else if (*error == "declined") notice = "The customer didn't allow their microphone.";
        else if (*error == "no-answer") notice = "Nobody answered on the remote Mac: its microphone stays off.";
        else if (*error == "forbidden") notice = "The remote Mac's organization has switched its microphone off.";
        else notice = "The customer's microphone didn't start: " + *error;
    } else if (systemAsks) {
        notice = "macOS asks the customer to allow Kestrelon the microphone…";
    } else if (v.voice.customerMicAsking) {
        notice = "Asking the customer to allow their microphone…";
    } else if (changed && flag(m, "customer", false)) {
        notice = on ? "The customer switched their microphone on: you hear them." : "The customer switched their microphone off.";
    }
    std::string deviceText;
    if (auto device = hostmsg::text(m, "device", 256)) {
        deviceText = " – " + *device + ", input volume " + percent(finiteNumber(m, "inputVolume"));
        if (flag(m, "inputMuted", false)) deviceText += ", muted";
    }
    log::write("viewer", fmt::format("customer microphone {}{}{}{}", on ? "on" : "off", error ? " (" + *error + ")" : "",
                                     systemAsks                 ? " (macOS asks the customer)"
                                     : v.voice.customerMicAsking ? " (asking the customer)"
                                                                 : "",
                                     deviceText));
    if (notice) v.showNotice(*notice, std::chrono::seconds(6));
}

}  // namespace kn
