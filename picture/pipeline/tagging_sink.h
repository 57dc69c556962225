#pragma once
// Sits between a capturer and the video source it feeds, and names each frame's picture while a name
// is set, so that every sender of that source's frames shares one encoder (SharedEncoding). Without a
// name the frames pass unchanged.

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/base/error.h"
#include "platform/webrtc/video.h"

namespace kn {

class TaggingSink {
public:
    // Made only with the source it feeds.
    explicit TaggingSink(std::shared_ptr<webrtc::VideoSource> source);

    // Any thread: the picture's name from the next frame on ("camera" in a group call), or none.
    void setTagName(std::optional<std::string> name);
    std::optional<std::string> tagName() const;

    // The capturer's frame delivery (any thread): named while a name is set, then on to the source.
    Result<void> deliver(webrtc::VideoFrame frame);

    const std::shared_ptr<webrtc::VideoSource>& source() const { return source_; }

private:
    std::shared_ptr<webrtc::VideoSource> source_;
    mutable std::mutex lock_;  // guards tagName_
    std::optional<std::string> tagName_;
};

}  // namespace kn
