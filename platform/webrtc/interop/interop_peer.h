#pragma once
// The interoperability peer (interop_peer.cpp) as a function, so that programs testing their own glue
// around the WebRTC layer can run it with their rewrites and codec order against the same outside peers.

#include <functional>
#include <string>

#include "platform/webrtc/peer_connection.h"
#include "platform/webrtc/video.h"

namespace kn::webrtc::interop {

struct Hooks {
    // The peer's own offer text before it is applied and reported.
    std::function<std::string(std::string)> localOffer;
    // The applied offer's text as the other peer receives it (what a receiving program would make of it).
    std::function<std::string(std::string)> sentOffer;
    // The other peer's answer text before it is applied.
    std::function<std::string(std::string)> remoteAnswer;
    // Sets up a video transceiver made by {"do":"video"} without a codec (its codec order, extensions).
    std::function<void(VideoTransceiver&)> video;
    // The new connection, before any command: a program may open its own channels on it.
    std::function<void(PeerConnection&)> connection;
};

// Runs the peer on standard input and output until input ends; the exit status of the program.
int run(int argc, char** argv, Hooks hooks = {});

}  // namespace kn::webrtc::interop
