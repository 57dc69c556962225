#pragma once
// The technician's signalling links in the program: every session talks to the server through a link of
// its own with the "viewer" role. No LAN browser runs on this side, so no computer is ever found on the
// local network and no LAN key is known.

#include <memory>
#include <string>

#include "connect/signaling_client.h"
#include "viewer/viewer_services.h"

namespace kn {

class ServerLinks final : public SignalingLinks {
public:
    std::unique_ptr<SignalingTransport> lanLink(const std::string& remoteID) override {
        (void)remoteID;
        return nullptr;
    }
    std::unique_ptr<SignalingTransport> serverLink() override {
        auto link = std::make_unique<SignalingClient>();
        link->role = "viewer";
        return link;
    }
    bool lanKnowsKey(const std::string& remoteID) override {
        (void)remoteID;
        return false;
    }
};

}  // namespace kn
