// The channel set a host session opens before its offer, and the one sender of control messages.

#include <fmt/format.h>

#include "account/account_store.h"
#include "connect/channel_message_codec.h"
#include "connect/host_far_relay.h"
#include "host/session/host_session.h"
#include "platform/crypto/base64.h"
#include "platform/log/log.h"

namespace kn {

namespace {

struct ChannelSpec {
    const char* label;
    bool ordered;
};

// Labels and delivery the technician's side relies on; opened in this order.
constexpr ChannelSpec kChannels[] = {
    {"input", true}, {"pointer", false}, {"audio", false}, {"voice", false}, {"files", true}, {"screen", true},
};

webrtc::DataBuffer toDataBuffer(const connect::ChannelBuffer& buffer) {
    return {std::string(buffer.data.begin(), buffer.data.end()), buffer.binary};
}

// A "term-out" that may go as a terminal stream frame: exactly {"t","d"} or {"t","tid","d"}.
bool isStreamableTermOut(const Json& message) {
    if (!message.is_object()) return false;
    auto t = message.find("t");
    if (t == message.end() || !t->is_string() || t->get_ref<const std::string&>() != "term-out") return false;
    if (!message.contains("d")) return false;
    return message.size() == 2 || (message.size() == 3 && message.contains("tid"));
}

}  // namespace

HostSession::Channels HostSession::openDataChannels(webrtc::PeerConnection& connection) {
    std::shared_ptr<webrtc::DataChannel> made[6];
    for (std::size_t i = 0; i < std::size(kChannels); ++i) {
        webrtc::DataChannelOptions options;
        options.ordered = kChannels[i].ordered;
        if (!options.ordered) options.maxRetransmits = 0;
        if (auto channel = connection.createDataChannel(kChannels[i].label, options)) made[i] = *channel;
    }
    return {made[0], made[1], made[2], made[3], made[4], made[5]};
}

void HostSession::attachChannel(const std::shared_ptr<webrtc::DataChannel>& channel) {
    std::weak_ptr<HostSession> weak = weak_from_this();
    webrtc::DataChannel* raw = channel.get();
    auto label = channel->label();
    if (label == "input")
        channel->onStateChange = [weak](webrtc::DataChannelState state) {
            if (state != webrtc::DataChannelState::open) return;
            if (auto s = weak.lock()) s->inputChannelOpened();
        };
    channel->onMessage = [weak, label, raw](const webrtc::DataBuffer& buffer) {
        if (auto s = weak.lock()) s->receive(label, buffer, raw);
    };
}

void HostSession::inputChannelOpened() {
    if (!std::exchange(startNoted.input, true) && operatorLogging())
        log::write("host", fmt::format("{} input channel open {:.0f} ms after the request", id,
                                       std::chrono::duration<double, std::milli>(dispatch::now() - madeAt).count()));
    sendSessionFacts();
    if (farRelay) farRelay->reportFarRelayRefusal();
    if (auto h = owner()) h->inputChannelOpened(*this);
}

void HostSession::sendControl(const Json& message) {
    auto channel = inputChannel;
    if (!channel || channel->state() != webrtc::DataChannelState::open) {
        auto t = message.is_object() ? message.find("t") : message.end();
        if (t != message.end() && t->is_string()) {
            const auto& type = t->get_ref<const std::string&>();
            if (type == "permissions" || type == "info" || type == "displays")
                log::write("host", fmt::format("{} not sent: the input channel is {}", type,
                                               channel ? fmt::format("in state {}", static_cast<int>(channel->state()))
                                                       : std::string("not there yet")));
        }
        return;
    }
    if (auto buffer = envelope(message)) channel->send(*buffer);
}

std::optional<webrtc::DataBuffer> HostSession::envelope(const Json& message) {
    if (readsTermStream && isStreamableTermOut(message) && message["d"].is_string()) {
        auto bytes = crypto::base64Decode(message["d"].get_ref<const std::string&>());
        if (bytes && !bytes->empty()) {
            std::string tid;
            if (auto it = message.find("tid"); it != message.end() && it->is_string()) tid = it->get<std::string>();
            std::lock_guard lock(termLock);
            if (tid.size() < 256) {
                auto& packer = termPackers[tid];
                if (!packer) packer = std::make_unique<connect::TerminalPacker>();
                // A failed pack leaves the packer to start a new stream with the next frame.
                if (auto frame = packer->pack(*bytes))
                    if (auto buffer = connect::encodeTerminalStreamFrame(tid, frame->frame, frame->number, frame->starts))
                        return toDataBuffer(*buffer);
            }
        }
    }
    if (auto buffer = connect::encodeChannelMessage(message, readsDeflate)) return toDataBuffer(*buffer);
    return std::nullopt;
}

}  // namespace kn
