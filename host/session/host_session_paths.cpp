// The ways the host controller reaches this session's viewer besides control messages: pointer messages
// by the quickest way the viewer takes, and data channels of the controller's own (the private network).

#include "host/controller/pointer_route.h"
#include "host/session/host_session.h"
#include "connect/own/own_link.h"
#include "platform/webrtc/peer_connection.h"

namespace kn {

void HostSession::sendPointer(const Json& message) {
    PointerPaths paths;
    if (auto own = ownLinkForSending()) {
        auto state = own->state();
        if (state.ready && state.peerReady && (state.carrying || !state.holds))
            paths.ownLink = [own](std::span<const std::uint8_t> bytes, bool binary) {
                return own->sendInput(crypto::ByteView(bytes.data(), bytes.size()), binary, 1, false);
            };
    }
    paths.binaryPointer = binaryPointer;
    if (inputChannel && inputChannel->state() == webrtc::DataChannelState::open)
        paths.inputChannel = [channel = inputChannel](std::span<const std::uint8_t> bytes) {
            channel->send({std::string(bytes.begin(), bytes.end()), true});
        };
    paths.control = [this](const Json& m) { sendControl(m); };
    kn::sendPointer(message, paths);
}

std::shared_ptr<webrtc::DataChannel> HostSession::makeDataChannel(const std::string& label, bool ordered,
                                                                  std::optional<int> maxRetransmits) {
    if (!pc) return nullptr;
    auto channel = pc->createDataChannel(label, webrtc::DataChannelOptions{ordered, maxRetransmits, std::nullopt});
    return channel ? *channel : nullptr;
}

}  // namespace kn
