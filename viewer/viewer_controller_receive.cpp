// Receiving: the router every buffer passes first (on the delivering thread), the channels the
// controller adopts, and what the controller does with the chat's incoming files and the file
// channel's receipts.
//
// Everything here reads bytes the host sent. The router checks every kind and type it relies on and
// refuses what does not fit with one log line that names the type and the field, never the content.

#include <algorithm>
#include <array>
#include <string_view>
#include <system_error>

#include "connect/channel_message_codec.h"
#include "platform/log/log.h"
#include "platform/text/uuid.h"
#include "viewer/viewer_controller.h"

namespace kn {

namespace {

constexpr std::array<std::string_view, 8> kDroppedInCall{"wallpaper",   "lane-offer", "lane-ice",  "lane-go",
                                                         "drag-files", "clipfiles",  "clipboard", "print-result"};

// The router holds the controller and the channel only while it routes. When it turns out to hold the
// last reference, the object goes on the main queue: a channel must not be torn down inside its own
// delivery, nor the controller away from the thread that owns its state.
template <class T>
void releaseOnMain(std::shared_ptr<T>& held) {
    if (held && held.use_count() == 1) dispatch::mainQueue().async([last = std::move(held)] {});
    held.reset();
}

// The label is the peer's choice for channels it opened: only ours are named in the log.
constexpr std::array<std::string_view, 7> kKnownLabels{"input", "pointer", "screen", "audio", "voice", "vpn", "files"};

void refuse(std::string_view label, std::string_view type, std::string_view field) {
    bool known = std::ranges::find(kKnownLabels, label) != kKnownLabels.end();
    std::string line = "refused a message on ";
    line.append(known ? "\"" + std::string(label) + "\"" : std::string("another channel"));
    line.append(" (type ").append(type).append(", field ").append(field).append(")");
    log::write("viewer", line);
}

}  // namespace

void ViewerController::routeChannelMessage(const std::string& label, const webrtc::DataBuffer& buffer,
                                           ViewerChannel& reply) {
    try {
        if (label == "audio") {
            if (buffer.binary && services.audioPlayer) services.audioPlayer->play(buffer.data);
            return;
        }
        if (label == "voice") {
            if (buffer.binary && sound.customerMicOn.load() && !sound.voiceParked.load() && services.customerVoice)
                services.customerVoice->play(buffer.data);
            return;
        }
        if (label == "screen") {
            if (services.lanes) services.lanes->receive(buffer.data, buffer.binary);
            else if (picture.codec) picture.codec->receive(buffer.data, buffer.binary);
            return;
        }
        if (buffer.data.size() > kMaxControlBuffer) return refuse(label, "-", "size");
        connect::ChannelBuffer wire{compress::Bytes(buffer.data.begin(), buffer.data.end()), buffer.binary};
        auto decoded = connect::decodeChannelMessage(wire);
        if (!decoded || !decoded->is_object()) return refuse(label, "-", "buffer");
        auto& message = *decoded;
        auto t = message.find("t");
        if (t == message.end() || !t->is_string()) return refuse(label, "-", "t");
        std::string type = t->get<std::string>();
        if (session.mode == Mode::call && std::ranges::find(kDroppedInCall, type) != kDroppedInCall.end()) return;

        if (type == "probe") {
            if (services.files) services.files->answerProbe(message, reply);
        } else if (type == "probe-ack") {
            if (services.files) services.files->probeAnswered(message);
        } else if (type == "screen-probe") {
            auto ts = message.find("ts");
            if (ts == message.end()) return;
            if (!ts->is_number()) return refuse(label, type, "ts");
            auto answer = connect::encodeChannelMessage(Json{{"t", "screen-probe-ack"}, {"ts", *ts}}, false);
            if (answer) reply.send({std::string(answer->data.begin(), answer->data.end()), false});
        } else if (type == "speed-pong") {
            if (services.speedTest) services.speedTest->pongReceived(message);
        } else if (type == "tprobe") {
            if (services.tunnelPace) services.tunnelPace->answerProbe(message, reply);
        } else if (type == "tprobe-ack") {
            if (services.tunnelPace) services.tunnelPace->probeAcked(message);
        } else if (type == "speed-probe") {
            if (services.speedTest) services.speedTest->answerSpeedProbe(message, reply);
        } else if (type == "speed-probe-ack") {
            if (services.speedTest) services.speedTest->speedProbeAcked(message);
        } else {
            deliverToMain(std::move(message), std::move(type));
        }
    } catch (const std::exception&) {
        // A consumer that threw (out of memory, a fake in a test) loses this buffer; the next one goes on.
        refuse(label, "-", "consumer");
    }
}

namespace {

// Set while a buffer that arrived before the router took over its channel is routed on the main queue.
thread_local bool routingEarlyBuffer = false;

}  // namespace

void ViewerController::deliverToMain(Json message, std::string type) {
    if (routingEarlyBuffer) {
        // Already on the main queue and ahead of everything the router posted since: handled at once,
        // so that the channel's order holds.
        if (services.half) services.half->handleChannelMessage(*this, message, type);
        return;
    }
    std::weak_ptr<ViewerController> weak = weak_from_this();
    dispatch::mainQueue().async([weak, message = std::move(message), type = std::move(type)] {
        auto v = weak.lock();
        if (v && v->services.half) v->services.half->handleChannelMessage(*v, message, type);
    });
}

void ViewerController::routeOwnMessage(std::string label, webrtc::DataBuffer buffer, std::shared_ptr<ViewerChannel> reply) {
    if (!ownInputQueue || !reply) return;
    std::weak_ptr<ViewerController> weak = weak_from_this();
    ownInputQueue->async([weak, label = std::move(label), buffer = std::move(buffer), reply = std::move(reply)]() mutable {
        auto v = weak.lock();
        if (v) v->routeChannelMessage(label, buffer, *reply);
        releaseOnMain(v);
    });
}

void ViewerController::setPeerConnection(std::shared_ptr<SessionPeer> peer) { channels.peer = std::move(peer); }

void ViewerController::adoptChannel(const std::shared_ptr<webrtc::DataChannel>& channel) {
    auto wrapped = std::make_shared<WebRtcViewerChannel>(channel);
    adopted_.push_back(wrapped);
    // The technician's voice goes out on the host's "audio" channel.
    if (wrapped->label() == "audio") setAudioChannel(wrapped);
    std::weak_ptr<ViewerController> weak = weak_from_this();
    std::weak_ptr<WebRtcViewerChannel> weakChannel = wrapped;
    auto label = wrapped->label();
    channel->setMessageHandlerOnNetworkThread([weak, weakChannel, label](const webrtc::DataBuffer& buffer) {
        auto v = weak.lock();
        auto c = weakChannel.lock();
        if (v && c) v->routeChannelMessage(label, buffer, *c);
        releaseOnMain(c);
        releaseOnMain(v);
    });
    // A buffer that arrived between the channel's hand-over and the line above went to the main queue;
    // it comes here, before anything the router has posted since.
    channel->onMessage = [weak, weakChannel, label](const webrtc::DataBuffer& buffer) {
        auto v = weak.lock();
        auto c = weakChannel.lock();
        if (!v || !c) return;
        routingEarlyBuffer = true;
        v->routeChannelMessage(label, buffer, *c);
        routingEarlyBuffer = false;
    };
    channel->onStateChange = [weak, weakChannel](webrtc::DataChannelState state) {
        auto c = weakChannel.lock();
        if (!c) return;
        c->noteState(state);
        auto v = weak.lock();
        if (v && state == webrtc::DataChannelState::open && v->channels.input == c) {
            v->sendAuth(*c);
            v->summaryChannelOpened();
        }
    };
    if (label == "pointer") channels.pointer = wrapped;
    if (label == "screen") screenChannelArrived(wrapped);
    if (label != "input") return;
    channels.input = wrapped;
    checkHostIdentity(*wrapped);
    summaryChannelArrived();
}

std::string ViewerController::remoteTitle() const {
    if (session.remoteInfo && !session.remoteInfo->computer.empty()) return session.remoteInfo->computer;
    return groupedID(session.remoteID);
}

void ViewerController::chatFileReceived(const Json& message) {
    if (!message.is_object() || !services.chatFiles || !services.chat) return;
    auto typeIt = message.find("t");
    std::string type = typeIt != message.end() && typeIt->is_string() ? typeIt->get<std::string>() : "";
    auto idIt = message.find("id");
    if (idIt == message.end() || !idIt->is_string()) return;
    auto uuid = text::Uuid::parse(idIt->get<std::string>());
    if (!uuid) return;
    auto id = uuid->text();
    auto& chat = *services.chat;
    auto& receiver = *services.chatFiles;

    if (type == "chat-chunk") {
        auto data = message.find("data");
        if (data == message.end() || !data->is_string()) return;
        if (auto progress = receiver.piece(id, data->get<std::string>())) chat.updateFile(id, std::nullopt, false, *progress);
        return;
    }
    if (type == "chat-file") {
        std::optional<std::string> name;
        if (auto n = message.find("name"); n != message.end()) {
            if (!n->is_string()) return refuse("input", type, "name");
            name = n->get<std::string>();
        }
        std::int64_t size = -1;
        if (auto s = message.find("size"); s != message.end()) {
            if (s->is_number_unsigned() && s->get<std::uint64_t>() <= std::uint64_t(INT64_MAX)) size = s->get<std::int64_t>();
            else if (s->is_number_integer() && !s->is_number_unsigned()) size = s->get<std::int64_t>();
            else return refuse("input", type, "size");
        }
        for (const auto& stale : receiver.dropStale()) chat.updateFile(stale, std::nullopt, true, 1.0);
        if (chat.hasMessage(id)) return;
        if (!receiver.begin(id, name, size)) return;
        auto sender = message.find("sender");
        auto role = message.find("role");
        chat.addIncomingFile(id, name, size,
                             sender != message.end() && sender->is_string() ? sender->get<std::string>() : remoteTitle(),
                             role != message.end() && role->is_string() ? std::optional(role->get<std::string>()) : std::nullopt);
        return;
    }
    if (!receiver.isFrom(id)) return;
    auto saved = receiver.finish(id);
    chat.updateFile(id, saved, !saved.has_value(), 1.0);
}

void ViewerController::fileReceived(const std::filesystem::path& file) {
    if (!services.notifier) return;
    services.notifier->fileReceived(file, session.remoteInfo ? std::optional(session.remoteInfo->computer) : std::nullopt);
}

void ViewerController::printJobArrived(const std::filesystem::path& file, const std::string& title) {
    auto name = session.remoteInfo ? session.remoteInfo->computer : groupedID(session.remoteID);
    if (services.notifier) services.notifier->post("Print job from " + name, title, text::newUuidText());
    if (features.onPrintJob) return features.onPrintJob(file, title);
    // Nobody takes print jobs: the job goes. Its folder goes with it only when the file channel made
    // that folder for this job; any other folder may hold what is not ours to delete.
    std::error_code ignored;
    auto folder = file.parent_path();
    if (services.files && !folder.empty() && services.files->isJobFolder(folder)) std::filesystem::remove_all(folder, ignored);
    else std::filesystem::remove(file, ignored);
}

void ViewerController::taggedFileArrived(const std::string& tag, std::uint32_t id) {
    constexpr std::string_view kPrefix = "term:";
    if (!tag.starts_with(kPrefix)) return;
    auto tid = tag.substr(kPrefix.size());
    auto handler = features.terminalMessages.find(tid);
    if (handler == features.terminalMessages.end() || !handler->second) return;
    handler->second(Json{{"t", "term-download"}, {"xid", id}, {"tid", tid}});
}

}  // namespace kn
