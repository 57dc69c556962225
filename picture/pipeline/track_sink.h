#pragma once
// Ties a renderer to a received video track: forwards the track's frames and sizes while on, and can be
// switched off for good from any thread. Additions to and removals from tracks go through one queue,
// in the order sinks were made and detached, never on the caller's thread.

#include <memory>
#include <mutex>

#include "platform/webrtc/video.h"

namespace kn {

class TrackSink : public webrtc::VideoRenderer, public std::enable_shared_from_this<TrackSink> {
public:
    // The sink, on; its attachment to the track follows on the sinks' queue.
    static std::shared_ptr<TrackSink> make(const std::shared_ptr<webrtc::VideoTransceiver>& track,
                                           const std::shared_ptr<webrtc::VideoRenderer>& target);
    // Switches the sink off and, when it was on and the track still exists, queues its removal. Once
    // this returned, no forward runs and none will start. Not from inside a forwarded call.
    void detach();
    bool isOn() const;

    void setSize(double width, double height) override;
    void renderFrame(const webrtc::VideoFrame& frame) override;

private:
    TrackSink() = default;
    std::weak_ptr<webrtc::VideoTransceiver> track_;
    std::weak_ptr<webrtc::VideoRenderer> target_;
    mutable std::mutex lock_;
    bool on_ = true;
};

}  // namespace kn
