#pragma once
// Keeps one lane's peer connection alive by ICE restarts: when the connection, once connected, is lost,
// when the network changes under it, or when its owner wants it off a relay, it restarts ICE, has a new
// offer made and sent, takes the offer back when no answer comes within 15 s, and tries again after 4,
// 8 and 16 s, no more. How the offer travels and how the peer's candidates wait is the owner's: it
// gives the restarter two actions for that.
//
// Main queue only: the owner calls in there, timers and completions come back there, holding the
// restarter weakly.

#include <functional>
#include <memory>
#include <string>

#include "platform/webrtc/peer_connection.h"

namespace kn {

// What the restarter needs of a connection; the lane's peer connection, or a fake in tests.
class RestartableConnection {
public:
    virtual ~RestartableConnection() = default;
    virtual webrtc::SignalingState signalingState() const = 0;
    virtual webrtc::ConnectionState connectionState() const = 0;
    virtual void restartIce() = 0;
    virtual void createOffer(webrtc::PeerConnection::DescriptionDone done) = 0;
    virtual void setLocalDescription(webrtc::SessionDescription description, webrtc::PeerConnection::Done done) = 0;
    virtual void rollback(webrtc::PeerConnection::Done done) = 0;

    static std::shared_ptr<RestartableConnection> of(std::shared_ptr<webrtc::PeerConnection> pc);
};

class LaneRestarter : public std::enable_shared_from_this<LaneRestarter> {
public:
    static std::shared_ptr<LaneRestarter> make(std::shared_ptr<RestartableConnection> pc, std::string name,
                                               std::function<void(std::string)> offer, std::function<void(bool)> hold);

    void connectionChanged(webrtc::ConnectionState state);
    void networkChanged();
    void retry(const std::string& reason, bool alsoWhenConnected);
    void restart(const std::string& reason);
    void close() { closed_ = true; }

    int tries() const { return tries_; }
    bool offered() const { return offered_; }

private:
    LaneRestarter(std::shared_ptr<RestartableConnection> pc, std::string name, std::function<void(std::string)> offer,
                  std::function<void(bool)> hold);
    bool lost() const;
    void checkAnswer(int attempt);
    void takeBack(std::move_only_function<void()> then);
    void later(double seconds, std::move_only_function<void(LaneRestarter&)> work);

    std::shared_ptr<RestartableConnection> pc_;
    std::string name_;
    std::function<void(std::string)> offer_;
    std::function<void(bool)> hold_;
    int attempt_ = 0;
    bool offered_ = false;
    int tries_ = 0;
    bool wasConnected_ = false;
    bool closed_ = false;
};

}  // namespace kn
