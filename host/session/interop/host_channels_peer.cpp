// The interoperability peer with a host session's channel set: the six channels are opened on the new
// connection exactly as a session opens them, so that Chromium, as the technician, receives them with
// their offer. Driven by channels_chromium_test.py.

#include <memory>
#include <vector>

#include "connect/rtc/peer_connection_factory.h"
#include "host/session/host_session.h"
#include "platform/webrtc/interop/interop_peer.h"

int main(int argc, char** argv) {
    if (!kn::sharedFactory()) return 1;
    // Kept to the end of the process: letting a channel go calls into the connection's signalling thread,
    // which the peer has already ended when run() returns.
    auto* channels = new kn::HostSession::Channels;
    kn::webrtc::interop::Hooks hooks;
    hooks.connection = [channels](kn::webrtc::PeerConnection& pc) { *channels = kn::HostSession::openDataChannels(pc); };
    return kn::webrtc::interop::run(argc, argv, std::move(hooks));
}
