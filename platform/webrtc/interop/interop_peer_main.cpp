// The interoperability peer on the WebRTC layer alone (see interop_peer.cpp).

#include "platform/webrtc/interop/interop_peer.h"

int main(int argc, char** argv) { return kn::webrtc::interop::run(argc, argv); }
