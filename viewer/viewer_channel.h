#pragma once
// A data channel as the viewer controller uses it: the WebRTC channel of a session, or a fake in tests.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/webrtc/data_channel.h"

namespace kn {

class ViewerChannel {
public:
    virtual ~ViewerChannel() = default;
    virtual std::string label() const = 0;
    virtual bool isOpen() const = 0;
    // False when the channel refused the message (not open, or its send buffer full).
    virtual bool send(const webrtc::DataBuffer& buffer) = 0;
    virtual std::uint64_t bufferedAmount() const = 0;
};

// A session's WebRTC channel. Safe from any thread, as the channel itself is.
//
// Asking the library for a channel's state waits for one of its threads, which the send path would do
// for every key typed. The state is therefore read once here and then kept from the channel's state
// events, which its owner passes to noteState (on the main queue, where the rest of the session learns
// of them too); a send on a channel that closed in between is refused by the channel itself.
class WebRtcViewerChannel final : public ViewerChannel {
public:
    explicit WebRtcViewerChannel(std::shared_ptr<webrtc::DataChannel> channel)
        : channel_(std::move(channel)), label_(channel_->label()), state_(static_cast<int>(channel_->state())) {}
    std::string label() const override { return label_; }
    bool isOpen() const override { return state_.load() == static_cast<int>(webrtc::DataChannelState::open); }
    void noteState(webrtc::DataChannelState state) { state_ = static_cast<int>(state); }
    bool send(const webrtc::DataBuffer& buffer) override { return channel_->send(buffer); }
    std::uint64_t bufferedAmount() const override { return channel_->bufferedAmount(); }
    webrtc::DataChannel& channel() { return *channel_; }
    const std::shared_ptr<webrtc::DataChannel>& shared() const { return channel_; }

private:
    std::shared_ptr<webrtc::DataChannel> channel_;
    std::string label_;  // fixed for the channel's life, read on the router's thread
    std::atomic<int> state_;
};

}  // namespace kn
