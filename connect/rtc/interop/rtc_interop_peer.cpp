// The interoperability peer with the session's video glue: its offer rewritten as the host sends it (and
// its encrypted header extensions dropped on the way, as the viewer does), the answer rewritten as the
// host applies it, the video codecs in the host's order with the playout-delay extension. Driven by
// rewrite_chromium_test.py.

#include "connect/rtc/peer_connection_factory.h"
#include "connect/rtc/sdp_rewrite.h"
#include "platform/webrtc/interop/interop_peer.h"

int main(int argc, char** argv) {
    // The program's field trials go in before the peer makes its own factory.
    if (!kn::sharedFactory()) return 1;
    kn::webrtc::interop::Hooks hooks;
    hooks.localOffer = [](std::string sdp) { return kn::rewriteOfferFmtp(sdp); };
    // Chromium stands for the viewer, which drops the encrypted header extensions of the host's offer.
    hooks.sentOffer = [](std::string sdp) { return kn::stripEncryptedExtmap(sdp); };
    hooks.remoteAnswer = [](std::string sdp) { return kn::rewriteAnswerFmtp(sdp); };
    hooks.video = [](kn::webrtc::VideoTransceiver& transceiver) {
        kn::setVideoCodecPreferences(transceiver, false, false);
        kn::enablePlayoutDelay(transceiver);
    };
    return kn::webrtc::interop::run(argc, argv, std::move(hooks));
}
